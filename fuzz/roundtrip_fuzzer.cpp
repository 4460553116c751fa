// Compresses arbitrary bytes and restores them again in memory. The first
// three bytes choose the model order (2..16), the memory (1 or 2 MB, small
// enough that the model runs out and restores itself often) and the
// restoration method; the rest is the text. The restored bytes must be the
// text, and the restoring must read the stream exactly to its end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "coder/byte_stream.h"
#include "fuzz/fuzz_support.h"
#include "model/stream_coder.h"

using namespace vorn;
using namespace vorn::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)ScratchRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputCursor input({data, size});
  const int order = input.TakeInRange(2, 16);
  const int megabytes = input.TakeInRange(1, 2);
  const int method = input.TakeInRange(0, 2);
  const std::span<const uint8_t> text = input.Remainder();

  Model model;
  VORN_FUZZ_CHECK(model.Memory.ReserveBlock(static_cast<uint32_t>(megabytes)));
  std::vector<uint8_t> stream;
  {
    ByteReader source(text);
    ByteWriter archive(stream);
    VORN_FUZZ_CHECK(EncodeStream(model, archive, source, order, method, {}) == Status::Ok);
    VORN_FUZZ_CHECK(archive.Flush());
  }
  // A trailing byte stands for the next member: the decoder must stop short
  // of it.
  stream.push_back(0xA5);
  std::vector<uint8_t> restored;
  {
    ByteReader archive(stream);
    ByteWriter output(restored);
    VORN_FUZZ_CHECK(DecodeStream(model, output, archive, order, method, {}) == Status::Ok);
    VORN_FUZZ_CHECK(output.Flush());
    VORN_FUZZ_CHECK(!archive.WentPastEnd());
    VORN_FUZZ_CHECK(archive.Position() == stream.size() - 1);
  }
  VORN_FUZZ_CHECK(restored.size() == text.size());
  VORN_FUZZ_CHECK(std::equal(restored.begin(), restored.end(), text.begin()));
  return 0;
}
