// The OS layer of the Vorn driver: file search, file times and attributes,
// the current directory's name, deletion and truncation. Which file a name
// means, and how files are created and opened, is the file-safety layer's
// (file_safety.h). The POSIX implementation is file_system_posix.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace vorn {

// Attribute bits as the archive header stores them (the Windows file
// attribute word). Linux files report FileArchive, plus FileReadOnly when
// the owner has no write permission; FileDirectory marks a directory.
constexpr uint32_t FileReadOnly = 0x01;
constexpr uint32_t FileDirectory = 0x10;
constexpr uint32_t FileArchive = 0x20;

// One entry of a file search.
struct FoundFile {
  std::string Name;            // bare name: the path's text after its last '/'
  std::string Path;            // where the search found it, usable with fopen
  uint32_t Attributes = 0;     // File* bits above
  int64_t LastWriteTime = 0;   // seconds since 1970-01-01 00:00:00 UTC
};

// Expands one file argument. A name that exists as it is (metacharacters
// and all) is its own only match; otherwise the argument is a POSIX glob
// pattern and its matches come in sorted order. Directories are reported
// with FileDirectory set, for the caller to pass over; names that cannot be
// examined, and matches that are neither files nor directories (pipes,
// sockets, devices), are left out. No match gives an empty list.
std::vector<FoundFile> FindFiles(const std::string& pattern);

// The current directory's last component; empty at the root or when the
// current directory cannot be read.
std::string CurrentDirectoryName();

// What a change to a file came to: Ok, or the failure with the OS error
// number that explains it, for the caller to word.
struct FileChange {
  Status Outcome = Status::Ok;
  int Error = 0;  // errno of the failure; 0 on success
  bool Succeeded() const { return Outcome == Status::Ok; }
};

// Sets the last-write time (seconds since 1970, UTC) and leaves the
// last-access time as it is.
[[nodiscard]] FileChange SetLastWriteTime(const std::string& path, int64_t unixSeconds);
// The same for a file open for writing, once its buffered bytes are
// written (their failure is the one returned), so that the time is set
// before the file is closed and nothing changes the file after that.
[[nodiscard]] FileChange SetLastWriteTime(std::FILE* file, int64_t unixSeconds);
// Removes a file. A read-only regular file gets its owner write bit first,
// so that it goes as readily as a writable one; a symbolic link is removed
// itself, never its target. CannotOpen when nothing can be examined under
// the name, ReadWriteError when it cannot be removed.
[[nodiscard]] FileChange RemoveFile(const std::string& path);
// Cuts a file back to its first `bytes` bytes.
[[nodiscard]] FileChange TruncateFile(const std::string& path, uint64_t bytes);

}  // namespace vorn
