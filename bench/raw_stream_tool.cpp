// vorn_raw: codes a file as one bare compressed stream (no archive header)
// with the given order, memory and method and no pretrained model, for
// round trips and benchmarks.
//   vorn_raw e|d ORDER MEGABYTES METHOD INPUT OUTPUT
// Prints the restoration counts to standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/stream_coder.h"

int main(int argc, char** argv) {
  if (argc != 7 || (argv[1][0] != 'e' && argv[1][0] != 'd')) {
    std::fprintf(stderr, "usage: vorn_raw e|d ORDER MEGABYTES METHOD INPUT OUTPUT\n");
    return 2;
  }
  int order = std::atoi(argv[2]);
  int megabytes = std::atoi(argv[3]);
  int method = std::atoi(argv[4]);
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
