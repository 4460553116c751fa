// File search, times, attributes and deletion on POSIX systems: glob(3) for
// the patterns, stat(2) for what a search reports, utimensat(2) for what a
// restored file gets back.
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

FileChange SetLastWriteTime(std::FILE* file, int64_t unixSeconds) {
  if (std::fflush(file) != 0) return Failed(Status::ReadWriteError);
  struct timespec times[2] {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[1].tv_nsec = 0;
  if (::futimens(::fileno(file), times) != 0) return Failed(Status::ReadWriteError);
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
