// vorn_raw: codes a file as one bare compressed stream (no archive header)
// with the given order, memory and method and no pretrained model, for
// round trips and benchmarks.
//   vorn_raw e|d ORDER MEGABYTES METHOD INPUT OUTPUT
// Prints the restoration counts to standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/stream_coder.h"

namespace {

// The settings the engine takes: the model refuses none of them itself, so
// an order past the longest context or a method it does not know would run
// off its tables. The memory bound is the front ends' own.
constexpr int MaxMegabytes = 256;

// A whole decimal number in [low, high], or false.
bool ReadSetting(const char* text, int low, int high, int& value) {
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || number < low || number > high) return false;
  value = static_cast<int>(number);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 || (std::strcmp(argv[1], "e") != 0 && std::strcmp(argv[1], "d") != 0)) {
    std::fprintf(stderr, "usage: vorn_raw e|d ORDER MEGABYTES METHOD INPUT OUTPUT\n");
    return 2;
  }
  int order = 0;
  int megabytes = 0;
  int method = 0;
  if (!ReadSetting(argv[2], vorn::model_file::MinOrder, vorn::model_file::MaxCodingOrder, order)) {
    std::fprintf(stderr, "vorn_raw: ORDER must be %d to %d, not %s\n", vorn::model_file::MinOrder,
                 vorn::model_file::MaxCodingOrder, argv[2]);
    return 2;
  }
  if (!ReadSetting(argv[3], 1, MaxMegabytes, megabytes)) {
    std::fprintf(stderr, "vorn_raw: MEGABYTES must be 1 to %d, not %s\n", MaxMegabytes, argv[3]);
    return 2;
  }
  if (!ReadSetting(argv[4], vorn::MethodRestart, vorn::MethodFreeze, method)) {
    std::fprintf(stderr, "vorn_raw: METHOD must be %d to %d, not %s\n", vorn::MethodRestart, vorn::MethodFreeze,
                 argv[4]);
    return 2;
  }
  std::FILE* in = std::fopen(argv[5], "rb");
  std::FILE* out = std::fopen(argv[6], "wb");
  if (!in || !out) {
    std::fprintf(stderr, "cannot open files\n");
    return 1;
  }
  static vorn::Model model;
  if (!model.Memory.ReserveBlock(megabytes)) {
    std::fprintf(stderr, "out of memory\n");
    return 1;
  }
  vorn::ByteReader reader(in);
  vorn::ByteWriter writer(out);
  vorn::Status status = argv[1][0] == 'e' ? vorn::EncodeStream(model, writer, reader, order, method, nullptr, {})
                                          : vorn::DecodeStream(model, writer, reader, order, method, nullptr, {});
  bool written = writer.Flush();
  const auto& counts = model.Restorations;
  std::fprintf(stderr, "restarts %u cutoffs %u passes %u cutoff-restarts %u freezes %u frozen-shortages %u\n",
               counts.Restarts, counts.CutOffs, counts.CutOffPasses, counts.CutOffRestarts, counts.Freezes,
               counts.FrozenShortages);
  if (status != vorn::Status::Ok || !written || reader.HasError() || (argv[1][0] == 'd' && reader.WentPastEnd())) {
    std::fprintf(stderr, "stream failed\n");
    return 1;
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
