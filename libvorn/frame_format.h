// The frame's bytes: the header, the block records, the copy records and
// the end, packed and checked here and nowhere else (FORMAT.md, "Frames"
// and "Long-range copies", is their description). Nothing here codes a
// stream or touches a thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vorn/vorn.h"

namespace vorn::frame {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t Magic[4] = {0xD7, 'V', 'R', 'F'};
constexpr uint8_t EndMagic[4] = {'F', 'R', 'V', 0xD7};
constexpr uint8_t Version = 1;

enum HeaderFlag : uint8_t {
  FlagModel = 0x01,
  FlagTime = 0x02,
  FlagName = 0x04,
  FlagReadOnly = 0x08,
  FlagLongRange = 0x10,
  KnownFlags = 0x1F,
};

// The first byte of every record after the header. A reader meets an
// unknown kind as a section of a later version and refuses the frame.
enum RecordKind : uint8_t {
  CodedBlock = 'B',
  CodedBlockWithSettings = 'P',
  StoredBlock = 'S',
  EndRecord = 'E',
  CopyRecord = 'C',
};

constexpr size_t FixedHeaderBytes = 10;  // magic to block size
constexpr size_t CheckBytes = 4;
constexpr size_t EndTailBytes = 36;      // content size to end magic
constexpr size_t IndexEntryBytes = 8;
// The smallest record a block can take: a stored block of one byte.
constexpr size_t SmallestBlockRecord = 1 + 4 + 1 + CheckBytes;

struct Header {
  uint8_t Flags = 0;
  vorn_settings Settings{};
  int BlockLog = 0;
  uint64_t ModelIdentity = 0;
  int64_t Seconds = 0;
  uint32_t Nanoseconds = 0;
  Bytes Name;
  int ReachLog = 0;  // with FlagLongRange: no copy reaches further back than 2^ReachLog
  size_t Size = 0;   // bytes, the check included

  uint32_t BlockBytes() const { return uint32_t{1} << BlockLog; }
  bool HasCopies() const { return (Flags & FlagLongRange) != 0; }
  uint64_t Reach() const { return uint64_t{1} << ReachLog; }
};

// One block as the index holds it.
struct IndexEntry {
  uint32_t RecordSize = 0;
  uint32_t ContentSize = 0;
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

struct End {
  std::vector<IndexEntry> Index;
  uint64_t ContentSize = 0;
  uint64_t ContentChecksum = 0;
  uint64_t FrameSize = 0;
};

// The fixed tail of an end, which a reader at the end of a file reads first.
struct EndTail {
  uint32_t Blocks = 0;
  uint64_t FrameSize = 0;
  size_t EndSize() const { return 1 + size_t{Blocks} * IndexEntryBytes + EndTailBytes; }
};

// The head of a block record: what comes before its stream or stored bytes.
struct BlockHead {
  uint8_t Kind = 0;
  vorn_settings Settings{};
  uint32_t ContentSize = 0;
  uint32_t StreamSize = 0;  // a stored block's bytes are its content
  size_t HeadSize = 0;
  size_t RecordSize = 0;
};

uint32_t Check32(std::span<const uint8_t> bytes);
uint64_t Checksum64(std::span<const uint8_t> bytes);

void PutLittle(Bytes& out, uint64_t value, int bytes);
uint64_t GetLittle(const uint8_t* at, int bytes);

Bytes PackHeader(const Header& header);

// Reads a header from the start of `bytes`. VORN_OK when it is whole and
// sound (header.Size tells its length); VORN_TRUNCATED_INPUT when more
// bytes are needed (*needed then says how many in all, as far as known);
// any other status for what no writer produces.
vorn_status ParseHeader(std::span<const uint8_t> bytes, Header& header, size_t* needed);

// Packs a block record around its stream (a coded block) or its content (a
// stored one, when `stream` is empty).
Bytes PackBlock(const vorn_settings& frameSettings, const vorn_settings& blockSettings,
                std::span<const uint8_t> content, std::span<const uint8_t> stream);

// Reads the head of a block record from `bytes`, which begin at its kind.
// As ParseHeader; VORN_UNKNOWN_FEATURE for a kind this version does not know.
vorn_status ParseBlockHead(std::span<const uint8_t> bytes, const Header& header, BlockHead& head, size_t* needed);

// ---- Copies ----
//
// A copy record ('C', body size, count, body, check of the body) stands
// before the block record whose literal bytes its copies are among. Each
// copy is three unsigned LEB128 numbers: the literal bytes of the block
// since the copy before (or the block's start), the length, the distance.

constexpr size_t CopyHeadBytes = 1 + 4 + 4;
constexpr size_t LongestLeb128 = 10;
// A block's content, copies and all, is counted in 32 bits by the index.
constexpr uint64_t MostBlockContent = UINT32_MAX;

struct Copy {
  uint64_t Gap = 0, Length = 0, Distance = 0;
};

void PutLeb128(Bytes& out, uint64_t value);
// Reads one number at `*at`, moving it on; false for one longer than ten
// bytes, one that does not fit 64 bits, or one cut off by the span's end.
bool GetLeb128(std::span<const uint8_t> bytes, size_t* at, uint64_t* value);

// The whole copy record of `copies` (none: no record).
Bytes PackCopies(std::span<const Copy> copies);

// A copy record as read and checked on its own: everything that can be
// known of it before its block's record and the content before it.
struct CopySection {
  Bytes Body;
  uint32_t Count = 0;
  uint64_t Gaps = 0;        // their sum, at most the block's literal bytes
  uint64_t CopyBytes = 0;   // the lengths' sum
  size_t RecordSize = 0;
};

// The size of the copy record that starts `bytes` (at its kind): VORN_OK
// with *size, or VORN_TRUNCATED_INPUT with *needed as ParseHeader.
vorn_status ParseCopyHead(std::span<const uint8_t> bytes, size_t* size, size_t* needed);

// Reads the whole copy record `record` of a frame with `header`, checking
// its check, its count, and each copy's numbers (length at least
// VORN_MIN_COPY, distance 1..the reach and never below the length).
vorn_status ParseCopies(std::span<const uint8_t> record, const Header& header, CopySection& section);

// Whether a copy section can stand before a block of `literalSize` bytes:
// its gaps fit among them and the block's content fits the index.
inline bool CopiesFitBlock(const CopySection& section, uint32_t literalSize) {
  return section.Gaps <= literalSize && section.CopyBytes <= MostBlockContent - literalSize;
}

// Steps through a checked section's copies.
class CopyCursor {
 public:
  explicit CopyCursor(const CopySection& section) : Body(section.Body) {}
  Copy Next();

 private:
  std::span<const uint8_t> Body;
  size_t At = 0;
};

Bytes PackEnd(const End& end);

// Reads a whole end record, which the reader's count of blocks sized.
vorn_status ParseEnd(std::span<const uint8_t> bytes, End& end);

// Reads the last EndTailBytes bytes of a frame.
vorn_status ParseEndTail(std::span<const uint8_t> bytes, EndTail& tail);

// The frame's header as the C interface shows it.
void DescribeHeader(const Header& header, vorn_frame_info& info);

// True when the buffers of a push call (vorn_frame_encode, vorn_frame_decode)
// are ones it can work on: positions within their sizes, and data wherever
// a size says there are bytes.
inline bool ArePushBuffersSound(const vorn_input* input, const vorn_output* output, const int* done) {
  return input != nullptr && output != nullptr && done != nullptr && input->pos <= input->size &&
         output->pos <= output->size && (input->data != nullptr || input->size == 0) &&
         (output->data != nullptr || output->size == 0);
}

}  // namespace vorn::frame
