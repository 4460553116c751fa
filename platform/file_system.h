// The OS layer of the Vorn driver: file search, file times and attributes,
// the current directory's name, deletion, truncation and the DOS date and
// time words of the archive header. The POSIX implementation is
// file_system_posix.cpp.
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

// True when something (file, directory, link, even a dangling one) has
// this name.
bool PathExists(const std::string& path);
// Which file a name leads to, for telling whether two names (or one name
// at two moments) mean the same file.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
// Empty when nothing can be examined under that name.
std::optional<FileIdentity> IdentifyFile(const std::string& path);

// How a file stood at one moment: which file it is, its size, its last
// modification (to the nanosecond) and its permission bits (rwx for owner,
// group and others; setuid, setgid and sticky left out).
struct FileState {
  FileIdentity Identity;
  uint64_t Size = 0;
  int64_t ModifiedNs = 0;
  uint32_t Permissions = 0;
};
// True when `later` is the same file with the same size and modification
// time as `earlier`: nothing has written to it in between.
bool IsUnchanged(const FileState& earlier, const FileState& later);
// The file a name leads to (links followed), or the file open as `file`.
std::optional<FileState> StateOfFile(const std::string& path);
std::optional<FileState> StateOfOpenFile(std::FILE* file);

// A file opened for the driver's buffered reads or writes, or the OS error
// number of the failure.
struct OpenedFile {
  std::FILE* File = nullptr;
  int Error = 0;
};
// Creates `path` for writing as a new file: an existing name, a symbolic
// link among them, dangling or not, is never followed, emptied or replaced
// (the open fails with EEXIST). The file has the `permissions` bits (rwx
// for owner, group and others only) less what the umask takes away from
// the moment it exists, so its bytes are never open to more users than
// that.
OpenedFile CreateNewFile(const std::string& path, uint32_t permissions);
// Opens an existing regular file, through a link if need be, for reading
// ("rb") or for appending ("ab"). Anything else under the name (a pipe, a
// device, a directory) is refused with EINVAL at once, without waiting
// for a writer to open a pipe.
OpenedFile OpenRegularFile(const std::string& path, const char* mode);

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
// Removes a file. A read-only regular file gets its owner write bit first,
// so that it goes as readily as a writable one; a symbolic link is removed
// itself, never its target. CannotOpen when nothing can be examined under
// the name, ReadWriteError when it cannot be removed.
[[nodiscard]] FileChange RemoveFile(const std::string& path);
// Cuts a file back to its first `bytes` bytes.
[[nodiscard]] FileChange TruncateFile(const std::string& path, uint64_t bytes);

}  // namespace vorn
