// Reading a whole regular file by name, for files a program takes as they
// are (the pretrained model): whatever stands under the name must either be
// read completely or be reported, never taken for absent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

enum class RegularFileRead {
  Read,      // the bytes are the whole file
  Missing,   // no directory entry of that name at all
  Unusable,  // an entry exists but is not a regular file that opens and
             // reads completely (a dangling or looping link, a link to a
             // device, a pipe, a directory, no permission, no descriptor
             // left, a read error)
  TooLarge,  // a regular file larger than the limit: only its first byte
             // is read, for a caller whom that byte may tell that the file
             // would not be used anyway
};

// Reads the file at `path`, following symbolic links, into `bytes`. A file
// of more than `maxBytes` bytes is refused from its size, before more than
// its first byte is read. Opening never waits (a pipe without a writer is
// refused at once). `bytes` is meaningful for Read, and for TooLarge
// (its first byte, or nothing when even that could not be read).
[[nodiscard]] RegularFileRead ReadRegularFile(const std::string& path, uint64_t maxBytes,
                                              std::vector<uint8_t>& bytes);

}  // namespace vorn
