// What a signal that ends the run (Ctrl-C, kill, a closed terminal or pipe,
// a file size limit) must not leave behind. An archive ending in half a
// member would hide every member appended after it, since restoring stops
// at the damage; a file half restored looks like a whole one. While a guard
// is held, such a signal first undoes the unfinished write, puts back the
// terminal's mode if a key was being read, and then ends the process as it
// would have ended without the handler.
#pragma once

#include <cstdint>
#include <string>

struct termios;

namespace vorn {

// Installs the handlers, once per process. A signal that was ignored when
// the program started (nohup, a test harness) stays ignored.
void WatchForInterruption();

// One guard at a time; each call replaces the one held.
//  - The archive open for writing at `descriptor` is cut back to `length`
//    bytes, or removed by `path` when it had none before this member.
void GuardArchiveEnd(int descriptor, uint64_t length, const std::string& path);
//  - The file at `path` is removed.
void GuardPartialFile(const std::string& path);
void DropGuard();

// For the key reader: the mode to put back on the terminal at `descriptor`
// while it is switched; a negative descriptor clears it.
void GuardTerminalMode(int descriptor, const ::termios* mode);

// What every handler of ending signals shares (this one and vornz's).
// Installs `handler` for each of `count` signals at `signals` that was not
// ignored when the program started, with all of them blocked while it runs.
void HandleEndingSignals(const int* signals, int count, void (*handler)(int));
// The last step of such a handler: the process ends by `signal`, as it
// would have ended without the handler.
void EndBySignal(int signal);

}  // namespace vorn
