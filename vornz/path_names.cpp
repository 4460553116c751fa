// The path and name helpers of vornz.
#include "vornz/path_names.h"

#include <cstddef>
#include <cstdint>

namespace vorn {

std::vector<std::string> KnownSuffixes(const std::string& chosen) {
  std::vector<std::string> suffixes;
  if (!chosen.empty() && chosen != FrameSuffix && chosen != ArchiveSuffix) suffixes.push_back(chosen);
  suffixes.push_back(FrameSuffix);
  suffixes.push_back(ArchiveSuffix);
  return suffixes;
}

std::string KnownSuffixesShown(const std::string& chosen) {
  const std::vector<std::string> suffixes = KnownSuffixes(chosen);
  std::string shown;
  for (size_t at = 0; at < suffixes.size(); ++at) {
    if (at > 0) shown += at + 1 == suffixes.size() ? " or " : ", ";
    shown += Shown(suffixes[at]);
  }
  return shown;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string BareName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.find_last_of('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

namespace {

// The length of the well-formed UTF-8 sequence at `at` and its code point,
// or 0 when the bytes there are no such sequence.
size_t Utf8Sequence(const std::string& text, size_t at, uint32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  uint32_t lowest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, lowest = 0x80, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, lowest = 0x800, codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, lowest = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t next = 1; next < length; ++next) {
    const auto byte = static_cast<unsigned char>(text[at + next]);
    if ((byte & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte & 0x3F);
  }
  if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

// The C1 controls are controls too: a terminal reading Latin-1 takes a
// lone byte 0x9B as CSI, one reading UTF-8 takes U+009B. Bytes 0x80..0x9F
// inside another well-formed character are that character's own.
std::string Shown(const std::string& name) {
  std::string shown;
  shown.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    const auto byte = static_cast<unsigned char>(name[at]);
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) {
      shown += '?';
      ++at;
      continue;
    }
    uint32_t codePoint = 0;
    const size_t length = byte < 0x80 ? 0 : Utf8Sequence(name, at, codePoint);
    if (length == 0) {
      shown += name[at++];
    } else {
      shown += codePoint <= 0x9F ? std::string("?") : name.substr(at, length);
      at += length;
    }
  }
  return shown;
}

}  // namespace vorn
