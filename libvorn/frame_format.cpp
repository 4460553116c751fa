/*
 * Converts headers, block records, copy records and ends between structs and little-endian bytes.
 * Each packer writes its fields in the order the matching parser reads them, so the two must
 * change together. The head parsers work on a growing prefix: they report truncation with the
 * total to gather, and are called again from the start once more has arrived. Results are assigned
 * after the checks pass, so a failed parse leaves the caller's struct as it was. A parsed header
 * then bounds the block and copy records behind it.
 */
#include "libvorn/frame_format.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace vorn::frame {

namespace {

// A block may ask for less memory than its frame but not more, so the header's figure is a ceiling
// for the whole frame: with 64 there, a block may say 1 to 64.
bool IsValidBlockSettings(const vorn_settings& settings, const vorn_settings& frame) {
  return settings.order >= VORN_MIN_ORDER && settings.order <= VORN_MAX_ORDER && settings.memory_mb >= 1 &&
         settings.memory_mb <= frame.memory_mb && settings.method >= 0 && settings.method <= VORN_MAX_METHOD;
}

constexpr uint32_t NanosecondsPerSecond = 1'000'000'000;

}  // namespace

// Keeps the low 32 bits of the same hash that Checksum64 returns whole.
uint32_t Check32(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(XXH64(bytes.data(), bytes.size(), 0));
}

uint64_t Checksum64(std::span<const uint8_t> bytes) { return XXH64(bytes.data(), bytes.size(), 0); }

// Lowest byte first: 258 in two bytes is 02 01. Higher bits than `bytes` can hold are dropped
// without notice, so the caller must pass a value that fits.
void PutLittle(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Starts at the highest byte and shifts down: 02 01 gives 1, then 1 * 256 + 2 = 258. The caller
// must already know that `bytes` bytes are there.
uint64_t GetLittle(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

Bytes PackHeader(const Header& header) {
  Bytes out(std::begin(Magic), std::end(Magic));
  out.push_back(Version);
  out.push_back(header.Flags);
  out.push_back(static_cast<uint8_t>(header.Settings.order));
  // Stored less one, so that a single byte covers 1 to 256; the parsers add the one back.
  out.push_back(static_cast<uint8_t>(header.Settings.memory_mb - 1));
  out.push_back(static_cast<uint8_t>(header.Settings.method));
  out.push_back(static_cast<uint8_t>(header.BlockLog));
  // Nothing but the flags tells which optional fields are present, so their order (model, time,
  // name, reach) is fixed.
  if (header.Flags & FlagModel) PutLittle(out, header.ModelIdentity, 8);
  if (header.Flags & FlagTime) {
    PutLittle(out, static_cast<uint64_t>(header.Seconds), 8);
    PutLittle(out, header.Nanoseconds, 4);
  }
  if (header.Flags & FlagName) {
    PutLittle(out, header.Name.size(), 2);
    out.insert(out.end(), header.Name.begin(), header.Name.end());
  }
  if (header.Flags & FlagLongRange) out.push_back(static_cast<uint8_t>(header.ReachLog));
  // The check is computed before PutLittle appends to `out`, so it covers everything from the
  // magic up to itself.
  PutLittle(out, Check32(out), 4);
  return out;
}

// The length becomes known in steps. With a model and a five-byte name, *needed is first 10, then
// 20 to reach the name's size, then 29 with the name and the check.
vorn_status ParseHeader(std::span<const uint8_t> bytes, Header& header, size_t* needed) {
  // The magic is tested byte by byte as it comes, so that a stream of
  // something else is refused at its first byte.
  for (size_t i = 0; i < std::min(bytes.size(), sizeof Magic); ++i) {
    if (bytes[i] != Magic[i]) return VORN_DAMAGED_INPUT;
  }
  *needed = FixedHeaderBytes;
  if (bytes.size() < 5) return VORN_TRUNCATED_INPUT;
  // Judged as soon as its byte is in, before any later byte is read by this version's layout.
  if (bytes[4] != Version) return VORN_UNKNOWN_VERSION;
  if (bytes.size() < FixedHeaderBytes) return VORN_TRUNCATED_INPUT;
  const uint8_t flags = bytes[5];
  // An unknown flag could stand for a field of unknown length, which would make the size computed
  // below wrong.
  if (flags & ~KnownFlags) return VORN_UNKNOWN_FEATURE;
  size_t size = FixedHeaderBytes + (flags & FlagModel ? 8 : 0) + (flags & FlagTime ? 12 : 0);
  size_t nameSize = 0;
  if (flags & FlagName) {
    *needed = size + 2;
    if (bytes.size() < *needed) return VORN_TRUNCATED_INPUT;
    nameSize = GetLittle(&bytes[size], 2);
    size += 2 + nameSize;
  }
  if (flags & FlagLongRange) ++size;
  size += CheckBytes;
  *needed = size;
  if (bytes.size() < size) return VORN_TRUNCATED_INPUT;
  // Compared before the fields are taken over, though the flags and the name's size had to be used
  // already to find where the check lies.
  if (GetLittle(&bytes[size - CheckBytes], 4) != Check32(bytes.first(size - CheckBytes))) return VORN_DAMAGED_INPUT;

  Header read;
  read.Flags = flags;
  read.Settings = vorn_settings{bytes[6], bytes[7] + 1, bytes[8]};
  read.BlockLog = bytes[9];
  size_t at = FixedHeaderBytes;
  if (flags & FlagModel) {
    read.ModelIdentity = GetLittle(&bytes[at], 8);
    at += 8;
  }
  if (flags & FlagTime) {
    // The cast back to signed restores negative seconds, which PackHeader wrote as their unsigned
    // bit pattern.
    read.Seconds = static_cast<int64_t>(GetLittle(&bytes[at], 8));
    read.Nanoseconds = static_cast<uint32_t>(GetLittle(&bytes[at + 8], 4));
    at += 12;
  }
  if (flags & FlagName) {
    read.Name.assign(&bytes[at + 2], &bytes[at + 2 + nameSize]);
    at += 2 + nameSize;
  }
  if (flags & FlagLongRange) read.ReachLog = bytes[at];
  read.Size = size;
  // A header that passed its check but holds what no writer writes is
  // damage all the same: a checked field must still be believed only within
  // its range.
  if (read.Settings.order < VORN_MIN_ORDER || read.Settings.order > VORN_MAX_ORDER ||
      read.Settings.method > VORN_MAX_METHOD || read.BlockLog < VORN_MIN_BLOCK_LOG ||
      read.BlockLog > VORN_MAX_BLOCK_LOG || read.Nanoseconds >= NanosecondsPerSecond ||
      ((flags & FlagName) && !vorn_is_plain_name(read.Name.data(), read.Name.size())) ||
      ((flags & FlagLongRange) && (read.ReachLog < VORN_MIN_LONG_LOG || read.ReachLog > VORN_MAX_LONG_LOG))) {
    return VORN_DAMAGED_INPUT;
  }
  header = std::move(read);
  return VORN_OK;
}

Bytes PackBlock(const vorn_settings& frameSettings, const vorn_settings& blockSettings,
                std::span<const uint8_t> content, std::span<const uint8_t> stream) {
  Bytes out;
  // The longest head is 12 bytes and the check 4, so the record is built without growing the
  // vector again.
  out.reserve(16 + (stream.empty() ? content.size() : stream.size()));
  if (stream.empty()) {
    out.push_back(StoredBlock);
    PutLittle(out, content.size(), 4);
    out.insert(out.end(), content.begin(), content.end());
  } else {
    // A block that differs from its frame in any setting carries all three, at a cost of three
    // bytes; otherwise the reader takes them from the header.
    const bool own = blockSettings.order != frameSettings.order || blockSettings.memory_mb != frameSettings.memory_mb ||
                     blockSettings.method != frameSettings.method;
    out.push_back(own ? CodedBlockWithSettings : CodedBlock);
    if (own) {
      out.push_back(static_cast<uint8_t>(blockSettings.order));
      out.push_back(static_cast<uint8_t>(blockSettings.memory_mb - 1));
      out.push_back(static_cast<uint8_t>(blockSettings.method));
    }
    PutLittle(out, content.size(), 4);
    PutLittle(out, stream.size(), 4);
    out.insert(out.end(), stream.begin(), stream.end());
  }
  PutLittle(out, Check32(content), 4);
  return out;
}

// Success means that the head is sound, not that the record is whole: the caller gathers up to
// head.RecordSize next. A coded block with a 300-byte stream gives 9 + 300 + 4 = 313.
vorn_status ParseBlockHead(std::span<const uint8_t> bytes, const Header& header, BlockHead& head, size_t* needed) {
  *needed = 1;
  if (bytes.empty()) return VORN_TRUNCATED_INPUT;
  BlockHead read;
  read.Kind = bytes[0];
  read.Settings = header.Settings;
  size_t at = 1;
  switch (read.Kind) {
    case StoredBlock: read.HeadSize = 5; break;
    case CodedBlock: read.HeadSize = 9; break;
    case CodedBlockWithSettings: read.HeadSize = 12; break;
    // The frame decoder looks for an end before it calls this, so one met here stands where a
    // block has to be.
    case EndRecord: return VORN_DAMAGED_INPUT;
    // Two copy records in a row, or one in a frame that said it has none.
    case CopyRecord: return header.HasCopies() ? VORN_DAMAGED_INPUT : VORN_UNKNOWN_FEATURE;
    default: return VORN_UNKNOWN_FEATURE;
  }
  *needed = read.HeadSize;
  if (bytes.size() < read.HeadSize) return VORN_TRUNCATED_INPUT;
  if (read.Kind == CodedBlockWithSettings) {
    read.Settings = vorn_settings{bytes[1], bytes[2] + 1, bytes[3]};
    if (!IsValidBlockSettings(read.Settings, header.Settings)) return VORN_DAMAGED_INPUT;
    // The three settings bytes push the sizes from offset 1 to offset 4.
    at = 4;
  }
  read.ContentSize = static_cast<uint32_t>(GetLittle(&bytes[at], 4));
  // Tested before the caller gathers the body, so a damaged size cannot demand more than one
  // block's worth of bytes.
  if (read.ContentSize == 0 || read.ContentSize > header.BlockBytes()) return VORN_DAMAGED_INPUT;
  if (read.Kind == StoredBlock) {
    read.StreamSize = 0;
    read.RecordSize = read.HeadSize + read.ContentSize + CheckBytes;
  } else {
    // A writer stores a block that its stream would not make smaller.
    read.StreamSize = static_cast<uint32_t>(GetLittle(&bytes[at + 4], 4));
    if (read.StreamSize == 0 || read.StreamSize >= read.ContentSize) return VORN_DAMAGED_INPUT;
    read.RecordSize = read.HeadSize + read.StreamSize + CheckBytes;
  }
  head = read;
  return VORN_OK;
}

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02. Zero
// still takes one byte.
void PutLeb128(Bytes& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// AC 02 gives 44 + (2 << 7) = 300. On failure neither *at nor *value has moved.
bool GetLeb128(std::span<const uint8_t> bytes, size_t* at, uint64_t* value) {
  uint64_t read = 0;
  for (size_t i = 0; i < LongestLeb128; ++i) {
    if (*at + i >= bytes.size()) return false;
    const uint8_t byte = bytes[*at + i];
    // The tenth byte holds the 64th bit and nothing above it.
    if (i == LongestLeb128 - 1 && byte > 1) return false;
    read |= uint64_t{byte & 0x7Fu} << (7 * i);
    if (!(byte & 0x80)) {
      *at += i + 1;
      *value = read;
      return true;
    }
  }
  return false;
}

Bytes PackCopies(std::span<const Copy> copies) {
  if (copies.empty()) return {};
  // The body is packed first because its size stands in front of it.
  Bytes body;
  for (const Copy& copy : copies) {
    PutLeb128(body, copy.Gap);
    PutLeb128(body, copy.Length);
    PutLeb128(body, copy.Distance);
  }
  Bytes out;
  out.reserve(CopyHeadBytes + body.size() + CheckBytes);
  out.push_back(CopyRecord);
  PutLittle(out, body.size(), 4);
  PutLittle(out, copies.size(), 4);
  out.insert(out.end(), body.begin(), body.end());
  // Covers the body alone. The size and the count are held to it by ParseCopies, which wants
  // exactly `count` copies to use up the body.
  PutLittle(out, Check32(body), 4);
  return out;
}

vorn_status ParseCopyHead(std::span<const uint8_t> bytes, size_t* size, size_t* needed) {
  *needed = CopyHeadBytes;
  if (bytes.size() < CopyHeadBytes) return VORN_TRUNCATED_INPUT;
  // Callers look at the kind before calling, so another kind is a mistake in the program and not
  // in the input.
  if (bytes[0] != CopyRecord) return VORN_INTERNAL_ERROR;
  // Held in 64 bits so that the products below cannot wrap for any 32-bit count. Two copies, for
  // example, allow a body of 6 to 60 bytes.
  const uint64_t body = GetLittle(&bytes[1], 4), count = GetLittle(&bytes[5], 4);
  // Every copy takes three bytes at the least: a count its body cannot
  // hold is refused before the body is gathered.
  if (count == 0 || body < 3 * count || body > LongestLeb128 * 3 * count) return VORN_DAMAGED_INPUT;
  *size = *needed = CopyHeadBytes + static_cast<size_t>(body) + CheckBytes;
  return VORN_OK;
}

vorn_status ParseCopies(std::span<const uint8_t> record, const Header& header, CopySection& section) {
  size_t size = 0, needed = 0;
  if (const vorn_status status = ParseCopyHead(record, &size, &needed); status != VORN_OK) {
    return status == VORN_TRUNCATED_INPUT ? VORN_DAMAGED_INPUT : status;
  }
  if (size != record.size()) return VORN_DAMAGED_INPUT;
  const std::span<const uint8_t> body = record.subspan(CopyHeadBytes, size - CopyHeadBytes - CheckBytes);
  if (GetLittle(&record[size - CheckBytes], 4) != Check32(body)) return VORN_CHECKSUM_MISMATCH;
  const uint32_t count = static_cast<uint32_t>(GetLittle(&record[5], 4));
  uint64_t gaps = 0, copyBytes = 0;
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Copy copy;
    if (!GetLeb128(body, &at, &copy.Gap) || !GetLeb128(body, &at, &copy.Length) ||
        !GetLeb128(body, &at, &copy.Distance)) {
      return VORN_DAMAGED_INPUT;
    }
    // A copy never reads the bytes it writes, so its distance is at least
    // its length; the sums are bounded before they are added, so they
    // cannot wrap.
    if (copy.Length < VORN_MIN_COPY || copy.Distance < copy.Length || copy.Distance > header.Reach() ||
        copy.Gap > header.BlockBytes() || copy.Length > MostBlockContent) {
      return VORN_DAMAGED_INPUT;
    }
    // The gaps are held to the largest block the frame allows, since the block's own size is not
    // known yet; CopiesFitBlock compares them with that later.
    gaps += copy.Gap;
    copyBytes += copy.Length;
    if (gaps > header.BlockBytes() || copyBytes > MostBlockContent) return VORN_DAMAGED_INPUT;
  }
  // Bytes left over mean that the count and the body disagree.
  if (at != body.size()) return VORN_DAMAGED_INPUT;
  section.Body.assign(body.begin(), body.end());
  section.Count = count;
  section.Gaps = gaps;
  section.CopyBytes = copyBytes;
  section.RecordSize = size;
  return VORN_OK;
}

// The results go untested because ParseCopies has already read this same body. Call it at most
// Count times: past the end it returns a copy of all zeros.
Copy CopyCursor::Next() {
  Copy copy;
  GetLeb128(Body, &At, &copy.Gap);
  GetLeb128(Body, &At, &copy.Length);
  GetLeb128(Body, &At, &copy.Distance);
  return copy;
}

// The block count and the end magic sit in a tail of fixed size, so the end can be found backwards
// from the frame's last byte. Two blocks make 1 + 16 + 36 = 53 bytes.
Bytes PackEnd(const End& end) {
  Bytes out;
  out.reserve(1 + end.Index.size() * IndexEntryBytes + EndTailBytes);
  out.push_back(EndRecord);
  for (const IndexEntry& entry : end.Index) {
    PutLittle(out, entry.RecordSize, 4);
    PutLittle(out, entry.ContentSize, 4);
  }
  PutLittle(out, end.ContentSize, 8);
  PutLittle(out, end.ContentChecksum, 8);
  PutLittle(out, end.Index.size(), 4);
  PutLittle(out, end.FrameSize, 8);
  PutLittle(out, Check32(out), 4);
  out.insert(out.end(), std::begin(EndMagic), std::end(EndMagic));
  return out;
}

// The tail holds the content size at 0, its checksum at 8, the block count at 16, the frame size
// at 20, the check at 28 and the magic at 32. The check is not compared here, so the two values
// are provisional until ParseEnd has accepted the whole end.
vorn_status ParseEndTail(std::span<const uint8_t> bytes, EndTail& tail) {
  if (bytes.size() != EndTailBytes) return VORN_BAD_ARGUMENT;
  if (std::memcmp(&bytes[32], EndMagic, sizeof EndMagic) != 0) return VORN_DAMAGED_INPUT;
  tail.Blocks = static_cast<uint32_t>(GetLittle(&bytes[16], 4));
  tail.FrameSize = GetLittle(&bytes[20], 8);
  return VORN_OK;
}

vorn_status ParseEnd(std::span<const uint8_t> bytes, End& end) {
  if (bytes.size() < 1 + EndTailBytes || bytes[0] != EndRecord) return VORN_DAMAGED_INPUT;
  EndTail tail;
  if (const vorn_status status = ParseEndTail(bytes.last(EndTailBytes), tail); status != VORN_OK) return status;
  // Ties the block count to the bytes really present before the index is sized by it and read.
  if (tail.EndSize() != bytes.size()) return VORN_DAMAGED_INPUT;
  // Leaves out the check itself and the end magic, four bytes each.
  const size_t checked = bytes.size() - 8;
  if (GetLittle(&bytes[checked], 4) != Check32(bytes.first(checked))) return VORN_DAMAGED_INPUT;
  End read;
  read.Index.resize(tail.Blocks);
  for (uint32_t i = 0; i < tail.Blocks; ++i) {
    // Entries start behind the kind byte: the second has its record size at 9 and its content size
    // at 13.
    read.Index[i].RecordSize = static_cast<uint32_t>(GetLittle(&bytes[1 + i * IndexEntryBytes], 4));
    read.Index[i].ContentSize = static_cast<uint32_t>(GetLittle(&bytes[5 + i * IndexEntryBytes], 4));
  }
  const uint8_t* fixed = &bytes[bytes.size() - EndTailBytes];
  read.ContentSize = GetLittle(fixed, 8);
  read.ContentChecksum = GetLittle(fixed + 8, 8);
  read.FrameSize = tail.FrameSize;
  end = std::move(read);
  return VORN_OK;
}

// Clears the whole struct first, so whatever the header cannot tell, such as the frame's offset
// and block count, is zero until the caller fills it in afterwards.
void DescribeHeader(const Header& header, vorn_frame_info& info) {
  info = vorn_frame_info{};
  info.version = Version;
  info.flags = header.Flags;
  info.settings = header.Settings;
  info.block_log = header.BlockLog;
  info.has_model = (header.Flags & FlagModel) != 0;
  info.model_identity = header.ModelIdentity;
  info.has_mtime = (header.Flags & FlagTime) != 0;
  info.mtime_seconds = header.Seconds;
  info.mtime_nanoseconds = header.Nanoseconds;
  info.read_only = (header.Flags & FlagReadOnly) != 0;
  std::copy(header.Name.begin(), header.Name.end(), info.name);
  // No length is tested here: info.name must have room for the name and this closing zero.
  info.name[header.Name.size()] = 0;
  info.name_size = header.Name.size();
  info.header_size = header.Size;
  // Zero tells the caller that the frame has no copies.
  info.long_log = header.HasCopies() ? header.ReachLog : 0;
}

}  // namespace vorn::frame
