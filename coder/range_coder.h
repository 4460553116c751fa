// The carry-less range coder: 32-bit low and range, settled top bytes of low
// emitted at once, and instead of carry propagation a forced cut of range
// when it gets too small while the top byte is still open. Encoder and
// decoder run the same arithmetic on low and range, so they normalise at
// the same points and the decoder stops on the encoder's last byte.
#pragma once

#include <cstdint>

#include "coder/byte_stream.h"
#include "platform/compiler.h"

namespace vorn {

constexpr uint32_t TopThreshold = 1u << 24;
constexpr uint32_t BottomThreshold = 1u << 15;
constexpr int BinaryScaleBits = 14;

struct RangeEncoder {
  uint32_t Low = 0;
  uint32_t Range = 0xFFFFFFFF;
  // Set for good when an interval of no width reached the normalisation
  // (a total above the range, or a count of 0): the output is then useless,
  // and the caller, which tests this once per stream, must discard it.
  bool Failed = false;

  void StartEncoding() {
    Low = 0;
    Range = 0xFFFFFFFF;
    Failed = false;
  }
  // [lowCount, highCount) of total; total must not exceed the range after
  // normalisation (at least BottomThreshold).
  // The division's remainder is dropped: the part of the range it would
  // have covered belongs to no symbol, the price of one division a symbol.
  VORN_FORCE_INLINE void EncodeInterval(uint32_t lowCount, uint32_t highCount, uint32_t total) {
    const uint32_t countWidth = Range / total;
    Low += countWidth * lowCount;
    Range = countWidth * (highCount - lowCount);
  }
  VORN_FORCE_INLINE void EncodeShifted(uint32_t lowCount, uint32_t highCount, int shift) {
    const uint32_t countWidth = Range >> shift;
    Low += countWidth * lowCount;
    Range = countWidth * (highCount - lowCount);
  }
  VORN_FORCE_INLINE void NormalizeEncoder(ByteWriter& out);
  // Marks the stream as failed and starts afresh; out of line, so that the
  // test that calls it costs the normalisation no registers.
  VORN_NOINLINE void GiveUp() {
    StartEncoding();
    Failed = true;
  }
  void FlushEncoder(ByteWriter& out) {
    for (int i = 0; i < 4; ++i) {
      out.Put(static_cast<uint8_t>(Low >> 24));
      Low <<= 8;
    }
  }
};

struct RangeDecoder {
  uint32_t Low = 0;
  uint32_t Range = 0xFFFFFFFF;
  // The code less Low, kept as such rather than the code itself: every
  // decision reads it, and only a symbol past the first of its total moves
  // it (by what it moves Low).
  uint32_t Offset = 0;

  void StartDecoding(ByteReader& in) {
    Low = 0;
    Range = 0xFFFFFFFF;
    Offset = 0;
    for (int i = 0; i < 4; ++i) Offset = (Offset << 8) | static_cast<uint32_t>(in.Get());
  }
  // Decoding one symbol takes three calls, as the encoder's EncodeInterval
  // does in one: DivideRange or ShiftRange leaves Range as the width of one
  // count of the total, the caller finds the symbol from CodeCount or
  // CodeOffset, and RemoveInterval takes the symbol's interval out. The
  // division happens once and its result stays in Range for the last step.
  VORN_FORCE_INLINE void DivideRange(uint32_t total) { Range /= total; }
  VORN_FORCE_INLINE void ShiftRange(int shift) { Range >>= shift; }
  // After DivideRange: the cumulative count at which the code lies; at or
  // above every symbol's interval for a damaged stream, which callers take
  // as an escape.
  VORN_FORCE_INLINE uint32_t CodeCount() const { return Offset / Range; }
  // The code's offset into the current interval, for the one-symbol test
  // against p x Range after ShiftRange, which needs no division.
  VORN_FORCE_INLINE uint32_t CodeOffset() const { return Offset; }
  VORN_FORCE_INLINE void RemoveInterval(uint32_t lowCount, uint32_t highCount) {
    const uint32_t start = Range * lowCount;
    Low += start;
    Offset -= start;
    Range *= highCount - lowCount;
  }
  VORN_FORCE_INLINE void NormalizeDecoder(ByteReader& in);
};

// ---- Normalisation ---------------------------------------------------------
//
// While the top byte of low is settled (low and low + range agree in it) it
// is shifted out. When it is still open but range has fallen below
// BottomThreshold, range is cut to end exactly at the next multiple of 2^15
// above low, which settles the top byte without any carry. Past the end of
// the input the decoder shifts in all-one bytes (Get() gives -1), which sets
// every bit of the offset: it then lies above every interval, and every
// decision is an escape.

// A range of 0 looks settled for ever and would be shifted out byte after
// byte without end. The test sits on the settled branch, before its byte is
// written: there it costs the per-symbol path about a third of what it cost
// after the write (callgrind on a 150 KB text: +0.46 M instructions rather
// than +1.0 M), since the compiler keeps the usual exit straight. A failed
// encoder goes on from a fresh state so that the rest of the stream costs
// no more than usual.
VORN_FORCE_INLINE void RangeEncoder::NormalizeEncoder(ByteWriter& out) {
  for (;;) {
    if ((Low ^ (Low + Range)) >= TopThreshold) {
      if (Range >= BottomThreshold) return;
      Range = (0 - Low) & (BottomThreshold - 1);
    } else if (VORN_UNLIKELY(Range == 0)) {
      return GiveUp();
    }
    out.Put(static_cast<uint8_t>(Low >> 24));
    Range <<= 8;
    Low <<= 8;
  }
}

// The most bytes one normalisation after a symbol can read, which lets a
// decoding loop know how many symbols the buffered input serves. Every
// interval is at least one count wide, so range enters at 1 or more, and
// low + range never passes 2^32. A settled range is below 2^24, so shifting
// it loses nothing; from at most 2^7 one settled shift goes below 2^15 and
// the cut may follow; the cut ends low + range on a multiple of 2^15, which
// every later shift keeps, so no later cut lowers range again; and from
// 2^8 on, two shifts reach 2^24, where range is open and large enough.
constexpr int MaxBytesPerNormalization = 4;

VORN_FORCE_INLINE void RangeDecoder::NormalizeDecoder(ByteReader& in) {
  for (;;) {
    if ((Low ^ (Low + Range)) >= TopThreshold) {
      if (Range >= BottomThreshold) return;
      Range = (0 - Low) & (BottomThreshold - 1);
    }
    Offset = (Offset << 8) | static_cast<uint32_t>(in.Get());
    Range <<= 8;
    Low <<= 8;
  }
}

}  // namespace vorn
