// vorn_train: the trainer's run on a sample in memory, its model file's
// bytes handed to the caller.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "trainer/sample_training.h"
#include "vorn/vorn.h"

namespace {

// Trains a model from a sample held in memory and appends the resulting bytes to a buffer the
// caller owns. Settings outside the limits are refused, not adjusted, so unchecked values should
// go through the clamp call first. The trainer writes to a local vector, and the caller's buffer
// and info change only once training has succeeded.
bool IsValid(const vorn_train_settings& s) {
  return s.order >= VORN_TRAIN_MIN_ORDER && s.order <= VORN_TRAIN_MAX_ORDER &&
         s.memory_mb >= VORN_TRAIN_MIN_MEMORY_MB && s.memory_mb <= VORN_TRAIN_MAX_MEMORY_MB &&
         s.size_kb >= VORN_TRAIN_MIN_SIZE_KB && s.size_kb <= VORN_TRAIN_MAX_SIZE_KB;
}

// Appends all of `bytes` or nothing.
bool Append(vorn_buffer& buffer, const std::vector<uint8_t>& bytes) {
  // Keeps the sum below from wrapping, which would make a too small block look large enough.
  if (bytes.size() > SIZE_MAX - buffer.size) return false;
  const size_t needed = buffer.size + bytes.size();
  if (needed > buffer.capacity) {
    // Grows to exactly the size needed: 10 bytes held, room for 16 and 20 to add give a block of
    // 30. On failure realloc leaves the old block valid, so the buffer still owns its data.
    auto* grown = static_cast<uint8_t*>(std::realloc(buffer.data, needed));
    if (grown == nullptr) return false;
    buffer.data = grown;
    buffer.capacity = needed;
  }
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(buffer.data + buffer.size, bytes.data(), bytes.size());
  buffer.size = needed;
  return true;
}

}  // namespace

extern "C" {

vorn_train_settings vorn_train_default_settings(void) {
  return vorn_train_settings{VORN_TRAIN_DEFAULT_ORDER, VORN_TRAIN_DEFAULT_MEMORY_MB, VORN_TRAIN_DEFAULT_SIZE_KB};
}

vorn_train_settings vorn_train_clamp_settings(vorn_train_settings s) {
  s.order = std::clamp(s.order, VORN_TRAIN_MIN_ORDER, VORN_TRAIN_MAX_ORDER);
  s.memory_mb = std::clamp(s.memory_mb, VORN_TRAIN_MIN_MEMORY_MB, VORN_TRAIN_MAX_MEMORY_MB);
  s.size_kb = std::clamp(s.size_kb, VORN_TRAIN_MIN_SIZE_KB, VORN_TRAIN_MAX_SIZE_KB);
  return s;
}

vorn_status vorn_train(const vorn_train_settings* settings, const void* sample, size_t sample_size,
                       vorn_buffer* model, vorn_train_info* info) {
  // A null sample passes only with size zero, and a null buffer only with capacity zero.
  if (settings == nullptr || model == nullptr || (sample == nullptr && sample_size != 0) || !IsValid(*settings) ||
      model->size > model->capacity || (model->data == nullptr && model->capacity != 0)) {
    return VORN_BAD_ARGUMENT;
  }
  try {
    const vorn::trainer::SampleTrainingSettings run{settings->order, settings->memory_mb, settings->size_kb};
    std::vector<uint8_t> bytes;
    vorn::trainer::SampleTrainingReport report;
    const std::span<const uint8_t> text(static_cast<const uint8_t*>(sample), sample_size);
    if (vorn::trainer::TrainFromSample(text, run, bytes, &report) != vorn::Status::Ok) return VORN_OUT_OF_MEMORY;
    if (!Append(*model, bytes)) return VORN_OUT_OF_MEMORY;
    // Filled in only on success; every earlier return leaves the caller's info as it was.
    if (info != nullptr) *info = vorn_train_info{report.BuiltBytes, report.TextBytes, report.ContextCount};
    return VORN_OK;
  } catch (const std::bad_alloc&) {
    return VORN_OUT_OF_MEMORY;
  }
}

}  // extern "C"
