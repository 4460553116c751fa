#include "libvorn/frame_format.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace vorn::frame {

namespace {

bool IsValidBlockSettings(const vorn_settings& settings, const vorn_settings& frame) {
  return settings.order >= VORN_MIN_ORDER && settings.order <= VORN_MAX_ORDER && settings.memory_mb >= 1 &&
         settings.memory_mb <= frame.memory_mb && settings.method >= 0 && settings.method <= VORN_MAX_METHOD;
}

constexpr uint32_t NanosecondsPerSecond = 1'000'000'000;

}  // namespace

uint32_t Check32(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(XXH64(bytes.data(), bytes.size(), 0));
}

uint64_t Checksum64(std::span<const uint8_t> bytes) { return XXH64(bytes.data(), bytes.size(), 0); }

void PutLittle(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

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
  out.push_back(static_cast<uint8_t>(header.Settings.memory_mb - 1));
  out.push_back(static_cast<uint8_t>(header.Settings.method));
  out.push_back(static_cast<uint8_t>(header.BlockLog));
  if (header.Flags & FlagModel) PutLittle(out, header.ModelIdentity, 8);
  if (header.Flags & FlagTime) {
    PutLittle(out, static_cast<uint64_t>(header.Seconds), 8);
    PutLittle(out, header.Nanoseconds, 4);
  }
  if (header.Flags & FlagName) {
    PutLittle(out, header.Name.size(), 2);
    out.insert(out.end(), header.Name.begin(), header.Name.end());
  }
  PutLittle(out, Check32(out), 4);
  return out;
}

vorn_status ParseHeader(std::span<const uint8_t> bytes, Header& header, size_t* needed) {
  // The magic is tested byte by byte as it comes, so that a stream of
  // something else is refused at its first byte.
  for (size_t i = 0; i < std::min(bytes.size(), sizeof Magic); ++i) {
    if (bytes[i] != Magic[i]) return VORN_DAMAGED_INPUT;
  }
  *needed = FixedHeaderBytes;
  if (bytes.size() < 5) return VORN_TRUNCATED_INPUT;
  if (bytes[4] != Version) return VORN_UNKNOWN_VERSION;
  if (bytes.size() < FixedHeaderBytes) return VORN_TRUNCATED_INPUT;
  const uint8_t flags = bytes[5];
  if (flags & ~KnownFlags) return VORN_UNKNOWN_FEATURE;
  size_t size = FixedHeaderBytes + (flags & FlagModel ? 8 : 0) + (flags & FlagTime ? 12 : 0);
  size_t nameSize = 0;
  if (flags & FlagName) {
    *needed = size + 2;
    if (bytes.size() < *needed) return VORN_TRUNCATED_INPUT;
    nameSize = GetLittle(&bytes[size], 2);
    size += 2 + nameSize;
  }
  size += CheckBytes;
  *needed = size;
  if (bytes.size() < size) return VORN_TRUNCATED_INPUT;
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
    read.Seconds = static_cast<int64_t>(GetLittle(&bytes[at], 8));
    read.Nanoseconds = static_cast<uint32_t>(GetLittle(&bytes[at + 8], 4));
    at += 12;
  }
  if (flags & FlagName) read.Name.assign(&bytes[at + 2], &bytes[at + 2 + nameSize]);
  read.Size = size;
  // A header that passed its check but holds what no writer writes is
  // damage all the same: a checked field must still be believed only within
  // its range.
  if (read.Settings.order < VORN_MIN_ORDER || read.Settings.order > VORN_MAX_ORDER ||
      read.Settings.method > VORN_MAX_METHOD || read.BlockLog < VORN_MIN_BLOCK_LOG ||
      read.BlockLog > VORN_MAX_BLOCK_LOG || read.Nanoseconds >= NanosecondsPerSecond ||
      ((flags & FlagName) && !vorn_is_plain_name(read.Name.data(), read.Name.size()))) {
    return VORN_DAMAGED_INPUT;
  }
  header = std::move(read);
  return VORN_OK;
}

Bytes PackBlock(const vorn_settings& frameSettings, const vorn_settings& blockSettings,
                std::span<const uint8_t> content, std::span<const uint8_t> stream) {
  Bytes out;
  out.reserve(16 + (stream.empty() ? content.size() : stream.size()));
  if (stream.empty()) {
    out.push_back(StoredBlock);
    PutLittle(out, content.size(), 4);
    out.insert(out.end(), content.begin(), content.end());
  } else {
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
    case EndRecord: return VORN_DAMAGED_INPUT;
    default: return VORN_UNKNOWN_FEATURE;
  }
  *needed = read.HeadSize;
  if (bytes.size() < read.HeadSize) return VORN_TRUNCATED_INPUT;
  if (read.Kind == CodedBlockWithSettings) {
    read.Settings = vorn_settings{bytes[1], bytes[2] + 1, bytes[3]};
    if (!IsValidBlockSettings(read.Settings, header.Settings)) return VORN_DAMAGED_INPUT;
    at = 4;
  }
  read.ContentSize = static_cast<uint32_t>(GetLittle(&bytes[at], 4));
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
  if (tail.EndSize() != bytes.size()) return VORN_DAMAGED_INPUT;
  const size_t checked = bytes.size() - 8;
  if (GetLittle(&bytes[checked], 4) != Check32(bytes.first(checked))) return VORN_DAMAGED_INPUT;
  End read;
  read.Index.resize(tail.Blocks);
  for (uint32_t i = 0; i < tail.Blocks; ++i) {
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
  info.name[header.Name.size()] = 0;
  info.name_size = header.Name.size();
  info.header_size = header.Size;
}

}  // namespace vorn::frame
