// Compresses arbitrary bytes and restores them again in memory. The first
// four bytes choose the model order (2..16), the memory (1 or 2 MB), the
// restoration method and how many changed copies of the rest follow it in
// the text (0..31, for a fourth byte of 224 and above), so that the memory
// runs out and the model restores itself; a fourth byte of 192..223 gives
// 1..32 changed copies followed by as many plain ones, for the frozen
// model (see ExpandTextForFrozenModel). The restored bytes must be the
// text, and the restoring must read the stream exactly to its end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/memory_coding.h"

using namespace vorn;
using namespace vorn::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputCursor input({data, size});
  const int order = input.TakeInRange(2, 16);
  const int megabytes = input.TakeInRange(1, 2);
  const int method = input.TakeInRange(0, 2);
  // Long texts are slow under the sanitizers: one input in four has them.
  const int copiesByte = input.TakeByte();
  const std::vector<uint8_t> text =
      copiesByte >= 224   ? ExpandText(input.Remainder(), copiesByte - 224)
      : copiesByte >= 192 ? ExpandTextForFrozenModel(input.Remainder(), copiesByte - 191)
                          : ExpandText(input.Remainder(), 0);

  Model model;
  VORN_FUZZ_CHECK(model.Memory.ReserveBlock(static_cast<uint32_t>(megabytes)));
  std::vector<uint8_t> stream;
  VORN_FUZZ_CHECK(EncodeInMemory(model, text, order, method, stream) == Status::Ok);
  // A trailing byte stands for the next member: the decoder must stop short
  // of it.
  stream.push_back(0xA5);
  const DecodedStream decoded = DecodeInMemory(model, stream, order, method);
  VORN_FUZZ_CHECK(decoded.Result == Status::Ok);
  VORN_FUZZ_CHECK(!decoded.WentPastEnd);
  VORN_FUZZ_CHECK(decoded.BytesRead == stream.size() - 1);
  VORN_FUZZ_CHECK(SameBytes(decoded.Bytes, text));
  return 0;
}
