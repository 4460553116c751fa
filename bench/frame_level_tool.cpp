// vorn_frame: writes a file as one frame at a level, or restores a frame,
// through the library's one-shot calls on one thread, so the benchmark
// times exactly what a level's policy costs.
//   vorn_frame c[=LONG_LOG] LEVEL INPUT OUTPUT [BLOCK_LOG [MODEL_FILE]]
//   vorn_frame d INPUT OUTPUT
// LEVEL is 1..9, or ORDER,MEMORY,METHOD for those settings taken exactly
// (every block at them, as vornz --order, --memory and --method write).
// c=LONG_LOG sets the long-range reach instead of the level's (c=0: none;
// settings taken exactly have none unless it is given).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vorn/vorn.h"

namespace {

bool ReadAll(const char* name, std::vector<unsigned char>& bytes) {
  std::FILE* in = std::fopen(name, "rb");
  if (in == nullptr) return false;
  unsigned char piece[1 << 16];
  size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, in)) != 0) bytes.insert(bytes.end(), piece, piece + got);
  const bool ok = !std::ferror(in);
  std::fclose(in);
  return ok;
}

bool WriteAll(const char* name, const unsigned char* bytes, size_t size) {
  std::FILE* out = std::fopen(name, "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(bytes, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool compress = argc >= 5 && argc <= 7 && argv[1][0] == 'c';
  if (!compress && !(argc == 4 && argv[1][0] == 'd')) {
    std::fprintf(stderr,
                 "usage: vorn_frame c[=LONG_LOG] LEVEL INPUT OUTPUT [BLOCK_LOG [MODEL_FILE]] | vorn_frame d INPUT OUTPUT\n");
    return 2;
  }
  std::vector<unsigned char> input;
  if (!ReadAll(argv[compress ? 3 : 2], input)) {
    std::fprintf(stderr, "vorn_frame: cannot read the input\n");
    return 1;
  }
  std::vector<unsigned char> output;
  size_t size = 0;
  vorn_status status;
  if (compress) {
    vorn_frame_options options = vorn_frame_default_options();
    vorn_settings& settings = options.settings;
    if (std::sscanf(argv[2], "%d,%d,%d", &settings.order, &settings.memory_mb, &settings.method) == 3) {
      options.exact_settings = 1;
      options.long_log = 0;
    } else if (vorn_level_settings(std::atoi(argv[2]), &settings) != VORN_OK) {
      return 2;
    } else {
      options.long_log = vorn_level_long_log(std::atoi(argv[2]));
    }
    if (argv[1][1] == '=') options.long_log = std::atoi(argv[1] + 2);
    if (argc >= 6) options.block_log = std::atoi(argv[5]);
    std::vector<unsigned char> modelFile;
    vorn_model* model = nullptr;
    if (argc == 7 && (!ReadAll(argv[6], modelFile) ||
                      vorn_model_from_bytes(modelFile.data(), modelFile.size(), &model) != VORN_OK)) {
      std::fprintf(stderr, "vorn_frame: cannot use the model\n");
      return 1;
    }
    options.model = model;
    output.resize(vorn_frame_compress_bound(input.size(), &options));
    status = vorn_frame_compress(&options, input.data(), input.size(), output.data(), output.size(), &size);
    vorn_model_free(model);
  } else {
    output.resize(1 << 20);
    while ((status = vorn_frame_decompress(nullptr, 1, input.data(), input.size(), output.data(), output.size(),
                                           &size)) == VORN_OUTPUT_FULL) {
      output.resize(output.size() * 2);
    }
  }
  if (status != VORN_OK) {
    std::fprintf(stderr, "vorn_frame: %s\n", vorn_status_string(status));
    return 1;
  }
  return WriteAll(argv[compress ? 4 : 3], output.data(), size) ? 0 : 1;
}
