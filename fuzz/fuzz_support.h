// Helpers shared by the fuzz targets: settings taken from the first bytes of
// an input, a scratch folder for runs that touch files, and the check that
// ends a run with a report when an invariant breaks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vorn::fuzz {

// Aborts with a message, so libFuzzer keeps the input as a crash.
#define VORN_FUZZ_CHECK(condition)                                                          \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

// Takes setting bytes off the front of an input; an input too short for a
// setting gives 0 for it.
class InputCursor {
 public:
  explicit InputCursor(std::span<const uint8_t> bytes) : Rest(bytes) {}
  uint8_t TakeByte() {
    if (Rest.empty()) return 0;
    const uint8_t byte = Rest.front();
    Rest = Rest.subspan(1);
    return byte;
  }
  // A value in lo..hi from one byte.
  int TakeInRange(int lo, int hi) { return lo + TakeByte() % (hi - lo + 1); }
  std::span<const uint8_t> Remainder() const { return Rest; }

 private:
  std::span<const uint8_t> Rest;
};

// The text followed by `copies` variants of it, each with its bytes changed
// by a value of its own: a short input that keeps its structure but fills a
// model's memory, so the ways the model restores itself are reached.
std::vector<uint8_t> ExpandText(std::span<const uint8_t> text, int copies);

// `copies` changed variants of the text as above, but without the text in
// front, and then the text itself `copies` times: the variants fill the
// memory, so that a frozen model meets the same text again and again, which
// only a short input can give it this way.
std::vector<uint8_t> ExpandTextForFrozenModel(std::span<const uint8_t> text, int copies);

// A folder of the fuzzer's own, under $VORN_FUZZ_SCRATCH when it is set and
// otherwise on a memory file system where there is one, so runs that create
// files stay cheap. It is removed at a normal exit. The process works in
// it, so that runs of the driver restore their members there and never
// meet a "!Vorn.mdl" of the folder the fuzzer was started in.
std::filesystem::path ScratchRoot();

// Removes the controlling terminal from the process, so that an overwrite
// question is answered as it is without a terminal instead of waiting for a
// key while the fuzzer runs in someone's shell.
void DetachTerminal();

}  // namespace vorn::fuzz
