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
             // left, a read error), or the file is larger than the limit
};

// Reads the file at `path`, following symbolic links, into `bytes`. A file
// of more than `maxBytes` bytes is refused from its size, before anything
// is read. Opening never waits (a pipe without a writer is refused at
// once). `bytes` is only meaningful for Read.
[[nodiscard]] RegularFileRead ReadRegularFile(const std::string& path, uint64_t maxBytes,
                                              std::vector<uint8_t>& bytes);

}  // namespace vorn
