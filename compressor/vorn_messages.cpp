// The message table and the printing of names.
#include "compressor/vorn_messages.h"

#include <array>
#include <cstring>

namespace vorn {

namespace {

// Indexed by Message; every row takes two names, the unused ones ignored.
constexpr std::array<const char*, 15> MessageFormats = {
    "unknown command: %s\n",
    "unknown switch: %s\n",
    "Can`t open file %s\n",
    "read/write error for files %s/%s\n",
    "Out of memory!\n",
    "User break\n",
    "Can`t use model file !Vorn.mdl\n",
    "%s is the archive itself, skipped\n",
    "%s: %s was written earlier in this run, skipped\n",
    "%s was written earlier in this run, skipped\n",
    "%s changed while it was read, kept\n",
    "%s kept: %s is no longer the file written\n",
    "%s: member %s is damaged: no member header follows it\n"
    "The archive may have been made with another model file, or with one, or without: "
    "Vorn uses the !Vorn.mdl of the current directory\n",
    "%s is cut short inside a member header\n",
    "%s already exists, overwrite?: <Y>es, <N>o, <A>ll, <Q>uit?",
};
static_assert(MessageFormats.size() == static_cast<size_t>(Message::OverwriteQuestion) + 1);

}  // namespace

std::string PrintableName(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

void PrintMessage(std::FILE* output, Message message, std::string_view first, std::string_view second) {
  const std::string one = PrintableName(first), two = PrintableName(second);
  std::fprintf(output, MessageFormats[static_cast<size_t>(message)], one.c_str(), two.c_str());
}

void PrintReason(std::FILE* output, int errorNumber) {
  if (errorNumber != 0) std::fprintf(output, "%s\n", std::strerror(errorNumber));
}

}  // namespace vorn
