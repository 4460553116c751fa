// The stream callbacks of vornz.
#include "vornz/stream_ends.h"

#include <cerrno>

namespace vorn {

// Connects C streams to the read and write callbacks of the coder. PeekStream takes the first
// bytes for inspection, and both readers hand them out again before they touch the file, so a pipe
// needs no seeking. Bytes counts peeked bytes once, at the peek. An input shorter than the peek
// buffer is no failure; a real error leaves its errno value in Error.
bool PeekStream(StreamEnd& end) {
  end.PeekedSize = std::fread(end.Peeked, 1, sizeof end.Peeked, end.File);
  end.PeekedAt = 0;
  end.Bytes += end.PeekedSize;
  if (end.PeekedSize < sizeof end.Peeked && std::ferror(end.File)) {
    end.Error = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

size_t ReadPiece(StreamEnd& end, uint8_t* buffer, size_t capacity) {
  size_t got = 0;
  while (got < capacity && end.PeekedAt < end.PeekedSize) buffer[got++] = end.Peeked[end.PeekedAt++];
  if (got == capacity) return got;
  const size_t read = std::fread(buffer + got, 1, capacity - got, end.File);
  end.Bytes += read;
  // The return value alone looks like the end of input, so callers must look at Error.
  if (read < capacity - got && std::ferror(end.File)) end.Error = errno != 0 ? errno : EIO;
  return got + read;
}

bool WritePiece(StreamEnd& end, const uint8_t* bytes, size_t count) {
  return count == 0 || WriteStream(&end, bytes, count) == 0;
}

int ReadStream(void* opaque, uint8_t* buffer, size_t capacity, size_t* got) {
  auto& end = *static_cast<StreamEnd*>(opaque);
  if (end.PeekedAt < end.PeekedSize) {
    *got = 0;
    while (*got < capacity && end.PeekedAt < end.PeekedSize) buffer[(*got)++] = end.Peeked[end.PeekedAt++];
    // A short count is enough here; the next call reads the file.
    return 0;
  }
  *got = std::fread(buffer, 1, capacity, end.File);
  end.Bytes += *got;
  // Bytes read before an error are delivered first.
  if (*got == 0 && std::ferror(end.File)) {
    end.Error = errno != 0 ? errno : EIO;
    return 1;
  }
  return 0;
}

int WriteStream(void* opaque, const uint8_t* bytes, size_t count) {
  auto& end = *static_cast<StreamEnd*>(opaque);
  // Keeps an older errno from being taken for this write's cause.
  errno = 0;
  if (std::fwrite(bytes, 1, count, end.File) != count) {
    end.Error = errno != 0 ? errno : EIO;
    return 1;
  }
  end.Bytes += count;
  return 0;
}

int CountBytes(void* opaque, const uint8_t*, size_t count) {
  *static_cast<uint64_t*>(opaque) += count;
  return 0;
}

}  // namespace vorn
