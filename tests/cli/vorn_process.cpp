// Process plumbing for the Vorn program tests.
#include "tests/cli/vorn_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace vorn::test {

namespace {

// Used twice: as an alarm in the child, which stays pending across exec, so that a hung program
// dies of SIGALRM and WaitFor reports 1014, and as the longest silence RunOnTerminal waits through
// before it stops reading.
constexpr unsigned RunTimeLimitSeconds = 60;

// Runs in the forked child and leaves only through exec or _exit, which, unlike exit, does not
// flush stdio buffers copied from the test process. Statuses 120, 121 and 122 tell a failed chdir,
// exec or rmdir apart in the test's result.
[[noreturn]] void ExecProgram(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                              const RunOptions& options) {
  if (::chdir(directory.c_str()) != 0) ::_exit(120);
  // Done after the chdir, so the program starts in a directory that no longer has a name. rmdir
  // takes only an empty one.
  if (options.RemoveDirectory && ::rmdir(directory.c_str()) != 0) ::_exit(122);
  if (options.Umask >= 0) ::umask(static_cast<mode_t>(options.Umask));
  // The defaults a user's shell may hold are not the test's.
  for (const char* name : {"VORNZ_OPT", "VORNZ_CLEVEL", "VORNZ_NBTHREADS"}) ::unsetenv(name);
  // Comes after the unsetenv loop, so a test can still set one of those three variables itself.
  // putenv keeps the pointer instead of copying, which holds here because the strings live until
  // exec.
  for (const std::string& variable : options.Environment) ::putenv(const_cast<char*>(variable.c_str()));
  const std::string& program = options.Program;
  // Filled completely before argv takes pointers into it; a later push_back could move the strings
  // and leave argv dangling.
  std::vector<std::string> storage;
  storage.push_back(program);
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::alarm(RunTimeLimitSeconds);
  // "/bin/sh" is run as it stands, while "Vornlearn" becomes VORN_BIN_DIR/Vornlearn. argv[0]
  // remains the name as given in both cases.
  const std::string binary = program.starts_with('/') ? program : std::string(VORN_BIN_DIR) + "/" + program;
  ::execv(binary.c_str(), argv.data());
  ::_exit(121);
}

// Reaps the child and folds both kinds of ending into one number: an exit status stays 0 to 255, a
// signal becomes 1000 plus its number, so SIGKILL (9) gives 1009 and cannot be taken for an exit
// status.
int WaitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return -1;
}

// Rewinds first, because the child wrote through a duplicate of this descriptor and the two share
// one file offset, which stands at the end of the output by now.
std::string ReadAll(int descriptor) {
  std::string bytes;
  ::lseek(descriptor, 0, SEEK_SET);
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

// Vorn prints the question first and then switches the terminal to single
// keys without echo. A key that arrives before the switch is echoed by the
// terminal, as a key typed ahead by a person would be, so the test types
// only once the mode has changed (the master side reports the mode of the
// pair). False when it never does.
bool WaitForKeyMode(int terminal) {
  constexpr int WaitSteps = 10000;  // of 1 ms
  for (int step = 0; step < WaitSteps; ++step) {
    termios mode{};
    // Both flags have to be off: with ICANON gone but ECHO still set, the key would still show up
    // in the output.
    if (::tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == 0) return true;
    ::usleep(1000);
  }
  return false;
}

// Standard input for the child: the named file, /dev/null, or a pipe that
// already holds the given bytes and whose writing end is closed.
int OpenStandardInput(const RunOptions& options) {
  // StandardInputBytes wins over StandardInput, and empty bytes count as none given. The file is
  // opened in the test process, before the child changes directory, so a relative name is resolved
  // against the test's own directory.
  if (options.StandardInputBytes.empty()) {
    return ::open(options.StandardInput.empty() ? "/dev/null" : options.StandardInput.c_str(), O_RDONLY);
  }
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("no pipe for standard input");
  const std::string& bytes = options.StandardInputBytes;
  const bool written = ::write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(ends[1]);
  if (!written) throw std::runtime_error("standard input does not fit into a pipe");
  return ends[0];
}

// The child of RunVorn and RunVornAndSignal: a session of its own, input
// from /dev/null, output and errors into the given files.
pid_t StartProgram(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                   const RunOptions& options, std::FILE* output, std::FILE* errors) {
  // Opened before the fork, so that an exception is thrown in the test process and not in a second
  // copy of it.
  const int input = OpenStandardInput(options);
  const pid_t child = ::fork();
  if (child != 0) {
    ::close(input);
    return child;
  }
  ::setsid();  // no controlling terminal: /dev/tty cannot be opened
  ::dup2(input, 0);
  ::dup2(::fileno(output), 1);
  ::dup2(::fileno(errors), 2);
  // Nothing of the test process beyond the three streams, so that the
  // program's own descriptors are numbered from 3.
  for (int descriptor = 3; descriptor < 1024; ++descriptor) ::close(descriptor);
  // A negative value means no limit, while 0 is a real one. With SIGXFSZ ignored, a setting that
  // survives exec, a write past the limit fails with EFBIG instead of killing the program.
  if (options.FileSizeLimit >= 0) {
    ::signal(SIGXFSZ, options.FileSizeSignal ? SIG_DFL : SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(options.FileSizeLimit), static_cast<rlim_t>(options.FileSizeLimit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.AddressSpaceLimit >= 0) {
    const rlimit limit{static_cast<rlim_t>(options.AddressSpaceLimit),
                       static_cast<rlim_t>(options.AddressSpaceLimit)};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  // Set after the streams are in place and the rest is closed. The limit bounds descriptor
  // numbers: 4 allows 0 to 3, which is one open file beside the three streams.
  if (options.OpenFileLimit >= 0) {
    const rlimit limit{static_cast<rlim_t>(options.OpenFileLimit), static_cast<rlim_t>(options.OpenFileLimit)};
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ExecProgram(directory, arguments, options);
}

// Waits before reading, so the files hold everything the program wrote. Takes over both streams
// and closes them, which also deletes these temporary files.
ProcessResult Finish(pid_t child, std::FILE* output, std::FILE* errors) {
  ProcessResult result;
  result.ExitStatus = WaitFor(child);
  result.Output = ReadAll(::fileno(output));
  result.Errors = ReadAll(::fileno(errors));
  std::fclose(output);
  std::fclose(errors);
  return result;
}

// Runs the program to its end; with `due`, sends it `signal` once `due`
// holds; with `alongside`, runs that first.
ProcessResult RunWatched(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                         const RunOptions& options, const std::function<bool()>& due, int signal,
                         const std::function<void(int)>& alongside = nullptr) {
  // Files and not pipes: the program can write any amount without the test draining it, so waiting
  // for its end cannot deadlock on a full pipe.
  std::FILE* output = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  if (!output || !errors) throw std::runtime_error("no temporary file for the output");
  const pid_t child = StartProgram(directory, arguments, options, output, errors);
  // Runs on the calling thread, so neither the watching nor the reaping starts before it returns.
  if (alongside) alongside(static_cast<int>(child));
  // An empty `due` skips the loop, and Finish alone waits for the end.
  while (due) {
    // Looks without reaping, so that Finish still sees how it ended.
    siginfo_t ended{};
    // With WNOHANG, si_pid stays 0 while the child runs. As an ended child is left unreaped, its
    // pid cannot be reused, and the kill below cannot hit a stranger.
    if (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0) {
      break;
    }
    if (due()) {
      ::kill(child, signal);
      break;
    }
    ::usleep(1000);
  }
  return Finish(child, output, errors);
}

}  // namespace

ProcessResult RunVorn(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                      const RunOptions& options) {
  return RunWatched(directory, arguments, options, nullptr, 0);
}

ProcessResult RunVornAndSignal(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                               const std::function<bool()>& due, int signal, const RunOptions& options) {
  return RunWatched(directory, arguments, options, due, signal);
}

ProcessResult RunVornAlongside(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                               const RunOptions& options, const std::function<void(int)>& alongside) {
  return RunWatched(directory, arguments, options, nullptr, 0, alongside);
}

// `during` starts only after the fork, so it can feed a named pipe that the program itself opens
// for reading. It has to return by itself, since the child is reaped only afterwards.
ProcessResult RunVornWhile(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                           const std::function<void()>& during, const RunOptions& options) {
  std::FILE* output = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  if (!output || !errors) throw std::runtime_error("no temporary file for the output");
  const pid_t child = StartProgram(directory, arguments, options, output, errors);
  during();
  return Finish(child, output, errors);
}

ProcessResult RunVornOnTerminal(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& keys, const RunOptions& options,
                                const std::function<void(size_t)>& beforeKey) {
  TerminalDialogue dialogue;
  dialogue.Keys = keys;
  dialogue.BeforeKey = beforeKey;
  return RunOnTerminal(directory, arguments, dialogue, options);
}

// Unlike StartProgram, forkpty gives the child a controlling terminal, so /dev/tty can be opened.
// Of `options`, only what ExecProgram reads takes effect here; the resource limits and the
// standard input settings do not.
ProcessResult RunOnTerminal(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                            const TerminalDialogue& dialogue, const RunOptions& options) {
  std::FILE* errors = std::tmpfile();
  if (!errors) throw std::runtime_error("no temporary file for the errors");
  int terminal = -1;
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) throw std::runtime_error("forkpty failed");
  if (child == 0) {
    if (!dialogue.ErrorsOnTerminal) ::dup2(::fileno(errors), 2);
    ExecProgram(directory, arguments, options);
  }
  const std::string& question = dialogue.Question;
  const std::vector<std::string>& keys = dialogue.Keys;
  ProcessResult result;
  size_t typed = 0;
  char buffer[4096];
  for (;;) {
    pollfd ready{terminal, POLLIN, 0};
    if (::poll(&ready, 1, 1000 * RunTimeLimitSeconds) <= 0) break;
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO once the program has closed the terminal
    result.Output.append(buffer, static_cast<size_t>(got));
    // Key n is typed once the question has appeared n + 1 times. Counting over the whole output,
    // not just the last read, also finds a question split between two reads.
    while (typed < keys.size() && CountOf(result.Output, question) > typed) {
      const std::string& key = keys[typed];
      if (dialogue.BeforeKey) dialogue.BeforeKey(typed);
      // Counted before the attempt, so a key that could not be typed is not tried again. The
      // breaks below leave only this inner loop, and output is still collected.
      ++typed;
      if (dialogue.SingleKeys && !WaitForKeyMode(terminal)) break;
      if (::write(terminal, key.data(), key.size()) != static_cast<ssize_t>(key.size())) break;
    }
  }
  // The master side stays open until the child has ended: closing it earlier would hang up the
  // terminal under the program, and the mode check below needs it too.
  result.ExitStatus = WaitFor(child);
  termios mode{};
  result.TerminalRestored = ::tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
  ::close(terminal);
  result.Errors = ReadAll(::fileno(errors));
  std::fclose(errors);
  return result;
}

// Cuts each progress line, taken as the 79 characters before a carriage return, plus a line feed
// right after it. For "abc", 79 characters and "\r\n", cr is 82: three characters are kept and
// `at` moves to 84.
std::string WithoutProgress(const std::string& output) {
  std::string rest;
  size_t at = 0;
  for (size_t cr = output.find('\r'); cr != std::string::npos; cr = output.find('\r', at)) {
    // Fewer than 79 characters since the last cut cannot be a progress line; the stripping ends
    // here and the remainder is kept unchanged.
    if (cr < at + 79) break;
    rest.append(output, at, cr - 79 - at);
    at = cr + 1;
    if (at < output.size() && output[at] == '\n') ++at;
  }
  rest.append(output, at);
  return rest;
}

// Collects what WithoutProgress removes, but looks at each carriage return by itself: one with
// fewer than 79 characters before it is skipped and the search goes on.
std::vector<std::string> ProgressLines(const std::string& output) {
  std::vector<std::string> lines;
  for (size_t cr = output.find('\r'); cr != std::string::npos; cr = output.find('\r', cr + 1)) {
    if (cr >= 79) lines.push_back(output.substr(cr - 79, 79));
  }
  return lines;
}

// The same size and seed give the same text, so a test can call this again for the expected
// content instead of keeping it. A shorter text is a prefix of a longer one with the same seed.
std::string SampleText(size_t bytes, unsigned seed) {
  static const char* const Words[] = {"the ",  "quick ", "brown ", "fox ",  "jumps ", "over ", "lazy ",
                                      "dog ",  "and ",   "then ",  "runs ", "away ",  "from ", "home.\n"};
  std::string text;
  uint32_t state = seed * 2654435761u + 1;
  while (text.size() < bytes) {
    state = state * 1103515245u + 12345u;
    // Picks by the upper half of the state, because the low bits of such a generator modulo 2^32
    // repeat after short periods.
    text += Words[(state >> 16) % 14];
  }
  // The last word may overshoot the size; this cuts the text to exactly `bytes`.
  text.resize(bytes);
  return text;
}

std::string NoiseBytes(size_t bytes) {
  std::string noise(bytes, '\0');
  // Must not be zero: the shifts and xors below would then yield zero forever. From a nonzero
  // state they never reach it.
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (char& byte : noise) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 24);
  }
  return noise;
}

// The absolute program name keeps ExecProgram from prefixing the binary folder; the command finds
// the programs by bare name through PATH instead.
ProcessResult RunShell(const std::filesystem::path& directory, const std::string& command, const RunOptions& options) {
  RunOptions shell = options;
  shell.Program = "/bin/sh";
  const char* path = std::getenv("PATH");
  // Added last, so it replaces a PATH already in options.Environment. Without an inherited PATH no
  // colon is appended, as an empty entry would mean the current directory.
  shell.Environment.push_back(std::string("PATH=") + VORN_BIN_DIR + (path ? std::string(":") + path : ""));
  return RunVorn(directory, {"-c", command}, shell);
}

bool SetFileTimes(const std::filesystem::path& path, int64_t seconds) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// The error_code overload does not throw for a missing file but returns the largest uintmax_t,
// hence the explicit 0.
uintmax_t SizeOrZero(const std::filesystem::path& path) {
  std::error_code missing;
  const uintmax_t size = std::filesystem::file_size(path, missing);
  return missing ? 0 : size;
}

// A nonblocking open for writing fails with ENXIO while nobody reads the pipe, so it is retried
// for up to 60 seconds. A blocking open would hang the test if the program never opened its end.
int OpenPipeForWriting(const std::filesystem::path& pipe) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const int descriptor = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) {
      ::fcntl(descriptor, F_SETFL, 0);  // blocking from here: each write waits for the reader
      return descriptor;
    }
    if (errno != ENXIO) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

// Counts without overlap: "aa" is found twice in "aaaa", at 0 and 2. `piece` needs at least one
// character, since the search advances by its length.
size_t CountOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

// Splits at spaces only and knows no quoting. Runs of spaces yield no empty words: "e  -m1" gives
// "e" and "-m1".
std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t space = std::min(text.find(' ', at), text.size());
    if (space > at) words.push_back(text.substr(at, space - at));
    at = space + 1;
  }
  return words;
}

bool SanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// Keeps failure messages short: content above 200 bytes is shown by size and hash, so that
// different contents of equal size can still be told apart.
std::string Shown(const std::string& content) {
  if (content.size() <= 200) return content;
  return std::string("<")
      .append(std::to_string(content.size()))
      .append(" bytes #")
      .append(std::to_string(std::hash<std::string>{}(content)))
      .append(">");
}

// Tried once, and the result, failure included, is remembered. Making the mounts private
// recursively keeps later mounts from spreading to the rest of the system; children forked from
// here share the new namespace.
bool PrivateMounts() {
  static const bool made =
      ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return made;
}

// Does not fall back to the shared namespace: without private mounts nothing is mounted and the
// caller gets false. The folder must already exist.
bool MountSmallDisk(const std::filesystem::path& folder, size_t bytes) {
  if (!PrivateMounts()) return false;
  const std::string options = "size=" + std::to_string(bytes);
  return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Stops the process around `change`, so it cannot act halfway through. The change is made even if
// the process has already ended; the result tells which it was. WNOWAIT leaves the exit status for
// Finish.
bool ChangeWhilePaused(int pid, const std::function<void()>& change) {
  ::kill(pid, SIGSTOP);
  siginfo_t ended{};
  const bool running =
      ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0;
  change();
  ::kill(pid, SIGCONT);
  return running;
}

}  // namespace vorn::test
