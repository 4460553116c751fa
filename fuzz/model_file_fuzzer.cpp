// Arbitrary bytes as the model file "!Vorn.mdl": the loader must refuse
// them or build a model from them that both coders start from alike, so a
// short text restores to itself. Order 16 passes no file over for its depth.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "coder/byte_stream.h"
#include "fuzz/fuzz_support.h"
#include "model/stream_coder.h"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

constexpr std::string_view SampleText =
    "Alice was beginning to get very tired of sitting by her sister on the\n"
    "bank, and of having nothing to do: once or twice she had peeped into the\n"
    "book her sister was reading, but it had no pictures or conversations in\n"
    "it, 'and what is the use of a book,' thought Alice 'without pictures or\n"
    "conversations?'\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)ScratchRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int order = 16;
  // The smallest block, so that a loadable model may still not fit.
  Model model;
  VORN_FUZZ_CHECK(model.Memory.ReserveBlock(1));
  UsePretrainedBytes(model, {data, size});

  const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(SampleText.data()), SampleText.size());
  std::vector<uint8_t> stream;
  Status encoded;
  {
    ByteReader source(text);
    ByteWriter archive(stream);
    encoded = EncodeStream(model, archive, source, order, 0, {});
    VORN_FUZZ_CHECK(archive.Flush());
  }
  VORN_FUZZ_CHECK(encoded == Status::Ok || encoded == Status::BadModelFile);
  std::vector<uint8_t> restored;
  ByteReader archive(stream);
  ByteWriter output(restored);
  const Status decoded = DecodeStream(model, output, archive, order, 0, {});
  VORN_FUZZ_CHECK(decoded == encoded);
  if (encoded != Status::Ok) return 0;
  VORN_FUZZ_CHECK(output.Flush());
  VORN_FUZZ_CHECK(!archive.WentPastEnd());
  VORN_FUZZ_CHECK(restored.size() == text.size());
  VORN_FUZZ_CHECK(std::equal(restored.begin(), restored.end(), text.begin()));
  return 0;
}
