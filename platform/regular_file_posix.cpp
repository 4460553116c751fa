// Whole regular files on POSIX systems: lstat(2) tells an entry that is
// there from one that is not, open(2) without waiting and fstat(2) on the
// open file tell what was actually opened.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorn {

namespace {

struct Descriptor {
  int Number = -1;
  ~Descriptor() {
    if (Number >= 0) ::close(Number);
  }
};

// The first byte of a file too large to be read whole (nothing is read
// beyond it, however large the file).
RegularFileRead FirstByteOnly(int descriptor, std::vector<uint8_t>& bytes) {
  uint8_t first = 0;
  ssize_t got = 0;
  do {
    got = ::read(descriptor, &first, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1) bytes.assign(1, first);
  return RegularFileRead::TooLarge;
}

}  // namespace

RegularFileRead ReadRegularFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // Only the name itself being absent means no file: a link that leads
  // nowhere is an entry that is there.
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return errno == ENOENT ? RegularFileRead::Missing : RegularFileRead::Unusable;

  // Non-blocking, so that a pipe put under the name cannot hold the run;
  // what was opened is judged by the descriptor, not by the name, which
  // may have changed in between.
  Descriptor file;
  file.Number = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file.Number < 0) return RegularFileRead::Unusable;
  struct stat opened {};
  if (::fstat(file.Number, &opened) != 0 || !S_ISREG(opened.st_mode)) return RegularFileRead::Unusable;
  if (static_cast<uint64_t>(opened.st_size) > maxBytes) return FirstByteOnly(file.Number, bytes);

  // The file may grow while it is read: it is read to its end, and still
  // refused once it passes the limit.
  bytes.reserve(static_cast<size_t>(opened.st_size));
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = ::read(file.Number, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return RegularFileRead::Unusable;
    if (got == 0) return RegularFileRead::Read;
    if (bytes.size() + static_cast<size_t>(got) > maxBytes) {
      bytes.resize(1, chunk[0]);
      return RegularFileRead::TooLarge;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
}

}  // namespace vorn
