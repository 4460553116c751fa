// Running the built programs (Vorn, Vornlearn, vornz) for the program tests:
// in a folder of the test's own, in a session without a controlling
// terminal (so the overwrite question is answered N) or on a
// pseudo-terminal whose keys the test types, with standard output and
// standard error kept apart; and shell command lines over them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace vorn::test {

struct ProcessResult {
  int ExitStatus = -1;  // 0..255, or 1000 + the signal that ended it
  std::string Output;   // standard output, byte for byte
  std::string Errors;   // standard error, which Vorn never writes
  // On a pseudo-terminal: the terminal echoes and waits for whole lines
  // again once the program has ended.
  bool TerminalRestored = false;
};

struct RunOptions {
  // A limit on the size of files the process writes (RLIMIT_FSIZE), so a
  // write fails with EFBIG as it would on a full disk; negative: none.
  long long FileSizeLimit = -1;
  // With FileSizeLimit: the write past it raises SIGXFSZ, as it does for a
  // shell's `ulimit -f`, instead of failing.
  bool FileSizeSignal = false;
  // A limit on the process's address space (RLIMIT_AS), so that a large
  // model block cannot be had; negative: none.
  long long AddressSpaceLimit = -1;
  // A limit on the descriptors the process may hold (RLIMIT_NOFILE), so
  // that an open fails with EMFILE; negative: none.
  long long OpenFileLimit = -1;
  // The built program to run, or the absolute path of another.
  std::string Program = "Vorn";
  // The folder is removed once the program stands in it, so that nothing
  // can be created there, even by root, for whom permission bits mean
  // nothing.
  bool RemoveDirectory = false;
  // The umask the program starts with; negative: the test's own.
  int Umask = -1;
  // Variables added to the program's environment, as "NAME=value".
  std::vector<std::string> Environment;
  // The file standard input reads; empty: /dev/null.
  std::string StandardInput;
  // Bytes standard input reads through a pipe instead (which cannot be
  // read twice); at most 64 KB, the pipe's room.
  std::string StandardInputBytes;
};

// Runs Vorn (or options.Program) with `arguments` in `directory`, in a new
// session, with standard input from /dev/null (or options.StandardInput). A
// run is killed after 60 seconds.
ProcessResult RunVorn(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                      const RunOptions& options = {});

// Runs Vorn like RunVorn and sends it `signal` as soon as `due` holds
// (asked every millisecond); without it, if the run ends first.
ProcessResult RunVornAndSignal(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                               const std::function<bool()>& due, int signal, const RunOptions& options = {});

// Runs Vorn like RunVorn while `alongside` runs in the test's own process,
// given the program's process id (feeding a named pipe, changing files
// under the running program); the run is waited for once `alongside` has
// returned.
ProcessResult RunVornAlongside(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                               const RunOptions& options, const std::function<void(int)>& alongside);

// Runs Vorn like RunVorn and calls `during` on the test's thread while it
// runs (the run may also have ended by then); then waits for its end.
ProcessResult RunVornWhile(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                           const std::function<void()>& during, const RunOptions& options = {});

// Runs Vorn on a pseudo-terminal that is its controlling terminal. Each
// time the overwrite question has been printed once more, `beforeKey` (if
// given) is called with the key's index, and then the next entry of `keys`
// is typed; after the last one the run goes on to its end. The output is
// what the terminal showed (line feeds come back as CR LF).
ProcessResult RunVornOnTerminal(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& keys, const RunOptions& options = {},
                                const std::function<void(size_t)>& beforeKey = nullptr);

// What a program on a terminal is asked and answered: each time `Question`
// has been shown once more, the next of `Keys` is typed.
struct TerminalDialogue {
  std::string Question = "already exists, overwrite?: <Y>es, <N>o, <A>ll, <Q>uit?";
  std::vector<std::string> Keys;
  // Vorn reads single keys: a key is typed only once it has switched the
  // terminal out of line mode (else the terminal would echo it). A program
  // that reads a whole line is typed to at once.
  bool SingleKeys = true;
  // Standard error on the terminal too (else kept apart, in Errors).
  bool ErrorsOnTerminal = false;
  std::function<void(size_t)> BeforeKey;  // called with the key's index
};
ProcessResult RunOnTerminal(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                            const TerminalDialogue& dialogue, const RunOptions& options = {});

// Runs `command` with /bin/sh in `directory`, with the built programs first
// on the PATH, as RunVorn runs a program.
ProcessResult RunShell(const std::filesystem::path& directory, const std::string& command,
                       const RunOptions& options = {});

// Sets a file's access and modification times to `seconds` since the
// epoch; false when the system refuses.
bool SetFileTimes(const std::filesystem::path& path, int64_t seconds);

// A file's size; 0 while it does not exist.
uintmax_t SizeOrZero(const std::filesystem::path& path);

// Opens a named pipe for writing once the reader has opened it; -1 when no
// reader came within a minute (the run ended first, say).
int OpenPipeForWriting(const std::filesystem::path& pipe);

// The words of an argument text split at its spaces ("-o3 -s100 a.txt").
std::vector<std::string> SplitArguments(const std::string& text);

// True in a build with AddressSanitizer, whose shadow memory a limit on the
// address space would take away, and which a preloaded library cannot join.
bool SanitizerBuild();

// Long contents as a failure shows them: by size and hash, so that it stays
// readable.
std::string Shown(const std::string& content);

// Moves this test process into a mount namespace of its own (once), so that
// nothing it mounts outlives it; false where that is refused.
bool PrivateMounts();
// A small file system (tmpfs of `bytes`) at `folder`, in that namespace;
// false where mounting is refused.
bool MountSmallDisk(const std::filesystem::path& folder, size_t bytes);

// Stops the process `pid`, does `change` while it stands still, and lets
// it go on; false when it had ended before it could be stopped.
bool ChangeWhilePaused(int pid, const std::function<void()>& change);

// How often `piece` stands in `text`, not overlapping.
size_t CountOf(const std::string& text, const std::string& piece);

// Output with the progress lines (79 columns and a CR each, the last one
// of a stream followed by its LF) taken out, so the rest can be compared
// byte for byte; and the progress lines themselves, without their CR.
std::string WithoutProgress(const std::string& output);
std::vector<std::string> ProgressLines(const std::string& output);

// Some text of the given size, with enough repetition to compress.
std::string SampleText(size_t bytes, unsigned seed = 1);
// Bytes that hardly compress, so that an archive of them grows from the
// start.
std::string NoiseBytes(size_t bytes);

}  // namespace vorn::test
