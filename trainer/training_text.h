// The training text as the two passes read it: one byte at a time, with the
// stream position for the progress line, and a rewind for the second pass.
// It reads either an open file (not owned) or bytes already in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "platform/compiler.h"

namespace vorn::trainer {

constexpr int EndOfText = -1;

class TrainingText {
 public:
  explicit TrainingText(std::FILE* file);
  explicit TrainingText(std::span<const uint8_t> bytes);

  // The next byte 0..255, or EndOfText at the end (and after a read error).
  int Next() {
    if (VORN_LIKELY(next_ < end_)) {
      ++position_;
      return *next_++;
    }
    return Refill();
  }
  // Bytes read so far, as the stream position.
  uint64_t Position() const { return position_; }
  void Rewind();
  // True once a read of the file failed, or the file could not be wound
  // back to its start; the text then ended early.
  bool HasFailed() const { return failed_; }

 private:
  static constexpr size_t BufferBytes = 1 << 16;
  int Refill();

  std::FILE* file_ = nullptr;
  std::span<const uint8_t> bytes_;
  std::unique_ptr<uint8_t[]> buffer_;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t position_ = 0;
  bool memoryServed_ = false;
  bool failed_ = false;
};

}  // namespace vorn::trainer
