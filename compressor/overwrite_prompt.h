// The question asked before an existing file is replaced, with the answers
// yes, no, yes to all and quit.
#pragma once

#include <cstdio>
#include <string>

namespace vorn {

enum class OverwriteAnswer {
  Proceed,        // the name is free (it was, or the old file has been removed)
  Skip,           // keep the old file; the caller passes this file over
  Quit,           // the user asked to end the run
  CannotReplace,  // the answer was yes, but the old file could not be removed
};

// Lives for the whole run: once the user answers A, every later existing
// file is replaced without a question, in both commands.
struct OverwritePrompt {
  bool OverwriteAll = false;
  // One key press (0..255), or NoConsoleKey when none can be read.
  int (*ReadKey)() = nullptr;
  std::FILE* Output = stdout;
  // Set when the question was answered Y, Enter or A: its line is still
  // open, for the progress line to follow on; any other output ends it
  // first (and clears this).
  bool LineOpen = false;
};

// Nothing to ask when no file has `name`. Otherwise prints
// "<name> already exists, overwrite?: <Y>es, <N>o, <A>ll, <Q>uit?" (no line
// feed; control bytes of the name shown as '?') and reads keys until Y,
// Enter (CR or LF), A, N, Q or Esc comes, in either case; anything else is
// ignored. Without a terminal the answer is N. N, Q and Esc end the
// question's line. After Y, Enter or A the old file is removed (read-only
// or not): Proceed when that worked, CannotReplace otherwise (a directory
// of that name, a folder without write permission), for the caller to
// report. Only a regular file or a link is removed: a device, a named pipe
// or a socket of that name is never taken away for a file (CannotReplace).
OverwriteAnswer ConfirmOverwrite(const std::string& name, OverwritePrompt& prompt);

}  // namespace vorn
