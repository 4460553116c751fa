// Packing and unpacking of the member header, byte by byte so that the
// layout holds whatever the machine's byte order and struct padding.
#include "archive/archive_header.h"

#include <algorithm>
#include <cassert>

namespace vorn {

namespace {

void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
void Put32(uint8_t* at, uint32_t value) {
  Put16(at, static_cast<uint16_t>(value));
  Put16(at + 2, static_cast<uint16_t>(value >> 16));
}
uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
// The upper half is widened to unsigned before the shift, so a set top bit, as in the signature's
// 0x84AC, never lands in an int's sign bit.
uint32_t Get32(const uint8_t* at) { return Get16(at) | static_cast<uint32_t>(Get16(at + 2)) << 16; }

}  // namespace

std::array<uint8_t, ArchiveHeaderBytes> PackHeader(const ArchiveHeader& header) {
  std::array<uint8_t, ArchiveHeaderBytes> bytes{};
  Put32(&bytes[0], header.Signature);
  Put32(&bytes[4], header.Attributes);
  Put16(&bytes[8], header.Info);
  Put16(&bytes[10], header.NameField);
  Put16(&bytes[12], header.Time);
  Put16(&bytes[14], header.Date);
  return bytes;
}

ArchiveHeader UnpackHeader(const std::array<uint8_t, ArchiveHeaderBytes>& bytes) {
  ArchiveHeader header;
  header.Signature = Get32(&bytes[0]);
  header.Attributes = Get32(&bytes[4]);
  header.Info = Get16(&bytes[8]);
  header.NameField = Get16(&bytes[10]);
  header.Time = Get16(&bytes[12]);
  header.Date = Get16(&bytes[14]);
  return header;
}

uint16_t MakeInfoWord(int order, int megabytes) {
  assert(order >= 2 && order <= 16 && megabytes >= 1 && megabytes <= 256);
  // The three terms fill separate bits, so adding them acts as an OR. Order 2 with 1 MB gives 1 +
  // 0 + 4096 * 8 = 0x8001; order 16 with 256 MB gives 15 + 4080 + 32768 = 0x8FFF.
  return static_cast<uint16_t>((order - 1) + 16 * (megabytes - 1) + 4096 * (VariantLetter - 'A'));
}

uint16_t MakeNameField(int nameBytes, int method) {
  assert(nameBytes >= 1 && nameBytes <= MaxMemberNameBytes && method >= 0 && method <= 2);
  return static_cast<uint16_t>(nameBytes + 16384 * method);
}

int NameLengthOf(const ArchiveHeader& header) {
  // Nine bits can hold up to 511, hence the upper bound. Bits 9-13 are masked off without being
  // checked.
  return std::clamp(header.NameField & 511, 1, MaxMemberNameBytes);
}

bool IsMemberName(std::string_view name) {
  if (name.empty() || name.size() > MaxMemberNameBytes || name == "." || name == "..") return false;
  // The explicit length 3 keeps the zero byte in the set; built from the literal alone, the view
  // would end before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool IsArchiveStart(const ArchiveHeader& header) {
  return header.Signature == ArchiveSignature && VariantOf(header) == VariantLetter;
}

bool IsMemberHeader(const ArchiveHeader& header) {
  return IsArchiveStart(header) && ModelOrderOf(header) >= 2 && MethodOf(header) != 3;
}

bool BeginsMemberHeader(std::span<const uint8_t> bytes) {
  // Sixteen or more bytes are a whole header, which IsMemberHeader judges; the limit also keeps
  // the copy below inside the array.
  if (bytes.empty() || bytes.size() >= ArchiveHeaderBytes) return false;
  // The missing bytes are completed from a header that passes every test,
  // so that only the bytes present can fail one.
  ArchiveHeader plausible;
  // The signature's default and a NameField of 0, which is method 0, already pass.
  plausible.Info = MakeInfoWord(2, 1);
  std::array<uint8_t, ArchiveHeaderBytes> completed = PackHeader(plausible);
  // For example, nine bytes with a correct signature and 0x10 in byte 8 read as order 1 and fail,
  // while byte 9 still supplies the variant letter.
  std::copy(bytes.begin(), bytes.end(), completed.begin());
  return IsMemberHeader(UnpackHeader(completed));
}

}  // namespace vorn
