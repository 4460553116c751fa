// Vorn's messages: one table of every text the driver prints about a file,
// and the one way names reach the terminal, with control bytes made
// harmless.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vorn {

enum class Message {
  UnknownCommand,       // "unknown command: %s\n"             the argument
  UnknownSwitch,        // "unknown switch: %s\n"              the argument
  CannotOpen,           // "Can`t open file %s\n"              the file
  ReadWriteError,       // "read/write error for files %s/%s\n" read, written
  OutOfMemory,          // "Out of memory!\n"
  UserBreak,            // "User break\n"
  BadModelFile,         // "Can`t use model file !Vorn.mdl\n"
  ArchiveItself,        // "%s is the archive itself, skipped\n"
  ArchiveWrittenEarlier,// "%s: %s was written earlier in this run, skipped\n"
  InputWrittenEarlier,  // "%s was written earlier in this run, skipped\n"
  InputChanged,         // "%s changed while it was read, kept\n"
  OutputReplaced,       // "%s kept: %s is no longer the file written\n"
  MemberDamaged,        // "%s: member %s is damaged: no member header follows it\n" + the model file hint
  ArchiveCut,           // "%s is cut short inside a member header\n"
  OverwriteQuestion,    // "%s already exists, overwrite?: <Y>es, <N>o, <A>ll, <Q>uit?"
};

// The name as it may be shown: every control character becomes '?', so
// that a name from an archive cannot move the cursor, retitle or clear the
// terminal: the bytes below 0x20 and 0x7F, the bytes 0x80..0x9F outside a
// UTF-8 letter, and U+0080..U+009F in UTF-8 (one '?' for its two bytes).
// Other bytes (the rest of UTF-8 among them) are kept.
std::string PrintableName(std::string_view name);

// Prints `message` to `output` with its names (none, one or two, as the
// table says) made printable.
void PrintMessage(std::FILE* output, Message message, std::string_view first = {}, std::string_view second = {});

// The system's own words for an error number, on a line of their own,
// after a message; nothing for 0.
void PrintReason(std::FILE* output, int errorNumber);

}  // namespace vorn
