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

namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes`
// (2 to 4), or 0 when none starts there.
size_t Utf8SequenceLength(std::string_view bytes) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  const size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4                                  ? 4
                                                                                        : 0;
  if (length == 0 || bytes.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((at(i) & 0xC0) != 0x80) return 0;
  }
  // No overlong forms, surrogates or values past U+10FFFF.
  if (lead == 0xE0 && at(1) < 0xA0) return 0;
  if (lead == 0xED && at(1) >= 0xA0) return 0;
  if (lead == 0xF0 && at(1) < 0x90) return 0;
  if (lead == 0xF4 && at(1) >= 0x90) return 0;
  return length;
}

}  // namespace

std::string PrintableName(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    const auto byte = static_cast<unsigned char>(name[at]);
    if (byte < 0x80) {
      shown += byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
      ++at;
      continue;
    }
    const size_t length = Utf8SequenceLength(name.substr(at));
    if (length == 0) {
      // A byte of no UTF-8 letter: in 0x80..0x9F a terminal of 8-bit
      // characters takes it for a control (0x9B starts a sequence).
      shown += byte <= 0x9F ? '?' : static_cast<char>(byte);
      ++at;
    } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(name[at + 1]) <= 0x9F) {
      // U+0080..U+009F: the same controls, in UTF-8.
      shown += '?';
      at += 2;
    } else {
      shown.append(name.substr(at, length));
      at += length;
    }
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
