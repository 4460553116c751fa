// Inputs, temporary outputs and the signals that end a run, on POSIX
// systems. The signal handler only unlinks paths copied beforehand into a
// fixed table, which is safe inside a handler; a slot's path is complete
// before the slot is marked in use, and the mark goes before the path does.
#include "platform/file_output.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>

#include "platform/interruption.h"

namespace vorn {

namespace {

struct SignalSlot {
  std::atomic<int> InUse{0};
  char Path[PATH_MAX];
};

SignalSlot* Slots = nullptr;
int SlotCount = 0;

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void RemoveOutputsAndEnd(int signal) {
  for (int at = 0; at < SlotCount; ++at) {
    if (Slots[at].InUse.load(std::memory_order_acquire) != 0) (void)::unlink(Slots[at].Path);
  }
  EndBySignal(signal);
}

int TakeSlot(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int at = 0; at < SlotCount; ++at) {
    int expected = 0;
    // 2 reserves the slot while its path is copied; the handler acts on 1.
    if (Slots[at].InUse.compare_exchange_strong(expected, 2, std::memory_order_acquire)) {
      std::memcpy(Slots[at].Path, path.c_str(), path.size() + 1);
      Slots[at].InUse.store(1, std::memory_order_release);
      return at;
    }
  }
  return -1;
}

void ReleaseSlot(int slot) {
  if (slot >= 0) Slots[slot].InUse.store(0, std::memory_order_release);
}

PathFacts FactsOf(const struct stat& info) {
  PathFacts facts;
  facts.Kind = S_ISREG(info.st_mode)   ? PathKind::Regular
               : S_ISDIR(info.st_mode) ? PathKind::Directory
               : S_ISLNK(info.st_mode) ? PathKind::SymbolicLink
                                       : PathKind::Other;
  facts.Mode = static_cast<uint32_t>(info.st_mode & 07777);
  facts.Size = static_cast<uint64_t>(info.st_size);
  facts.ModifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
  facts.ModifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
  facts.Device = static_cast<uint64_t>(info.st_dev);
  facts.Inode = static_cast<uint64_t>(info.st_ino);
  return facts;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

std::string BareNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Renames without replacing: renameat2 where the file system offers it,
// else a hard link and the removal of the old name, which fails the same
// way when the target exists.
int RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  (void)::unlink(from.c_str());
  return 0;
}

}  // namespace

std::optional<PathFacts> LookAtPath(const std::string& path, bool followLinks, int& error) {
  struct stat info {};
  if ((followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) {
    error = errno;
    return std::nullopt;
  }
  return FactsOf(info);
}

OpenedInput OpenInputFile(const std::string& path) {
  OpenedInput opened;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    opened.Error = errno;
    return opened;
  }
  struct stat info {};
  // A file of another kind has no errno of its own: the one there is stale.
  const bool examined = ::fstat(descriptor, &info) == 0;
  if (!examined || !S_ISREG(info.st_mode)) {
    opened.Error = examined ? 0 : errno;
    opened.NotRegular = examined;
    ::close(descriptor);
    return opened;
  }
  (void)::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  opened.Facts = FactsOf(info);
  opened.File = ::fdopen(descriptor, "rb");
  if (opened.File == nullptr) {
    opened.Error = errno;
    ::close(descriptor);
  }
  return opened;
}

std::optional<PathFacts> LookAtStream(std::FILE* stream) {
  struct stat info {};
  if (::fstat(::fileno(stream), &info) != 0) return std::nullopt;
  return FactsOf(info);
}

bool IsTerminalStream(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

int UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

int RemovePath(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

void WatchForEndingSignals(int slots) {
  if (Slots != nullptr) return;
  Slots = new SignalSlot[static_cast<size_t>(slots)];
  SlotCount = slots;
  HandleEndingSignals(EndingSignals, static_cast<int>(std::size(EndingSignals)), &RemoveOutputsAndEnd);
  (void)::signal(SIGXFSZ, SIG_IGN);
}

int TemporaryOutput::Create(const std::string& finalPath, uint32_t mode) {
  Discard();
  static thread_local std::minstd_rand random{std::random_device{}()};
  constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The name is cut so that the temporary one fits where the final one
    // does: a dot, the name, a dot and six letters must stay within NAME_MAX.
    constexpr size_t KeptNameBytes = NAME_MAX - 8;
    std::string path = FolderOf(finalPath) + "." + BareNameOf(finalPath).substr(0, KeptNameBytes) + ".";
    for (int letter = 0; letter < 6; ++letter) path += Letters[random() % (sizeof Letters - 1)];
    // The slot is taken first, so that no moment passes in which the file
    // exists and a signal would leave it behind.
    const int slot = TakeSlot(path);
    if (slot < 0) return path.size() >= PATH_MAX ? ENAMETOOLONG : EMFILE;
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode & 0777));
    if (descriptor < 0) {
      const int error = errno;
      ReleaseSlot(slot);
      if (error == EEXIST) continue;
      return error;
    }
    File = ::fdopen(descriptor, "wb");
    if (File == nullptr) {
      const int error = errno;
      ::close(descriptor);
      (void)::unlink(path.c_str());
      ReleaseSlot(slot);
      return error;
    }
    std::setvbuf(File, nullptr, _IOFBF, 1 << 16);
    TemporaryPath = std::move(path);
    FinalPath = finalPath;
    Slot = slot;
    return 0;
  }
  return EEXIST;
}

void TemporaryOutput::SetModifiedTime(int64_t unixSeconds, int64_t nanoseconds) {
  if (File == nullptr) return;
  if (std::fflush(File) != 0) return;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[1].tv_nsec = static_cast<long>(nanoseconds);
  (void)::futimens(::fileno(File), times);
}

int TemporaryOutput::Commit(bool replace, PathFacts& written) {
  if (File == nullptr) return EBADF;
  int error = std::fflush(File) == 0 ? 0 : errno;
  struct stat info {};
  if (error == 0 && ::fstat(::fileno(File), &info) != 0) error = errno;
  // The last bytes may fail only when the file is closed (a full disk on a
  // network file system), so the close counts as a write.
  std::FILE* file = File;
  File = nullptr;
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (error == 0) {
    error = replace ? (::rename(TemporaryPath.c_str(), FinalPath.c_str()) == 0 ? 0 : errno)
                    : RenameWithoutReplacing(TemporaryPath, FinalPath);
  }
  if (error != 0) (void)::unlink(TemporaryPath.c_str());
  ReleaseSlot(Slot);
  Slot = -1;
  TemporaryPath.clear();
  if (error == 0) written = FactsOf(info);
  return error;
}

void TemporaryOutput::Discard() {
  if (File != nullptr) {
    std::fclose(File);
    File = nullptr;
  }
  if (!TemporaryPath.empty()) (void)::unlink(TemporaryPath.c_str());
  TemporaryPath.clear();
  ReleaseSlot(Slot);
  Slot = -1;
}

}  // namespace vorn
