// The model file "!Vorn.mdl" that carries a pruned model to Vorn: one byte
// with the greatest stored order, then the root's record with every stored
// longer context nested in it, depth first. There is no signature, version
// or length: the records imply the structure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format/model_file_format.h"
#include "platform/status.h"
#include "trainer/trainer_model.h"

namespace vorn::trainer {

// Record of a context (EntryInfo and its values: format/model_file_format.h):
//   u8  LastIndex            symbols - 1; 0 is the one-symbol form
//   LastIndex + 1 entries:   u8 EntryInfo, u8 Symbol
//   child records            one-symbol: right after its entry;
//                            multi-symbol: after all entries, in entry order
using model_file::ChildFlag;
using model_file::MaxEntryValue;
using model_file::TopScaledFrequency;

// The file's bytes for the pruned tree below model.Root; order is the
// trainer's model order. Reorders the states of each multi-symbol context
// (non-increasing counts, children first among equal counts) and changes
// nothing else.
std::vector<uint8_t> WriteModelFile(TrainerModel& model, int order);

// The EntryInfo value of a one-symbol record: twice the count over the
// escape count (the count itself without escapes), clamped to 1..127.
uint8_t OnlyFrequency(uint32_t count, uint32_t escapeCount);

// Writes the same bytes as WriteModelFile (with the same reordering) as the
// file path, streamed: first under a fresh temporary name in the same
// folder, renamed over path once complete, so a failure leaves any earlier
// file untouched. Status::CannotOpen when the temporary file cannot be
// created, Status::ReadWriteError when a write, the close or the rename
// fails; the temporary file is removed then. temporaryCreated, when given,
// is called with the temporary file's name as soon as the file exists and
// before anything is written to it, so that the caller can have it removed
// should the process be ended meanwhile; the name is in use until
// SaveModelFile returns.
[[nodiscard]] Status SaveModelFile(TrainerModel& model, int order, const char* path,
                                   const std::function<void(const std::string&)>& temporaryCreated = {});

}  // namespace vorn::trainer
