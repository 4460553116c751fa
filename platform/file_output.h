// The OS layer of vornz: what a path holds, inputs opened only when they are
// regular files, outputs written under a temporary name in their target
// folder and renamed into place when complete, and the signals that must
// take every unfinished temporary file away. POSIX: file_output_posix.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace vorn {

enum class PathKind { Regular, Directory, SymbolicLink, Other };

// What stat(2) tells of a file, in the terms vornz needs.
struct PathFacts {
  PathKind Kind = PathKind::Other;
  uint32_t Mode = 0;  // permission bits 0..07777
  uint64_t Size = 0;
  int64_t ModifiedSeconds = 0;
  int64_t ModifiedNanoseconds = 0;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  // The same file, unchanged: the same inode with the same size and time.
  bool IsUnchangedFile(const PathFacts& other) const {
    return Device == other.Device && Inode == other.Inode && Size == other.Size &&
           ModifiedSeconds == other.ModifiedSeconds && ModifiedNanoseconds == other.ModifiedNanoseconds;
  }
  bool IsSameFile(const PathFacts& other) const { return Device == other.Device && Inode == other.Inode; }
};

// Facts of `path`; a symbolic link itself unless `followLinks`. Empty, with
// the error number in `error`, when it cannot be examined.
std::optional<PathFacts> LookAtPath(const std::string& path, bool followLinks, int& error);

// Opens a regular file for reading and gives the facts of what was opened
// (not of what the name meant a moment before). A named pipe or a device is
// opened without waiting for a writer and refused with `NotRegular` set.
struct OpenedInput {
  std::FILE* File = nullptr;  // owned by the caller; null on failure
  PathFacts Facts;
  int Error = 0;              // errno of the failure
  bool NotRegular = false;    // refused: not a regular file
};
OpenedInput OpenInputFile(const std::string& path);

// Facts of an open stream (standard input, say).
std::optional<PathFacts> LookAtStream(std::FILE* stream);

// True when the stream is a terminal.
bool IsTerminalStream(std::FILE* stream);

// The processors this process may run on (at least 1).
int UsableProcessorCount();

// Removes a file (not a directory); 0 or the error number.
int RemovePath(const std::string& path);

// Installs the handlers of SIGINT, SIGTERM, SIGHUP and SIGPIPE: each removes
// every temporary output that is still open, then ends the process by the
// same signal. SIGXFSZ is ignored, so that a write past the file size limit
// fails with EFBIG and is reported like a full disk. A signal ignored when
// the program started stays ignored. `slots` is the greatest number of
// temporary outputs open at one time; call once, before any thread starts.
void WatchForEndingSignals(int slots);

// An output being written: created as ".NAME.XXXXXX" beside the final path
// with O_EXCL and its final permission bits (under the umask), so that it
// is never readable by more users than the finished file, and renamed over
// the final name by Commit. Destroyed or discarded before Commit, it is
// removed; a signal removes it too. Writes are buffered.
class TemporaryOutput {
 public:
  TemporaryOutput() = default;
  ~TemporaryOutput() { Discard(); }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  // 0, or the error number of the failure (the folder cannot be written,
  // no signal slot is free: EMFILE).
  int Create(const std::string& finalPath, uint32_t mode);
  // The stream to write; valid between Create and Commit or Discard.
  std::FILE* Stream() const { return File; }
  // Names another final path in the same folder, for a file whose name is
  // settled only once it is written; the temporary keeps its name.
  void SetFinalPath(const std::string& finalPath) { FinalPath = finalPath; }
  // Sets the last-write time the finished file will carry (best effort).
  void SetModifiedTime(int64_t unixSeconds, int64_t nanoseconds);
  // Flushes, closes and renames the file into place. Unless `replace`, an
  // existing file of the final name is never replaced (EEXIST). Returns 0,
  // or the error number; on failure the temporary file is gone. `written`
  // receives the facts of the file as it was closed.
  int Commit(bool replace, PathFacts& written);
  // Closes and removes the temporary file; nothing when there is none.
  void Discard();

 private:
  std::FILE* File = nullptr;
  std::string TemporaryPath;
  std::string FinalPath;
  int Slot = -1;
};

}  // namespace vorn
