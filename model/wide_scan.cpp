// The wide scans' SSSE3 bodies, compiled for that extension alone and run
// only where the processor reports it.
#include "model/wide_scan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORN_WIDE_SCANS 1
#endif

namespace vorn {

#ifdef VORN_WIDE_SCANS

std::atomic<bool> WideScansOn{__builtin_cpu_supports("ssse3") != 0};

namespace {

#define VORN_SSSE3 __attribute__((target("ssse3")))

// Bit s of the 32 bytes: SymbolMask[s] holds the stamp, s is masked.
struct MaskedBits {
  __m128i Low, High;  // symbols 0..127 and 128..255
};

VORN_SSSE3 inline MaskedBits LoadMaskedBits(const uint8_t* symbolMask, uint8_t stamp) {
  alignas(16) uint16_t bits[16];
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(stamp));
  for (int i = 0; i < 16; ++i) {
    const __m128i marks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbolMask + 16 * i));
    bits[i] = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(marks, wanted)));
  }
  return {_mm_load_si128(reinterpret_cast<const __m128i*>(bits)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(bits + 8))};
}

// Sixteen states, 96 bytes, as their symbols and their frequencies, each
// in one register. The shuffles take the two bytes of each state of 48
// bytes (states at 0, 6, ..., 42) to the symbol half and the frequency
// half of one register; -1 clears a byte.
struct Chunk {
  __m128i Symbols, Frequencies;
};

VORN_SSSE3 inline __m128i GatherEight(const uint8_t* bytes) {
  const __m128i fromA = _mm_setr_epi8(0, 6, 12, -1, -1, -1, -1, -1, 1, 7, 13, -1, -1, -1, -1, -1);
  const __m128i fromB = _mm_setr_epi8(-1, -1, -1, 2, 8, 14, -1, -1, -1, -1, -1, 3, 9, 15, -1, -1);
  const __m128i fromC = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 4, 10, -1, -1, -1, -1, -1, -1, 5, 11);
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 32));
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, fromA), _mm_shuffle_epi8(b, fromB)),
                      _mm_shuffle_epi8(c, fromC));
}

VORN_SSSE3 inline Chunk LoadChunk(const SymbolState* states) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(states);
  const __m128i first = GatherEight(bytes);
  const __m128i second = GatherEight(bytes + 48);
  return {_mm_unpacklo_epi64(first, second), _mm_unpackhi_epi64(first, second)};
}

// 0xFF in the byte of every state whose symbol is unmasked. The byte of
// the table that holds symbol s's bit, s / 8 of 0..31, is looked up in
// both halves: +0x70 keeps 0..15 in the low half's range and moves 16..31
// to where a shuffle gives 0, and flipping the top bit does the opposite
// for the high half.
VORN_SSSE3 inline __m128i OpenStates(const MaskedBits& masked, __m128i symbols) {
  const __m128i byteIndex = _mm_and_si128(_mm_srli_epi16(symbols, 3), _mm_set1_epi8(0x1F));
  const __m128i lowIndex = _mm_add_epi8(byteIndex, _mm_set1_epi8(0x70));
  const __m128i highIndex = _mm_xor_si128(lowIndex, _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i maskByte =
      _mm_or_si128(_mm_shuffle_epi8(masked.Low, lowIndex), _mm_shuffle_epi8(masked.High, highIndex));
  const __m128i bitOf = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i bit = _mm_shuffle_epi8(bitOf, _mm_and_si128(symbols, _mm_set1_epi8(7)));
  return _mm_cmpeq_epi8(_mm_and_si128(maskByte, bit), _mm_setzero_si128());
}

// The two 64-bit halves of sums from _mm_sad_epu8, added.
VORN_SSSE3 inline uint32_t SumBytes(__m128i halves) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves))));
}

inline uint32_t OpenFrequency(const SymbolState& state, const uint8_t* symbolMask, uint8_t stamp) {
  return symbolMask[state.Symbol] != stamp ? state.Frequency : 0;
}

}  // namespace

VORN_SSSE3 EncoderScan WideEncoderScan(const SymbolState* states, int count, int symbol, const uint8_t* symbolMask,
                                       uint8_t stamp) {
  const MaskedBits masked = LoadMaskedBits(symbolMask, stamp);
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(symbol));
  const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i zero = _mm_setzero_si128();
  EncoderScan scan{count, 0, 0};
  // The sums stay in the two 64-bit halves of a register until the end.
  __m128i total = zero;
  int i = 0;
  // The end of the input (-1) is in no context.
  if (symbol >= 0) {
    for (; i + WideChunkStates <= count; i += WideChunkStates) {
      const Chunk chunk = LoadChunk(states + i);
      const __m128i open = _mm_and_si128(chunk.Frequencies, OpenStates(masked, chunk.Symbols));
      if (const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk.Symbols, wanted)); found != 0) {
        const int at = __builtin_ctz(static_cast<unsigned>(found));
        const __m128i before = _mm_cmplt_epi8(lane, _mm_set1_epi8(static_cast<char>(at)));
        scan.Position = i + at;
        scan.Before = SumBytes(_mm_add_epi64(total, _mm_sad_epu8(_mm_and_si128(open, before), zero)));
        total = _mm_add_epi64(total, _mm_sad_epu8(open, zero));
        i += WideChunkStates;
        break;
      }
      total = _mm_add_epi64(total, _mm_sad_epu8(open, zero));
    }
  }
  for (; i + WideChunkStates <= count; i += WideChunkStates) {
    const Chunk chunk = LoadChunk(states + i);
    total = _mm_add_epi64(total, _mm_sad_epu8(_mm_and_si128(chunk.Frequencies, OpenStates(masked, chunk.Symbols)), zero));
  }
  scan.Total = SumBytes(total);
  for (; i < count; ++i) {
    if (scan.Position == count && states[i].Symbol == symbol) {
      scan.Position = i;
      scan.Before = scan.Total;
    }
    scan.Total += OpenFrequency(states[i], symbolMask, stamp);
  }
  if (scan.Position == count) scan.Before = scan.Total;
  return scan;
}

VORN_SSSE3 uint32_t WideUnmaskedSum(const SymbolState* states, int count, const uint8_t* symbolMask, uint8_t stamp,
                                    uint32_t (&chunkSums)[MaxWideChunks]) {
  const MaskedBits masked = LoadMaskedBits(symbolMask, stamp);
  uint32_t total = 0;
  int i = 0;
  for (; i + WideChunkStates <= count; i += WideChunkStates) {
    const Chunk chunk = LoadChunk(states + i);
    const uint32_t sum =
        SumBytes(_mm_sad_epu8(_mm_and_si128(chunk.Frequencies, OpenStates(masked, chunk.Symbols)), _mm_setzero_si128()));
    chunkSums[i / WideChunkStates] = sum;
    total += sum;
  }
  for (; i < count; ++i) total += OpenFrequency(states[i], symbolMask, stamp);
  return total;
}

#else

// Never run here (WideScansOn stays false), but kept whole so that the
// callers need no test of their own.
std::atomic<bool> WideScansOn{false};

EncoderScan WideEncoderScan(const SymbolState* states, int count, int symbol, const uint8_t* symbolMask,
                            uint8_t stamp) {
  EncoderScan scan{count, 0, 0};
  for (int i = 0; i < count; ++i) {
    if (scan.Position == count && states[i].Symbol == symbol) scan.Position = i, scan.Before = scan.Total;
    if (symbolMask[states[i].Symbol] != stamp) scan.Total += states[i].Frequency;
  }
  if (scan.Position == count) scan.Before = scan.Total;
  return scan;
}

uint32_t WideUnmaskedSum(const SymbolState* states, int count, const uint8_t* symbolMask, uint8_t stamp,
                         uint32_t (&chunkSums)[MaxWideChunks]) {
  uint32_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (i % WideChunkStates == 0) chunkSums[i / WideChunkStates] = 0;
    const uint32_t open = symbolMask[states[i].Symbol] != stamp ? states[i].Frequency : 0;
    if (i / WideChunkStates < count / WideChunkStates) chunkSums[i / WideChunkStates] += open;
    total += open;
  }
  return total;
}

#endif

}  // namespace vorn
