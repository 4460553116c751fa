// The stream coders: one call compresses a whole input into one compressed
// stream, or restores one stream. They run the context model over the range
// coder and report progress through a callback, so the model never prints.
#pragma once

#include <cstdint>

#include "coder/byte_stream.h"
#include "model/context_model.h"
#include "platform/status.h"

namespace vorn {

// Called between two symbols, at the cadence of the mask clearings, after a
// restart and once at the end of every stream. `plainOffset` is the position
// of the uncompressed stream (bytes read from the source, or written to the
// output), `archiveOffset` the position of the compressed stream, both as the
// streams' Position(); `usedBytes` is the model memory in use.
struct ProgressSink {
  void (*Report)(void* context, uint64_t plainOffset, uint64_t archiveOffset, uint32_t usedBytes) = nullptr;
  void* Context = nullptr;
};

// Compresses `source` to its end into `archive`, starting a fresh model of
// `order` (2..16) and restoration `method` (0..2) in `model`, whose block
// must have been reserved, from `pretrained` (null: none; it must outlive
// the call). Stream errors are left in the streams' flags. Returns
// Status::BadModelFile, with the stream unfinished, when the pretrained
// model does not fit the block, and Status::ReadWriteError when the coder
// was handed an interval of no width, which only a fault of the model can
// cause: what was written is then no stream and must be discarded.
[[nodiscard]] Status EncodeStream(Model& model, ByteWriter& archive, ByteReader& source, int order, int method,
                                  const PretrainedModel* pretrained, const ProgressSink& progress);

// Restores one stream from `archive` into `output`, leaving `archive` right
// behind the stream's last byte. The stream must be restored with the
// order, method, block size and pretrained model it was made with. Stops
// at the first symbol after the archive ran past its end
// (archive.WentPastEnd() then tells the caller), and with
// Status::BadModelFile when the pretrained model does not fit the block.
[[nodiscard]] Status DecodeStream(Model& model, ByteWriter& output, ByteReader& archive, int order, int method,
                                  const PretrainedModel* pretrained, const ProgressSink& progress);

// Runs the first model start of a stream of `order` from `pretrained` in
// the block `model` holds: false exactly when EncodeStream and DecodeStream
// would return Status::BadModelFile at once. For trying a model before
// anything of the stream is written.
[[nodiscard]] bool CanStartStream(Model& model, int order, const PretrainedModel* pretrained);

}  // namespace vorn
