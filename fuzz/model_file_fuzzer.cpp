// Arbitrary bytes as a model file: the checks must refuse them, or the
// model built from them must either be refused by the allocator or be one
// that both coders start from alike, so a short text restores to itself.
// Order 16 passes no file over for its depth. Some files the checks take
// (by the sum of their bytes) code a longer text that fills the memory
// instead, so the model is rebuilt from them at restarts, or cut off or
// frozen with them inside, by the method the sum picks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/memory_coding.h"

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int order = 16;
  // The smallest block, so that a loadable model may still not fit.
  Model model;
  VORN_FUZZ_CHECK(model.Memory.ReserveBlock(1));
  const std::optional<PretrainedModel> pretrained = PretrainedModel::FromBytes({data, size});

  const std::span<const uint8_t> sample(reinterpret_cast<const uint8_t*>(SampleText.data()), SampleText.size());
  // The long text takes a third of a second, so only about one file in
  // eight that the loader takes gets it, picked by the sum of its bytes.
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += data[i];
  const bool fillMemory = pretrained && sum % 8 == 0;
  const std::vector<uint8_t> text = ExpandText(sample, fillMemory ? 255 : 0);
  const int method = fillMemory ? static_cast<int>(sum / 8 % 3) : 0;
  std::vector<uint8_t> stream;
  const PretrainedModel* used = pretrained ? &*pretrained : nullptr;
  const Status encoded = EncodeInMemory(model, text, order, method, stream, used);
  // Only a model the checks took can be refused, and only for its size.
  VORN_FUZZ_CHECK(encoded == Status::Ok || (used && encoded == Status::BadModelFile));
  const DecodedStream decoded = DecodeInMemory(model, stream, order, method, used);
  VORN_FUZZ_CHECK(decoded.Result == encoded);
  if (encoded != Status::Ok) return 0;
  VORN_FUZZ_CHECK(!decoded.WentPastEnd);
  VORN_FUZZ_CHECK(SameBytes(decoded.Bytes, text));
  return 0;
}
