// The overwrite question.
#include "compressor/overwrite_prompt.h"

#include "compressor/vorn_messages.h"
#include "format/ascii.h"
#include "platform/console_key.h"
#include "platform/file_safety.h"
#include "platform/file_system.h"

namespace vorn {

namespace {

constexpr int EnterKey = 13;
constexpr int LineFeedKey = 10;
constexpr int EscapeKey = 27;

}  // namespace

OverwriteAnswer ConfirmOverwrite(const std::string& name, OverwritePrompt& prompt) {
  // Existence, not readability, decides: a file that cannot be read is
  // still somebody's file, and a dangling link must not be followed by the
  // create that comes next.
  if (!PathExists(name)) return OverwriteAnswer::Proceed;
  if (!prompt.OverwriteAll) {
    PrintMessage(prompt.Output, Message::OverwriteQuestion, name);
    std::fflush(prompt.Output);
    for (bool answered = false; !answered;) {
      const int key = prompt.ReadKey ? prompt.ReadKey() : NoConsoleKey;
      switch (key == NoConsoleKey ? 'N' : UpperCase(key)) {
        case 'A':
          prompt.OverwriteAll = true;
          answered = true;
          break;
        case 'Y':
        case EnterKey:
        case LineFeedKey:
          answered = true;
          break;
        case 'Q':
        case EscapeKey:
          std::fputc('\n', prompt.Output);
          return OverwriteAnswer::Quit;
        case 'N':
          std::fputc('\n', prompt.Output);
          return OverwriteAnswer::Skip;
        default:
          break;
      }
    }
    prompt.LineOpen = true;
  }
  // A device node (the null device among them), a pipe a reader waits on
  // or a socket is no file's older version: it stays. A link is removed
  // itself, whatever it leads to.
  int error = 0;
  if (const std::optional<PathFacts> there = LookAtPath(name, false, error); there && there->Kind == PathKind::Other) {
    return OverwriteAnswer::CannotReplace;
  }
  return RemoveFile(name).Succeeded() ? OverwriteAnswer::Proceed : OverwriteAnswer::CannotReplace;
}

}  // namespace vorn
