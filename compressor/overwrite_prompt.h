// The question asked before an existing file is replaced, with the answers
// yes, no, yes to all and quit.
#pragma once

#include <cstdio>
#include <string>

namespace vorn {

enum class OverwriteAnswer {
  Proceed,  // the name is free (it was, or the old file has been removed)
  Skip,     // keep the old file; the caller passes this file over
  Quit,     // the user asked to end the run
};

// Lives for the whole run: once the user answers A, every later existing
// file is replaced without a question, in both commands.
struct OverwritePrompt {
  bool OverwriteAll = false;
  // One key press (0..255), or NoConsoleKey when none can be read.
  int (*ReadKey)() = nullptr;
  std::FILE* Output = stdout;
};

// Nothing to ask when no file has `name`. Otherwise prints
// "<name> already exists, overwrite?: <Y>es, <N>o, <A>ll, <Q>uit?" (no line
// feed) and reads keys until Y, Enter (CR or LF), A, N, Q or Esc comes, in
// either case; anything else is ignored. Without a terminal the answer is
// N. After Y, Enter or A the old file is removed (read-only or not);
// Proceed only when that worked, Skip otherwise, without a message.
OverwriteAnswer ConfirmOverwrite(const std::string& name, OverwritePrompt& prompt);

}  // namespace vorn
