// The member header of a Vorn archive. An archive is members one after
// another, each the 16-byte header below, the bare file name and the
// compressed stream; there is no directory and no length field, so a
// member's end is found by decoding it. FORMAT.md describes it for users.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vorn {

constexpr uint32_t ArchiveSignature = 0x84ACAF8F;
constexpr char VariantLetter = 'I';
constexpr int ArchiveHeaderBytes = 16;
constexpr int MaxMemberNameBytes = 259;

// Little-endian, packed:
//   offset size field
//    0      4   Signature   ArchiveSignature, bytes 8F AF AC 84
//    4      4   Attributes  attribute word (FileReadOnly, FileArchive, ...)
//    8      2   Info        bits 0-3 order - 1, bits 4-11 megabytes - 1,
//                           bits 12-15 variant letter - 'A'
//   10      2   NameField   bits 0-8 name bytes, bits 9-13 zero,
//                           bits 14-15 restoration method
//   12      2   Time        DOS time of the last write (UTC)
//   14      2   Date        DOS date of the last write (UTC)
struct ArchiveHeader {
  uint32_t Signature = ArchiveSignature;
  uint32_t Attributes = 0;
  uint16_t Info = 0;
  uint16_t NameField = 0;
  uint16_t Time = 0;
  uint16_t Date = 0;
};

std::array<uint8_t, ArchiveHeaderBytes> PackHeader(const ArchiveHeader& header);
ArchiveHeader UnpackHeader(const std::array<uint8_t, ArchiveHeaderBytes>& bytes);

// The writer's fields: order 2..16, memory 1..256 MB, method 0..2, name
// 1..259 bytes.
uint16_t MakeInfoWord(int order, int megabytes);
uint16_t MakeNameField(int nameBytes, int method);

// The reader's view of the fields, taken as stored.
inline int ModelOrderOf(const ArchiveHeader& header) { return (header.Info & 15) + 1; }
inline int MemoryOf(const ArchiveHeader& header) { return ((header.Info >> 4) & 255) + 1; }
inline char VariantOf(const ArchiveHeader& header) { return static_cast<char>((header.Info >> 12) + 'A'); }
inline int MethodOf(const ArchiveHeader& header) { return header.NameField >> 14; }
// A stored length of 0 is read as 1, one above 259 as 259.
int NameLengthOf(const ArchiveHeader& header);

// The one rule for member names, the writer's and the reader's: a plain
// name of 1..259 bytes for the current directory, without '/', '\\' or a
// zero byte, and neither "." nor "..". A reader never creates a file under
// any other name, so a writer never stores one.
bool IsMemberName(std::string_view name);

// True when the header carries the signature and the variant letter: what
// makes an existing file an archive that members may be appended to.
bool IsArchiveStart(const ArchiveHeader& header);

// True for a header this program could have written: the signature, the
// variant letter, an order of 2 or more and a method of 0..2. Order 1 and
// method 3 are never written, so a member that has them is damaged.
bool IsMemberHeader(const ArchiveHeader& header);

// Judges 1..15 bytes found where a member would begin, behind the last
// member or at the start of a file. True when they agree, as far as they
// go, with a member header (the signature's bytes, and the order, variant
// and method bits of whichever of bytes 8, 9 and 11 are there): an archive
// cut inside a header. False for bytes that no member header starts with,
// which are damage. Either way they are no end of the archive: only the
// file's end right at a member boundary is.
bool BeginsMemberHeader(std::span<const uint8_t> bytes);

}  // namespace vorn
