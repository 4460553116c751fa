#include "libvorn/builtin_model.h"

#include <xxhash.h>

namespace vorn::builtin {

const vorn_model* Model() {
  // Built on first use, once; the bytes are checked like any model file's,
  // so a damaged build fails its tests rather than a user's file.
  static vorn_model* const model = [] {
    vorn_model* made = nullptr;
    return vorn_model_from_bytes(ModelFileBytes, ModelFileSize, &made) == VORN_OK ? made : nullptr;
  }();
  return model;
}

uint64_t Identity() {
  static const uint64_t identity = XXH64(ModelFileBytes, ModelFileSize, 0);
  return identity;
}

}  // namespace vorn::builtin
