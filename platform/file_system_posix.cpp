// File search, times, attributes and deletion on POSIX systems: glob(3) for
// the patterns, stat(2) for what a search reports and for telling whether a
// file changed, open(2) with O_EXCL for every new file, utimensat(2) for
// what a restored file gets back.
#include "platform/file_system.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace vorn {

namespace {

std::string BareName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The search reports what the file behind a name is, so a link to a file is
// compressed as that file and a link to a directory is passed over. A
// pattern's matches are only files and directories: opening a named pipe
// would wait for a writer for ever, and a device may never end.
std::optional<FoundFile> Examine(const std::string& path, bool matchedByPattern) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (matchedByPattern && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return std::nullopt;
  FoundFile found;
  found.Path = path;
  found.Name = BareName(path);
  if (S_ISDIR(info.st_mode)) {
    found.Attributes = FileDirectory;
  } else {
    found.Attributes = FileArchive | ((info.st_mode & S_IWUSR) == 0 ? FileReadOnly : 0);
  }
  found.LastWriteTime = static_cast<int64_t>(info.st_mtim.tv_sec);
  return found;
}

constexpr mode_t PermissionBits = 0777;

FileState StateOf(const struct stat& info) {
  FileState state;
  state.Identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  state.Size = static_cast<uint64_t>(info.st_size);
  state.ModifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  state.Permissions = static_cast<uint32_t>(info.st_mode & PermissionBits);
  return state;
}

// Hands a descriptor to a buffered stream; on failure the descriptor goes.
OpenedFile StreamOver(int descriptor, const char* mode) {
  OpenedFile opened;
  opened.File = ::fdopen(descriptor, mode);
  if (opened.File == nullptr) {
    opened.Error = errno;
    ::close(descriptor);
  }
  return opened;
}

struct GlobGuard {
  glob_t Result{};
  ~GlobGuard() { ::globfree(&Result); }
};

// The failure of the call that just returned, as `status` with its errno.
FileChange Failed(Status status) { return {status, errno}; }

}  // namespace

std::vector<FoundFile> FindFiles(const std::string& pattern) {
  std::vector<FoundFile> found;
  struct stat info {};
  // A name that exists is taken as it is, so that "a[1].txt" means that
  // file even though its brackets would make a pattern.
  if (::stat(pattern.c_str(), &info) == 0) {
    if (auto entry = Examine(pattern, false)) found.push_back(std::move(*entry));
    return found;
  }
  GlobGuard search;
  if (::glob(pattern.c_str(), 0, nullptr, &search.Result) != 0) return found;
  for (size_t i = 0; i < search.Result.gl_pathc; ++i) {
    if (auto entry = Examine(search.Result.gl_pathv[i], true)) found.push_back(std::move(*entry));
  }
  return found;
}

bool PathExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::optional<FileIdentity> IdentifyFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool IsUnchanged(const FileState& earlier, const FileState& later) {
  return earlier.Identity == later.Identity && earlier.Size == later.Size && earlier.ModifiedNs == later.ModifiedNs;
}

std::optional<FileState> StateOfFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return StateOf(info);
}

std::optional<FileState> StateOfOpenFile(std::FILE* file) {
  struct stat info {};
  if (file == nullptr || ::fstat(::fileno(file), &info) != 0) return std::nullopt;
  return StateOf(info);
}

OpenedFile CreateNewFile(const std::string& path, uint32_t permissions) {
  const mode_t wanted = static_cast<mode_t>(permissions) & PermissionBits;
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, wanted);
  if (descriptor < 0) return {nullptr, errno};
  // The kernel takes the umask off, except where a default ACL of the
  // folder stands in for it; the umask is honoured exactly all the same
  // (the process has one thread, so reading it by setting it is safe).
  const mode_t umaskBits = ::umask(0);
  ::umask(umaskBits);
  struct stat info {};
  const mode_t allowed = wanted & ~umaskBits;
  if (::fstat(descriptor, &info) == 0 && (info.st_mode & PermissionBits & ~allowed) != 0) {
    (void)::fchmod(descriptor, allowed);
  }
  return StreamOver(descriptor, "wb");
}

OpenedFile OpenRegularFile(const std::string& path, const char* mode) {
  const bool appending = mode[0] == 'a';
  // Without O_NONBLOCK, opening a pipe would wait for a writer for ever;
  // the flag is dropped again once the file is known to be regular.
  const int flags = (appending ? O_WRONLY | O_APPEND : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int descriptor = ::open(path.c_str(), flags);
  if (descriptor < 0) return {nullptr, errno};
  struct stat info {};
  const bool examined = ::fstat(descriptor, &info) == 0;
  if (!examined || !S_ISREG(info.st_mode)) {
    const int error = examined ? EINVAL : errno;
    ::close(descriptor);
    return {nullptr, error};
  }
  (void)::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  return StreamOver(descriptor, mode);
}

std::string CurrentDirectoryName() {
  std::unique_ptr<char, void (*)(void*)> path(::getcwd(nullptr, 0), std::free);
  if (!path) return {};
  return BareName(path.get());
}

FileChange SetLastWriteTime(const std::string& path, int64_t unixSeconds) {
  struct timespec times[2] {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return Failed(Status::ReadWriteError);
  return {};
}

FileChange RemoveFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Failed(Status::CannotOpen);
  // unlink(2) needs only the directory's permission; the write bit is
  // given first all the same, and taken back if the file stays.
  const bool madeWritable = S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0 &&
                            ::chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0;
  if (::unlink(path.c_str()) == 0) return {};
  const FileChange failure = Failed(Status::ReadWriteError);
  if (madeWritable) (void)::chmod(path.c_str(), info.st_mode & 07777);
  return failure;
}

FileChange TruncateFile(const std::string& path, uint64_t bytes) {
  if (::truncate(path.c_str(), static_cast<off_t>(bytes)) != 0) return Failed(Status::ReadWriteError);
  return {};
}

}  // namespace vorn
