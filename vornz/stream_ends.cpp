// The stream callbacks of vornz.
#include "vornz/stream_ends.h"

#include <cerrno>

namespace vorn {

int ReadStream(void* opaque, uint8_t* buffer, size_t capacity, size_t* got) {
  auto& end = *static_cast<StreamEnd*>(opaque);
  *got = std::fread(buffer, 1, capacity, end.File);
  end.Bytes += *got;
  if (*got == 0 && std::ferror(end.File)) {
    end.Error = errno != 0 ? errno : EIO;
    return 1;
  }
  return 0;
}

int WriteStream(void* opaque, const uint8_t* bytes, size_t count) {
  auto& end = *static_cast<StreamEnd*>(opaque);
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
