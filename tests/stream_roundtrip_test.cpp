// Exact round trips, the decoder taking in exactly the encoder's bytes,
// over the corpus, its concatenation and generated inputs at every order,
// memory size and restoration method.
#include "model/stream_coder.h"

#include <gtest/gtest.h>

#include "stream_test_support.h"

namespace vorn {
namespace {

using namespace vorn::test;

// ---- Round trips over real and generated inputs ---------------------------

std::vector<std::string> RoundTripInputs() {
  std::vector<std::string> names = {"empty",  "one-byte",      "all-byte-values", "long-run",
                                    "random", "repeated-text", "concatenation"};
  for (const std::string& file : CorpusFiles()) names.push_back(file);
  return names;
}

using RoundTripParam = std::tuple<std::string, int, int, int>;

class RoundTrip : public ::testing::TestWithParam<RoundTripParam> {};

TEST_P(RoundTrip, DecodesToTheInput) {
  auto [name, order, megabytes, method] = GetParam();
  const Bytes& input = Input(name);
  Model encoder, decoder;
  Bytes stream = Encode(encoder, input, order, megabytes, method);
  Bytes output = Decode(decoder, stream, order, megabytes, method);
  ASSERT_EQ(output.size(), input.size());
  EXPECT_TRUE(output == input);
}

std::string RoundTripName(const ::testing::TestParamInfo<RoundTripParam>& info) {
  auto [name, order, megabytes, method] = info.param;
  std::string label = name + "_o" + std::to_string(order) + "_m" + std::to_string(megabytes) + "_r" +
                      std::to_string(method);
  for (char& c : label)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return label;
}

INSTANTIATE_TEST_SUITE_P(AllSettings, RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(RoundTripInputs()),
                                            ::testing::Values(2, 3, 4, 6, 8, 12, 16), ::testing::Values(1, 2, 10),
                                            ::testing::Values(0, 1, 2)),
                         RoundTripName);

}  // namespace
}  // namespace vorn
