// Buffered reading of the training text.
#include "trainer/training_text.h"

namespace vorn::trainer {

TrainingText::TrainingText(std::FILE* file) : file_(file), buffer_(new uint8_t[BufferBytes]) {}

TrainingText::TrainingText(std::span<const uint8_t> bytes) : bytes_(bytes) {}

int TrainingText::Refill() {
  if (file_ != nullptr) {
    size_t got = std::fread(buffer_.get(), 1, BufferBytes, file_);
    if (got == 0) {
      if (std::ferror(file_)) failed_ = true;
      return EndOfText;
    }
    next_ = buffer_.get();
    end_ = next_ + got;
  } else {
    if (memoryServed_ || bytes_.empty()) return EndOfText;
    memoryServed_ = true;
    next_ = bytes_.data();
    end_ = next_ + bytes_.size();
  }
  ++position_;
  return *next_++;
}

void TrainingText::Rewind() {
  if (file_ != nullptr) {
    // A text that cannot be read again from its start (a pipe) would be
    // counted as empty on a tree built from all of it: that is a failure.
    // The stream's error flag is cleared as by rewind; a failure of the
    // first pass stays recorded in failed_.
    if (std::fseek(file_, 0, SEEK_SET) != 0) failed_ = true;
    std::clearerr(file_);
  }
  memoryServed_ = false;
  next_ = end_ = nullptr;
  position_ = 0;
}

}  // namespace vorn::trainer
