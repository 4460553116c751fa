// The rules by which Vorn and vornz touch files, in one place, so that the
// two programs cannot drift apart on what keeps a user's data safe:
//  - which file a name means (device, inode and birth time, so that a
//    reused inode number is another file) and whether it changed;
//  - what an output path may be (a regular file, nothing, or the null
//    device written into as it is);
//  - new files created with O_EXCL|O_NOFOLLOW under their final
//    permission bits, and temporary outputs renamed into place, every
//    write, flush, close and rename checked, the first failure kept;
//  - the signals that end a run taking every unfinished temporary output
//    away, on any number of threads;
//  - when an input may be removed after its outputs were written.
// Each program words its own messages from what these functions return.
// POSIX: file_safety_posix.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

enum class PathKind { Regular, Directory, SymbolicLink, Other };

// Which file a name leads to. The inode number alone is not enough: a file
// system gives a freed number to the next file it creates, so a file
// deleted and another created in its place would look the same. The birth
// time tells them apart; where the file system keeps none, the change
// time stands in (it moves with every write, rename and change of mode, so
// it is taken once the file is complete).
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t BornSeconds = 0;
  int64_t BornNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What the system tells of a file, in the terms both programs need.
struct PathFacts {
  PathKind Kind = PathKind::Other;
  uint32_t Mode = 0;  // permission bits 0..07777
  uint64_t Size = 0;
  int64_t ModifiedSeconds = 0;
  int64_t ModifiedNanoseconds = 0;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t BornSeconds = 0;      // birth time, or else change time
  int64_t BornNanoseconds = 0;
  bool IsNullDevice = false;    // the character device /dev/null is

  FileIdentity Identity() const { return {Device, Inode, BornSeconds, BornNanoseconds}; }
  // The same file: the same inode, born at the same moment.
  bool IsSameFile(const PathFacts& other) const { return Identity() == other.Identity(); }
  // The same file, unchanged: nothing has written to it in between.
  bool IsUnchangedFile(const PathFacts& other) const {
    return IsSameFile(other) && Size == other.Size && ModifiedSeconds == other.ModifiedSeconds &&
           ModifiedNanoseconds == other.ModifiedNanoseconds;
  }
};

// Facts of `path`; a symbolic link itself unless `followLinks`. Empty, with
// the error number in `error`, when it cannot be examined.
std::optional<PathFacts> LookAtPath(const std::string& path, bool followLinks, int& error);
// The same, followed through links, without the error number.
std::optional<PathFacts> LookAtPath(const std::string& path);
// Which file `path` leads to (links followed); empty when nothing can be
// examined there.
std::optional<FileIdentity> IdentifyFile(const std::string& path);
// True when something (file, directory, link, even a dangling one) has
// this name.
bool PathExists(const std::string& path);

// Facts of an open stream (standard input, say).
std::optional<PathFacts> LookAtStream(std::FILE* stream);

// True when the stream is a terminal.
bool IsTerminalStream(std::FILE* stream);

// The processors this process may run on (at least 1).
int UsableProcessorCount();

// Opens descriptors 0, 1 and 2 on /dev/null where they are closed, so
// that no file the program opens later takes the place of standard input,
// output or error (and gets its messages written into it). Called first
// thing in main; false when one could not be opened.
bool EnsureStandardDescriptors();

// ---- Inputs ----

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
// Reads up to `size` bytes at `offset` of the file open as `stream`,
// without moving the stream (for an index read from a file's end), into
// `buffer`; `got` is fewer only at the end of the file. 0, or the errno.
int ReadAtOffset(std::FILE* stream, uint64_t offset, uint8_t* buffer, size_t size, size_t& got);

// ---- Outputs ----

// What an output path names now. Only Nothing, RegularFile and
// SymbolicLink (the link itself is replaced, never its target) may become
// an output; the null device is written into and kept; every other kind is
// refused, also where replacing is allowed, since renaming a file over it
// would destroy a device node, a pipe a reader waits on, or a socket.
enum class OutputTarget { Nothing, RegularFile, SymbolicLink, NullDevice, Directory, Device, Pipe, Socket, Unknown };
// `error` receives the errno when the path cannot be examined (Unknown).
OutputTarget LookAtOutputTarget(const std::string& path, int& error);
// True for the kinds no output may replace.
bool IsRefusedTarget(OutputTarget target);

// A file opened by the driver's buffered streams, or the errno of the
// failure.
struct OpenedFile {
  std::FILE* File = nullptr;
  int Error = 0;
};
// Creates `path` for writing as a new file: an existing name, a symbolic
// link among them, dangling or not, is never followed, emptied or replaced
// (the open fails with EEXIST). The file has the `permissions` bits (rwx
// for owner, group and others only) less what the umask takes away, from
// the moment it exists, so its bytes are never open to more users than
// that, not even where a folder's default ACL stands in for the umask.
OpenedFile CreateNewFile(const std::string& path, uint32_t permissions);
// Opens an existing regular file, through a link if need be, for reading
// ("rb") or for appending ("ab"). Anything else under the name (a pipe, a
// device, a directory) is refused with EINVAL at once, without waiting
// for a writer to open a pipe.
OpenedFile OpenRegularFile(const std::string& path, const char* mode);

// While it lives, every file the process creates gets at most the
// `permissions` bits (rwx for owner, group and others), besides what the
// umask takes away: for a file made by a call that takes no mode (fopen),
// so that it is private from the moment it exists when its source is. The
// umask is the process's: for programs of one thread only.
class CreationMaskNarrowed {
 public:
  explicit CreationMaskNarrowed(uint32_t permissions);
  ~CreationMaskNarrowed();
  CreationMaskNarrowed(const CreationMaskNarrowed&) = delete;
  CreationMaskNarrowed& operator=(const CreationMaskNarrowed&) = delete;

 private:
  uint32_t Previous;
};

// Removes a file (not a directory); 0 or the error number. A symbolic link
// is removed itself, never its target.
int RemovePath(const std::string& path);

// Installs the handlers of SIGINT, SIGTERM, SIGHUP and SIGPIPE: each removes
// every temporary output, including one a thread is creating at that very
// moment, then ends the process by the same signal; no thread creates one
// after that. SIGXFSZ is ignored, so that a write past the file size limit
// fails with EFBIG and is reported like a full disk. A signal ignored when
// the program started stays ignored. `slots` is the greatest number of
// temporary outputs open at one time; call once, before any thread starts.
void WatchForEndingSignals(int slots);

// An output being written: created as ".NAME.XXXXXX" beside the final path
// with O_EXCL|O_NOFOLLOW and its final permission bits (under the umask), so
// that it is never readable by more users than the finished file, and
// renamed over the final name by Commit. Destroyed or discarded before
// Commit, it is removed; a signal removes it too. Writes are buffered.
//
// The first failure of any step is kept and returned by Commit, so a
// failed write can never end as a file under the final name. A final path
// naming the null device is opened and written into instead, and kept.
class TemporaryOutput {
 public:
  TemporaryOutput() = default;
  ~TemporaryOutput() { Discard(); }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  // 0, or the error number of the failure: the folder cannot be written,
  // no signal slot is free (EMFILE), the run is ending by a signal (EINTR),
  // or the final path names a directory (EISDIR) or another kind of file no
  // output may replace (EEXIST); see LookAtOutputTarget.
  int Create(const std::string& finalPath, uint32_t mode);
  // The stream to write; valid between Create and Commit or Discard.
  std::FILE* Stream() const { return File; }
  // Keeps `error` as the output's failure unless one is kept already: for
  // a caller whose own writes to Stream() failed.
  void Fail(int error);
  // The first failure so far, or 0.
  int Error() const { return FirstError; }
  // Names another final path in the same folder, for an output whose name
  // is settled only once it is written; the temporary keeps its name. An
  // output into the null device stays there.
  void SetFinalPath(const std::string& finalPath) {
    if (!IntoDevice) FinalPath = finalPath;
  }
  // Sets the last-write time the finished file will carry. The buffered
  // bytes are written first, so their failure is kept for Commit.
  void SetModifiedTime(int64_t unixSeconds, int64_t nanoseconds);
  // Flushes, closes and renames the file into place. Unless `replace`, an
  // existing file of the final name is never replaced (EEXIST); a final
  // name that has become something no output may replace is refused even
  // so. Returns 0, or the first failure of the output's life; on failure
  // the temporary file is gone and nothing was put under the final name.
  // `written` receives the facts of the file as it was put in place.
  int Commit(bool replace, PathFacts& written);
  // Closes and removes the temporary file; nothing when there is none.
  void Discard();

 private:
  void Release();

  std::FILE* File = nullptr;
  std::string TemporaryPath;
  std::string FinalPath;
  int Slot = -1;
  int FirstError = 0;
  bool IntoDevice = false;
};

// ---- Removing an input ----

// What a program recorded of one input and what it made from it, for the
// decision whether the input may go (Vorn's -d, vornz's --rm).
struct RemovalRecord {
  std::optional<PathFacts> InputAtOpen;  // the input as it was opened
  // Each output, by the path it was put under, as it was closed there.
  std::vector<std::pair<std::string, FileIdentity>> Outputs;
  // Every output was written, closed and put in place, and (for an
  // archive) every member of it restored, in this run.
  bool Completed = false;
};

enum class RemovalVerdict {
  Remove,          // the input may be removed
  TakenByOutput,   // an output took the input's own name: it is gone already
  NotCompleted,    // something was not written or restored: keep it
  InputChanged,    // the name no longer means the file read, unchanged
  OutputMissing,   // an output's name no longer means the file written
  OutputDiscarded, // an output went into the null device: the data is nowhere
  OutputNotSynced, // an output's bytes could not be made to outlast a crash
};
struct RemovalDecision {
  RemovalVerdict Verdict = RemovalVerdict::NotCompleted;
  std::string Output;  // with OutputMissing and OutputNotSynced: that output's path
  int Error = 0;       // with OutputNotSynced: why
};
// Whether the input at `inputPath` may be removed now. Links are followed
// to judge the input, so an input named through a symbolic link is
// judged by the file that was read, and RemovePath then removes the link.
// Before it says Remove it flushes every output and the folder that names
// it to the disk: the input is often the only other copy, and a crash
// just after its removal must not leave an output the disk never got.
RemovalDecision DecideInputRemoval(const std::string& inputPath, const RemovalRecord& record);

}  // namespace vorn
