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
};

// vorn_reader and vorn_writer over a StreamEnd.
int ReadStream(void* opaque, uint8_t* buffer, size_t capacity, size_t* got);
int WriteStream(void* opaque, const uint8_t* bytes, size_t count);
// A vorn_writer over a uint64_t: counts what a stream restores to without
// keeping it.
int CountBytes(void* opaque, const uint8_t* bytes, size_t count);

}  // namespace vorn
