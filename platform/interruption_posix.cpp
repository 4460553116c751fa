// The handler does only what is safe inside a signal handler: ftruncate,
// unlink and tcsetattr on data set up beforehand. The guard's kind is
// written last when a guard is set and first when it is dropped, so the
// handler never sees half a guard.
#include "platform/interruption.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

namespace vorn {

namespace {

enum GuardKind : int { NoGuard, ArchiveGuard, FileGuard };

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

volatile sig_atomic_t Guard = NoGuard;
int ArchiveDescriptor = -1;
off_t ArchiveLength = 0;
char GuardedPath[PATH_MAX];

volatile sig_atomic_t TerminalDescriptor = -1;
struct termios TerminalMode;

void SetGuard(GuardKind kind) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  Guard = kind;
}

// A path too long to copy could not have been opened in the first place.
bool KeepPath(const std::string& path) {
  if (path.size() >= sizeof GuardedPath) return false;
  std::memcpy(GuardedPath, path.c_str(), path.size() + 1);
  return true;
}

extern "C" void OnEndingSignal(int signal) {
  const int savedErrno = errno;
  if (Guard == ArchiveGuard) {
    if (ArchiveLength > 0) {
      (void)::ftruncate(ArchiveDescriptor, ArchiveLength);
    } else {
      (void)::unlink(GuardedPath);
    }
  } else if (Guard == FileGuard) {
    (void)::unlink(GuardedPath);
  }
  Guard = NoGuard;
  if (TerminalDescriptor >= 0) (void)::tcsetattr(TerminalDescriptor, TCSANOW, &TerminalMode);
  EndBySignal(signal);
  errno = savedErrno;
}

}  // namespace

void HandleEndingSignals(const int* signals, int count, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int at = 0; at < count; ++at) sigaddset(&action.sa_mask, signals[at]);
  for (int at = 0; at < count; ++at) {
    struct sigaction present {};
    if (::sigaction(signals[at], nullptr, &present) != 0 || present.sa_handler == SIG_IGN) continue;
    (void)::sigaction(signals[at], &action, nullptr);
  }
}

void EndBySignal(int signal) {
  // Blocked while the handler runs, the signal raised again is delivered
  // with its default action as soon as the handler returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  (void)::sigaction(signal, &fallback, nullptr);
  (void)::raise(signal);
}

void WatchForInterruption() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  HandleEndingSignals(EndingSignals, static_cast<int>(std::size(EndingSignals)), &OnEndingSignal);
}

void DropGuard() {
  Guard = NoGuard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void GuardArchiveEnd(int descriptor, uint64_t length, const std::string& path) {
  DropGuard();
  if (!KeepPath(path)) return;
  ArchiveDescriptor = descriptor;
  ArchiveLength = static_cast<off_t>(length);
  SetGuard(ArchiveGuard);
}

void GuardPartialFile(const std::string& path) {
  DropGuard();
  if (KeepPath(path)) SetGuard(FileGuard);
}

void GuardTerminalMode(int descriptor, const ::termios* mode) {
  TerminalDescriptor = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (descriptor < 0 || mode == nullptr) return;
  TerminalMode = *mode;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  TerminalDescriptor = descriptor;
}

}  // namespace vorn
