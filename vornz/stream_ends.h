// The reader and writer callbacks vornz gives the C interface: C streams
// that keep the system's reason for a failure, so that the message can give
// it, and a writer that only counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vorn {

struct StreamEnd {
  std::FILE* File = nullptr;
  int Error = 0;   // errno of the first failure
  uint64_t Bytes = 0;
  // Bytes read already (to tell a frame from an archive by its first
  // bytes, also on a pipe), given out again before the file's own; they
  // are counted in Bytes once, when first read.
  uint8_t Peeked[4] = {};
  size_t PeekedSize = 0, PeekedAt = 0;
};

// Reads up to 4 bytes of `end` into its Peeked bytes; false (with Error
// set) when the read failed.
bool PeekStream(StreamEnd& end);
// Reads up to `capacity` bytes (the peeked ones first) into `buffer`,
// stopping short only at the end of the input; the count, or with a
// failure Error set.
size_t ReadPiece(StreamEnd& end, uint8_t* buffer, size_t capacity);
// Writes all `count` bytes; false with Error set when they were not.
bool WritePiece(StreamEnd& end, const uint8_t* bytes, size_t count);

// vorn_reader and vorn_writer over a StreamEnd.
int ReadStream(void* opaque, uint8_t* buffer, size_t capacity, size_t* got);
int WriteStream(void* opaque, const uint8_t* bytes, size_t count);
// A vorn_writer over a uint64_t: counts what a stream restores to without
// keeping it.
int CountBytes(void* opaque, const uint8_t* bytes, size_t count);

}  // namespace vorn
