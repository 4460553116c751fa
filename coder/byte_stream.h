// Buffered byte input and output for the stream coders: 65,536-byte buffers
// over a C stream, over memory or over a caller's function, with the
// per-byte calls inline. Both ends keep a logical position (bytes consumed
// or produced since the start of the file) and sticky error flags, with the
// system's error number, that the driver tests once per stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "platform/compiler.h"

namespace vorn {

constexpr size_t StreamBufferBytes = 65536;

// Input from a function: fills up to `capacity` bytes and sets `got` (0 at
// the end of the input); false for a failure, which counts as HasError().
struct ByteSource {
  bool (*Read)(void* context, uint8_t* buffer, size_t capacity, size_t& got) = nullptr;
  void* Context = nullptr;
};

// Output to a function: takes all `count` bytes, or returns false, after
// which the writer gives it nothing more.
struct ByteSink {
  bool (*Write)(void* context, const uint8_t* bytes, size_t count) = nullptr;
  void* Context = nullptr;
};

class ByteReader {
 public:
  // Reads `file` (not owned) from its current position, which counts as
  // `startOffset` for Position().
  explicit ByteReader(std::FILE* file, uint64_t startOffset = 0);
  // Reads a span of memory that outlives the reader.
  explicit ByteReader(std::span<const uint8_t> bytes);
  // Reads from `source` in pieces of up to StreamBufferBytes.
  explicit ByteReader(const ByteSource& source);

  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;

  // The next byte, or -1 at the end of the input. Asking for a byte after the
  // end sets WentPastEnd().
  VORN_FORCE_INLINE int Get() {
    if (VORN_LIKELY(Cursor != Limit)) return *Cursor++;
    return GetSlow();
  }

  // Copies up to `count` bytes; returns how many came. A short read at the
  // end does not count as going past it.
  size_t Read(uint8_t* destination, size_t count);

  // How many more Get() calls are served from the buffer, with no refill
  // and so no chance of going past the end.
  size_t BufferedBytes() const { return static_cast<size_t>(Limit - Cursor); }
  // The buffered bytes not yet taken, for a coder that looks ahead or
  // takes them itself: it hands back where it stopped with MarkRead.
  const uint8_t* Ahead() const { return Cursor; }
  // The bytes from Ahead() up to `end` are taken. An input ended meanwhile
  // (EndHere) stays ended where it was.
  void MarkRead(const uint8_t* end) { Cursor = end < Limit ? end : Limit; }

  uint64_t Position() const { return LimitOffset - static_cast<uint64_t>(Limit - Cursor); }
  bool HasError() const { return Error; }
  // The errno of the failed read; 0 when none failed or none was set.
  int ErrorNumber() const { return ErrorCode; }
  bool WentPastEnd() const { return PastEnd; }

  // Ends the input where it stands, as if the file ended here: the next
  // Get() gives -1 and sets WentPastEnd().
  void EndHere();

 private:
  int GetSlow();
  bool Refill();

  std::FILE* File = nullptr;
  ByteSource Source;
  std::unique_ptr<uint8_t[]> Buffer;
  const uint8_t* Cursor = nullptr;
  const uint8_t* Limit = nullptr;
  uint64_t LimitOffset = 0;  // logical offset of the byte at Limit
  bool AtEnd = false;
  bool Error = false;
  bool PastEnd = false;
  int ErrorCode = 0;
};

class ByteWriter {
 public:
  // Writes to `file` (not owned) at its current position, which counts as
  // `startOffset` for Position().
  explicit ByteWriter(std::FILE* file, uint64_t startOffset = 0);
  // Appends to a vector that outlives the writer.
  explicit ByteWriter(std::vector<uint8_t>& sink);
  // Hands full buffers to `sink`.
  explicit ByteWriter(const ByteSink& sink);
  ~ByteWriter();

  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;

  VORN_FORCE_INLINE void Put(uint8_t byte) {
    if (VORN_UNLIKELY(Cursor == End)) FlushBuffer();
    *Cursor++ = byte;
  }
  void Write(const uint8_t* bytes, size_t count);

  // For a loop that stores its bytes itself, with one bound check per run
  // rather than one per byte: the free part of the buffer (flushed first
  // when full, so never empty), then MarkWritten with the end of what the
  // loop stored there. Between the two, Position() leaves those bytes out.
  std::span<uint8_t> FreeSpace() {
    if (Cursor == End) FlushBuffer();
    return {Cursor, End};
  }
  void MarkWritten(uint8_t* end) { Cursor = end; }

  // Hands every buffered byte to the file and flushes it; false when any
  // write so far has failed.
  [[nodiscard]] bool Flush();

  uint64_t Position() const { return FlushedOffset + static_cast<uint64_t>(Cursor - Buffer.get()); }
  bool HasError() const { return Error; }
  // The errno of the first failed write; 0 when none failed or none was set.
  int ErrorNumber() const { return ErrorCode; }

  // The first failed write ends `input` (see ByteReader::EndHere), so that
  // a coder reading it stops within a buffer of the failure instead of
  // coding the rest of its input for nothing. The check rides on the
  // buffer flush; the per-byte path is untouched.
  void EndInputOnFailure(ByteReader& input) { FailureEnds = &input; }

 private:
  void FlushBuffer();
  void Fail();

  std::FILE* File = nullptr;
  std::vector<uint8_t>* Sink = nullptr;
  ByteSink Function;
  std::unique_ptr<uint8_t[]> Buffer;
  uint8_t* Cursor = nullptr;
  uint8_t* End = nullptr;
  uint64_t FlushedOffset = 0;
  ByteReader* FailureEnds = nullptr;
  bool Error = false;
  int ErrorCode = 0;
};

}  // namespace vorn
