// Refill and flush paths of the buffered byte streams.
#include "coder/byte_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorn {

// Cursor and Limit start equal, so nothing is read until the first Get() or Read() finds the
// buffer empty and calls Refill.
ByteReader::ByteReader(std::FILE* file, uint64_t startOffset)
    : File(file), Buffer(new uint8_t[StreamBufferBytes]), LimitOffset(startOffset) {
  Cursor = Limit = Buffer.get();
}

// The span itself serves as the buffer. AtEnd is set from the start, so Refill never looks for a
// file or source, and LimitOffset is the full size so that Position() begins at 0.
ByteReader::ByteReader(std::span<const uint8_t> bytes)
    : Cursor(bytes.data()), Limit(bytes.data() + bytes.size()), LimitOffset(bytes.size()), AtEnd(true) {}

ByteReader::ByteReader(const ByteSource& source) : Source(source), Buffer(new uint8_t[StreamBufferBytes]) {
  Cursor = Limit = Buffer.get();
}

// Call this only when Cursor equals Limit, as GetSlow and Read do: unread bytes would be
// overwritten. It returns false once no byte came.
bool ByteReader::Refill() {
  if (AtEnd) return false;
  size_t got = 0;
  if (File) {
    errno = 0;
    got = std::fread(Buffer.get(), 1, StreamBufferBytes, File);
    // A short count means the end or a failure. Either way the bytes that did arrive are still
    // served before the input ends.
    if (got < StreamBufferBytes) {
      AtEnd = true;
      if (std::ferror(File)) {
        Error = true;
        ErrorCode = errno;
      }
    }
  } else if (!Source.Read(Source.Context, Buffer.get(), StreamBufferBytes, got) || got > StreamBufferBytes) {
    // A source claiming more than the capacity counts as failed too. Dropping its count keeps
    // Limit inside the buffer.
    AtEnd = true;
    Error = true;
    got = 0;
  } else if (got == 0) {
    AtEnd = true;
  }
  Cursor = Buffer.get();
  Limit = Cursor + got;
  LimitOffset += got;
  return got != 0;
}

int ByteReader::GetSlow() {
  if (Refill()) return *Cursor++;
  PastEnd = true;
  return -1;
}

void ByteReader::EndHere() {
  // Taking the unread bytes off the offset keeps Position() unchanged: with LimitOffset 65536 and
  // 100 bytes unread, both give 65436.
  LimitOffset -= static_cast<uint64_t>(Limit - Cursor);
  Limit = Cursor;
  AtEnd = true;
}

size_t ByteReader::Read(uint8_t* destination, size_t count) {
  size_t done = 0;
  while (done < count) {
    if (Cursor == Limit && !Refill()) break;
    size_t piece = std::min(count - done, static_cast<size_t>(Limit - Cursor));
    std::memcpy(destination + done, Cursor, piece);
    Cursor += piece;
    done += piece;
  }
  return done;
}

ByteWriter::ByteWriter(std::FILE* file, uint64_t startOffset)
    : File(file), Buffer(new uint8_t[StreamBufferBytes]), FlushedOffset(startOffset) {
  Cursor = Buffer.get();
  End = Cursor + StreamBufferBytes;
}

ByteWriter::ByteWriter(std::vector<uint8_t>& sink)
    : Sink(&sink), Buffer(new uint8_t[StreamBufferBytes]), FlushedOffset(sink.size()) {
  Cursor = Buffer.get();
  End = Cursor + StreamBufferBytes;
}

ByteWriter::ByteWriter(const ByteSink& sink) : Function(sink), Buffer(new uint8_t[StreamBufferBytes]) {
  Cursor = Buffer.get();
  End = Cursor + StreamBufferBytes;
}

ByteWriter::~ByteWriter() {
  // The input may be gone by now.
  FailureEnds = nullptr;
  // A failure here can reach nobody, so an owner that needs the result calls Flush() first.
  FlushBuffer();
}

void ByteWriter::FlushBuffer() {
  size_t count = static_cast<size_t>(Cursor - Buffer.get());
  if (count != 0) {
    if (Sink) {
      Sink->insert(Sink->end(), Buffer.get(), Cursor);
    } else if (!Error) {
      // Cleared first so that a failure which sets no errno is recorded as 0, not as a stale
      // number.
      errno = 0;
      const bool written = Function.Write ? Function.Write(Function.Context, Buffer.get(), count)
                                          : std::fwrite(Buffer.get(), 1, count, File) == count;
      if (!written) Fail();
    }
  }
  // The offset advances even when the bytes were dropped, so Position() counts bytes produced
  // rather than bytes stored.
  FlushedOffset += count;
  Cursor = Buffer.get();
}

// Bytes that could not be written are dropped from here on: the error flag
// is sticky and the driver reports the stream as failed.
void ByteWriter::Fail() {
  Error = true;
  ErrorCode = errno;
  if (FailureEnds) FailureEnds->EndHere();
}

void ByteWriter::Write(const uint8_t* bytes, size_t count) {
  while (count != 0) {
    if (Cursor == End) FlushBuffer();
    size_t piece = std::min(count, static_cast<size_t>(End - Cursor));
    std::memcpy(Cursor, bytes, piece);
    Cursor += piece;
    bytes += piece;
    count -= piece;
  }
}

bool ByteWriter::Flush() {
  FlushBuffer();
  // Skipped after an earlier error, which keeps ErrorCode at the first failure.
  if (File && !Error) {
    errno = 0;
    if (std::fflush(File) != 0) Fail();
  }
  return !Error;
}

}  // namespace vorn
