// The file-safety rules on Linux. statx(2) gives the birth time that makes
// a file's identity; open(2) with O_EXCL|O_NOFOLLOW makes every new file;
// renameat2(2) with RENAME_NOREPLACE puts a temporary output in place
// without replacing what may have appeared under the final name meanwhile.
//
// The signal handler and the threads meet in a fixed table of slots, one
// per temporary output, each a state and a path copied beforehand, so that
// the handler does nothing but atomic loads and stores, sched_yield and
// unlink. A thread creates its file with the ending signals blocked, and
// between its slot's reservation and the open it announces the creation
// and reads whether the run is ending; the handler announces the end and
// then waits for every creation under way. Sequentially consistent on both
// sides, either the thread sees the end and creates nothing, or the
// handler sees the creation, waits for its open to return and removes the
// file: no moment is left in which a file exists that no one will remove.
#include "platform/file_safety.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>

#include "platform/interruption.h"

namespace vorn {

namespace {

// ---- What a file is ----

bool HasBirthTime(const struct statx& info) { return (info.stx_mask & STATX_BTIME) != 0; }

PathKind KindOf(uint16_t mode) {
  return S_ISREG(mode) ? PathKind::Regular : S_ISDIR(mode) ? PathKind::Directory
                                         : S_ISLNK(mode) ? PathKind::SymbolicLink
                                                         : PathKind::Other;
}

bool IsNullDeviceNumber(const struct statx& info) {
  // /dev/null is character device 1:3 on every Linux system; comparing the
  // number instead of the path also covers a copy of the node elsewhere.
  return S_ISCHR(info.stx_mode) && info.stx_rdev_major == 1 && info.stx_rdev_minor == 3;
}

PathFacts FactsOf(const struct statx& info) {
  PathFacts facts;
  facts.Kind = KindOf(info.stx_mode);
  facts.Mode = static_cast<uint32_t>(info.stx_mode & 07777);
  facts.Size = static_cast<uint64_t>(info.stx_size);
  facts.ModifiedSeconds = static_cast<int64_t>(info.stx_mtime.tv_sec);
  facts.ModifiedNanoseconds = static_cast<int64_t>(info.stx_mtime.tv_nsec);
  facts.Device = static_cast<uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
  facts.Inode = static_cast<uint64_t>(info.stx_ino);
  const struct statx_timestamp& born = HasBirthTime(info) ? info.stx_btime : info.stx_ctime;
  facts.BornSeconds = static_cast<int64_t>(born.tv_sec);
  facts.BornNanoseconds = static_cast<int64_t>(born.tv_nsec);
  facts.IsNullDevice = IsNullDeviceNumber(info);
  return facts;
}

constexpr unsigned FactsWanted = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;

int StatPath(const std::string& path, bool followLinks, struct statx& info) {
  const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
  return ::statx(AT_FDCWD, path.c_str(), flags, FactsWanted, &info) == 0 ? 0 : errno;
}

int StatDescriptor(int descriptor, struct statx& info) {
  return ::statx(descriptor, "", AT_EMPTY_PATH, FactsWanted, &info) == 0 ? 0 : errno;
}

// ---- Paths ----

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

// The errno by which a temporary output refuses a final path of a kind no
// output may replace.
int RefusalError(OutputTarget target) { return target == OutputTarget::Directory ? EISDIR : EEXIST; }

// ---- The slots the signal handler shares with the threads ----

enum SlotState : int { SlotFree, SlotReserved, SlotCreating, SlotOpen };

struct SignalSlot {
  std::atomic<int> State{SlotFree};
  char Path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

SignalSlot* Slots = nullptr;
int SlotCount = 0;
std::atomic<int> Ending{0};

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void RemoveOutputsAndEnd(int signal) {
  const int savedErrno = errno;
  Ending.store(1, std::memory_order_seq_cst);
  for (int at = 0; at < SlotCount; ++at) {
    for (;;) {
      const int state = Slots[at].State.load(std::memory_order_seq_cst);
      // A thread between its reservation and the end of its open: it
      // cannot be this one (it has the signals blocked), and it either
      // gives the slot back or has its file open within a system call.
      if (state == SlotReserved || state == SlotCreating) {
        (void)::sched_yield();
        continue;
      }
      if (state == SlotOpen) (void)::unlink(Slots[at].Path);
      break;
    }
  }
  EndBySignal(signal);
  errno = savedErrno;
}

// Blocks the ending signals on this thread while it lives, so that the
// handler never runs on a thread in the middle of taking a slot.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : EndingSignals) sigaddset(&blocked, signal);
    (void)::pthread_sigmask(SIG_BLOCK, &blocked, &Previous);
  }
  ~EndingSignalsBlocked() { (void)::pthread_sigmask(SIG_SETMASK, &Previous, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t Previous;
};

// A slot for `path` in the Creating state, or -1 with the reason: no slot
// free (EMFILE), or the run ending (EINTR). Called with the signals blocked.
// Without the handler there is nothing to agree with, and no slot is
// needed (NoSlot).
constexpr int NoSlot = -2;
int TakeSlot(const std::string& path, int& error) {
  if (Slots == nullptr) return NoSlot;
  for (int at = 0; at < SlotCount; ++at) {
    int expected = SlotFree;
    if (!Slots[at].State.compare_exchange_strong(expected, SlotReserved, std::memory_order_seq_cst)) continue;
    // Once the run ends, no path is copied: the handler may be reading the
    // one this slot held a moment ago.
    if (Ending.load(std::memory_order_seq_cst) != 0) {
      Slots[at].State.store(SlotFree, std::memory_order_seq_cst);
      error = EINTR;
      return -1;
    }
    std::memcpy(Slots[at].Path, path.c_str(), path.size() + 1);
    Slots[at].State.store(SlotCreating, std::memory_order_seq_cst);
    if (Ending.load(std::memory_order_seq_cst) != 0) {
      Slots[at].State.store(SlotFree, std::memory_order_seq_cst);
      error = EINTR;
      return -1;
    }
    return at;
  }
  error = EMFILE;
  return -1;
}

void SetSlot(int slot, SlotState state) {
  if (slot >= 0) Slots[slot].State.store(state, std::memory_order_seq_cst);
}

}  // namespace

// ---- What a path holds ----

std::optional<PathFacts> LookAtPath(const std::string& path, bool followLinks, int& error) {
  struct statx info {};
  error = StatPath(path, followLinks, info);
  if (error != 0) return std::nullopt;
  return FactsOf(info);
}

std::optional<PathFacts> LookAtPath(const std::string& path) {
  int error = 0;
  return LookAtPath(path, true, error);
}

std::optional<FileIdentity> IdentifyFile(const std::string& path) {
  const std::optional<PathFacts> facts = LookAtPath(path);
  if (!facts) return std::nullopt;
  return facts->Identity();
}

bool PathExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::optional<PathFacts> LookAtStream(std::FILE* stream) {
  struct statx info {};
  if (stream == nullptr || StatDescriptor(::fileno(stream), info) != 0) return std::nullopt;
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

bool EnsureStandardDescriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one, since those below it
    // are open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != descriptor) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

// ---- Inputs ----

OpenedInput OpenInputFile(const std::string& path) {
  OpenedInput opened;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    opened.Error = errno;
    return opened;
  }
  struct statx info {};
  // A file of another kind has no errno of its own: the one there is stale.
  const int examined = StatDescriptor(descriptor, info);
  if (examined != 0 || !S_ISREG(info.stx_mode)) {
    opened.Error = examined;
    opened.NotRegular = examined == 0;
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

int ReadAtOffset(std::FILE* stream, uint64_t offset, uint8_t* buffer, size_t size, size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t read = ::pread(::fileno(stream), buffer + got, size - got, static_cast<off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return errno;
    if (read == 0) break;
    got += static_cast<size_t>(read);
  }
  return 0;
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
  std::FILE* file = ::fdopen(descriptor, mode);
  if (file == nullptr) {
    const int error = errno;
    ::close(descriptor);
    return {nullptr, error};
  }
  return {file, 0};
}

// ---- Outputs ----

OutputTarget LookAtOutputTarget(const std::string& path, int& error) {
  struct statx info {};
  error = StatPath(path, false, info);
  if (error == ENOENT) {
    error = 0;
    return OutputTarget::Nothing;
  }
  if (error != 0) return OutputTarget::Unknown;
  if (S_ISLNK(info.stx_mode)) {
    // A link to the null device is written through like the device; any
    // other link is replaced itself, never followed.
    struct statx target {};
    return StatPath(path, true, target) == 0 && IsNullDeviceNumber(target) ? OutputTarget::NullDevice
                                                                           : OutputTarget::SymbolicLink;
  }
  if (S_ISREG(info.stx_mode)) return OutputTarget::RegularFile;
  if (IsNullDeviceNumber(info)) return OutputTarget::NullDevice;
  if (S_ISDIR(info.stx_mode)) return OutputTarget::Directory;
  if (S_ISFIFO(info.stx_mode)) return OutputTarget::Pipe;
  if (S_ISSOCK(info.stx_mode)) return OutputTarget::Socket;
  return OutputTarget::Device;
}

bool IsRefusedTarget(OutputTarget target) {
  switch (target) {
    case OutputTarget::Directory:
    case OutputTarget::Device:
    case OutputTarget::Pipe:
    case OutputTarget::Socket:
      return true;
    case OutputTarget::Nothing:
    case OutputTarget::RegularFile:
    case OutputTarget::SymbolicLink:
    case OutputTarget::NullDevice:
    case OutputTarget::Unknown:
      break;
  }
  return false;
}

OpenedFile CreateNewFile(const std::string& path, uint32_t permissions) {
  constexpr mode_t PermissionBits = 0777;
  const mode_t wanted = static_cast<mode_t>(permissions) & PermissionBits;
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, wanted);
  if (descriptor < 0) return {nullptr, errno};
  // The kernel takes the umask off, except where a default ACL of the
  // folder stands in for it; the umask is honoured exactly all the same
  // (the callers have one thread, so reading it by setting it is safe).
  const mode_t umaskBits = ::umask(0);
  ::umask(umaskBits);
  struct stat info {};
  const mode_t allowed = wanted & ~umaskBits;
  if (::fstat(descriptor, &info) == 0 && (info.st_mode & PermissionBits & ~allowed) != 0) {
    (void)::fchmod(descriptor, allowed);
  }
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(descriptor);
    (void)::unlink(path.c_str());
    return {nullptr, error};
  }
  return {file, 0};
}

CreationMaskNarrowed::CreationMaskNarrowed(uint32_t permissions)
    : Previous(static_cast<uint32_t>(::umask(0))) {
  ::umask(static_cast<mode_t>(Previous | (~permissions & 0777)));
}

CreationMaskNarrowed::~CreationMaskNarrowed() { ::umask(static_cast<mode_t>(Previous)); }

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
  FirstError = 0;
  int error = 0;
  const OutputTarget target = LookAtOutputTarget(finalPath, error);
  if (IsRefusedTarget(target)) return RefusalError(target);
  if (target == OutputTarget::NullDevice) {
    // Written into as it is: a temporary file renamed over it would put a
    // regular file in the device's place.
    const int descriptor = ::open(finalPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return errno;
    File = ::fdopen(descriptor, "wb");
    if (File == nullptr) {
      error = errno;
      ::close(descriptor);
      return error;
    }
    FinalPath = finalPath;
    IntoDevice = true;
    return 0;
  }
  if (finalPath.size() + 8 >= PATH_MAX) return ENAMETOOLONG;
  static thread_local std::minstd_rand random{std::random_device{}()};
  constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The name is cut so that the temporary one fits where the final one
    // does: a dot, the name, a dot and six letters must stay within NAME_MAX.
    constexpr size_t KeptNameBytes = NAME_MAX - 8;
    std::string path = FolderOf(finalPath) + "." + BareNameOf(finalPath).substr(0, KeptNameBytes) + ".";
    for (int letter = 0; letter < 6; ++letter) path += Letters[random() % (sizeof Letters - 1)];
    int descriptor = -1;
    int slot = -1;
    {
      const EndingSignalsBlocked blocked;
      // The slot is announced first, so that no moment passes in which the
      // file exists and a signal would leave it behind.
      slot = TakeSlot(path, error);
      if (slot == -1) return error;
      descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(mode & 0777));
      error = errno;
      SetSlot(slot, descriptor < 0 ? SlotFree : SlotOpen);
    }
    if (descriptor < 0) {
      if (error == EEXIST) continue;
      return error;
    }
    File = ::fdopen(descriptor, "wb");
    if (File == nullptr) {
      error = errno;
      ::close(descriptor);
      (void)::unlink(path.c_str());
      SetSlot(slot, SlotFree);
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

void TemporaryOutput::Fail(int error) {
  if (FirstError == 0) FirstError = error != 0 ? error : EIO;
}

void TemporaryOutput::SetModifiedTime(int64_t unixSeconds, int64_t nanoseconds) {
  if (File == nullptr || IntoDevice) return;
  // The time must follow the last write, so the buffer goes first; a
  // failure here is the first write to fail and must not be lost.
  if (std::fflush(File) != 0) {
    Fail(errno);
    return;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[1].tv_nsec = static_cast<long>(nanoseconds);
  // A file system that keeps no such time still gets the file's bytes.
  (void)::futimens(::fileno(File), times);
}

int TemporaryOutput::Commit(bool replace, PathFacts& written) {
  if (File == nullptr) {
    Discard();
    return FirstError != 0 ? FirstError : EBADF;
  }
  if (std::fflush(File) != 0) Fail(errno);
  // A write that failed earlier may leave nothing for the flush to fail on.
  if (std::ferror(File) != 0) Fail(EIO);
  struct statx info {};
  if (FirstError == 0) {
    if (const int error = StatDescriptor(::fileno(File), info); error != 0) Fail(error);
  }
  // The last bytes may fail only when the file is closed (a full disk on a
  // network file system), so the close counts as a write.
  std::FILE* file = File;
  File = nullptr;
  if (std::fclose(file) != 0) Fail(errno);
  if (FirstError == 0 && !IntoDevice) {
    int error = 0;
    const OutputTarget target = LookAtOutputTarget(FinalPath, error);
    if (IsRefusedTarget(target)) {
      Fail(RefusalError(target));
    } else if (replace) {
      if (::rename(TemporaryPath.c_str(), FinalPath.c_str()) != 0) Fail(errno);
    } else if (const int refused = RenameWithoutReplacing(TemporaryPath, FinalPath); refused != 0) {
      Fail(refused);
    }
  }
  const int outcome = FirstError;
  if (outcome == 0) {
    written = FactsOf(info);
    // Where the change time stands in for the birth time, the rename has
    // just moved it: the identity is the one the file has in place, while
    // the inode is still the one written.
    struct statx there {};
    if (!IntoDevice && !HasBirthTime(info) && StatPath(FinalPath, false, there) == 0 &&
        there.stx_ino == info.stx_ino && there.stx_dev_major == info.stx_dev_major &&
        there.stx_dev_minor == info.stx_dev_minor) {
      written = FactsOf(there);
    }
    TemporaryPath.clear();
  }
  Discard();
  FirstError = outcome;
  return outcome;
}

void TemporaryOutput::Discard() {
  if (File != nullptr) {
    std::fclose(File);
    File = nullptr;
  }
  if (!TemporaryPath.empty()) (void)::unlink(TemporaryPath.c_str());
  TemporaryPath.clear();
  Release();
}

void TemporaryOutput::Release() {
  // The slot goes only after the file is renamed or removed: a signal
  // before that still finds it.
  SetSlot(Slot, SlotFree);
  Slot = -1;
  IntoDevice = false;
}

// ---- Removing an input ----

namespace {

// A file system that cannot flush a file (EINVAL, ENOTSUP) keeps nothing
// that a flush would save either: that is no failure.
bool IsRealSyncFailure(int error) { return error != EINVAL && error != ENOTSUP && error != EROFS; }

// Flushes the file that `path` names, if it is still `identity`, and then
// the folder whose entry names it, so that the rename survives too.
int SyncWrittenFile(const std::string& path, const FileIdentity& identity) {
  const int file = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (file < 0) return errno;
  int error = 0;
  struct statx info {};
  if (const int failed = StatDescriptor(file, info); failed != 0) {
    error = failed;
  } else if (FactsOf(info).Identity() != identity) {
    error = ENOENT;
  } else if (::fsync(file) != 0 && IsRealSyncFailure(errno)) {
    error = errno;
  }
  ::close(file);
  if (error != 0) return error;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return errno;
  if (::fsync(directory) != 0 && IsRealSyncFailure(errno)) error = errno;
  ::close(directory);
  return error;
}

}  // namespace

RemovalDecision DecideInputRemoval(const std::string& inputPath, const RemovalRecord& record) {
  if (!record.Completed) return {RemovalVerdict::NotCompleted, {}};
  const std::optional<PathFacts> now = LookAtPath(inputPath);
  for (const auto& [path, identity] : record.Outputs) {
    // A restored member that took the archive's own name replaced it: the
    // input is gone already, and the new file stays.
    if (now && now->Identity() == identity) return {RemovalVerdict::TakenByOutput, {}};
  }
  if (!record.InputAtOpen || !now || !now->IsUnchangedFile(*record.InputAtOpen)) {
    return {RemovalVerdict::InputChanged, {}};
  }
  for (const auto& [path, identity] : record.Outputs) {
    int error = 0;
    const std::optional<PathFacts> there = LookAtPath(path, false, error);
    if (!there || there->Identity() != identity) return {RemovalVerdict::OutputMissing, path};
    if (there->IsNullDevice) return {RemovalVerdict::OutputDiscarded, path};
  }
  for (const auto& [path, identity] : record.Outputs) {
    if (const int error = SyncWrittenFile(path, identity); error != 0) {
      return {RemovalVerdict::OutputNotSynced, path, error};
    }
  }
  return {RemovalVerdict::Remove, {}};
}

}  // namespace vorn
