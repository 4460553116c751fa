// The model compiled into the library: trained on licence texts, manual
// pages and C headers (libvorn/builtin/README.md), it gives small files of
// that kind what a model would otherwise learn from their first kilobytes.
// A frame made with it records its identity like any model's, and every
// reader restores it without being given a model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn/vorn.h"

namespace vorn::builtin {

extern const unsigned char ModelFileBytes[];
extern const size_t ModelFileSize;

// The model, checked and built once, shared by every thread; null when it
// could not be had (out of memory).
const vorn_model* Model();

// vorn_model_identity of Model().
uint64_t Identity();

}  // namespace vorn::builtin
