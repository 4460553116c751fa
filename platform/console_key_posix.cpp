// One key press from /dev/tty. The terminal is switched to non-canonical
// mode without echo inside a guard that puts the old mode back on every
// path; Esc sequences are recognised by their shape and by timing: the
// bytes of a cursor key arrive together, a lone Esc has nothing behind it.
#include "platform/console_key.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/interruption.h"

namespace vorn {

namespace {

// How long the rest of an Esc sequence may take to arrive. Terminals send
// a key's bytes in one write; a person typing Esc and then '[' takes far
// longer than this.
constexpr int EscapeSequenceWaitMs = 50;

class RawTerminal {
 public:
  RawTerminal() {
    Descriptor = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Descriptor < 0) return;
    if (::tcgetattr(Descriptor, &Saved) != 0) {
      ::close(Descriptor);
      Descriptor = -1;
      return;
    }
    struct termios raw = Saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_iflag &= static_cast<tcflag_t>(~ICRNL);  // CR stays CR; LF counts as Enter too
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // A signal that ends the run while the key is awaited (Ctrl-C among
    // them: signals stay on) must not leave the terminal without echo.
    GuardTerminalMode(Descriptor, &Saved);
    Restore = ::tcsetattr(Descriptor, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (Descriptor < 0) return;
    if (Restore) (void)::tcsetattr(Descriptor, TCSANOW, &Saved);
    GuardTerminalMode(-1, nullptr);
    ::close(Descriptor);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool IsOpen() const { return Descriptor >= 0; }

  // The next byte, waiting at most `timeoutMs` (negative: for ever); -1 on
  // timeout, end of input or error.
  int NextByte(int timeoutMs) {
    for (;;) {
      struct pollfd ready {Descriptor, POLLIN, 0};
      const int polled = ::poll(&ready, 1, timeoutMs);
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return -1;
      unsigned char byte = 0;
      const ssize_t got = ::read(Descriptor, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      return got == 1 ? byte : -1;
    }
  }

 private:
  int Descriptor = -1;
  bool Restore = false;
  struct termios Saved {};
};

// Consumes the rest of a sequence that began with Esc: CSI (Esc '[' then
// parameter and intermediate bytes up to one final byte in 0x40..0x7E), SS3
// (Esc 'O' and one byte), or Esc and one other byte (Alt+key).
void SkipEscapeSequence(RawTerminal& terminal, int second) {
  if (second == 'O') {
    (void)terminal.NextByte(EscapeSequenceWaitMs);
    return;
  }
  if (second != '[') return;
  for (;;) {
    const int next = terminal.NextByte(EscapeSequenceWaitMs);
    if (next < 0 || (next >= 0x40 && next <= 0x7E)) return;
  }
}

}  // namespace

int ReadConsoleKey() {
  RawTerminal terminal;
  if (!terminal.IsOpen()) return NoConsoleKey;
  for (;;) {
    const int key = terminal.NextByte(-1);
    if (key != 27) return key < 0 ? NoConsoleKey : key;
    const int second = terminal.NextByte(EscapeSequenceWaitMs);
    if (second < 0) return 27;
    SkipEscapeSequence(terminal, second);
  }
}

}  // namespace vorn
