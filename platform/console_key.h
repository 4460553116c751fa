// One key press from the terminal itself, for the overwrite question: read
// from /dev/tty rather than standard input (which may be redirected),
// without echo and without waiting for Enter.
#pragma once

namespace vorn {

// Returned when there is no terminal to read from, or it has closed.
constexpr int NoConsoleKey = -1;

// Waits for one key and returns its character code (0..255). A key that
// sends an Esc sequence (cursor and function keys, Alt combinations) is
// swallowed whole and the wait goes on, so 27 comes back only for a lone
// Esc. The terminal's mode is restored before returning on every path.
int ReadConsoleKey();

}  // namespace vorn
