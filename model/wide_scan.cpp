// The wide scans' SSSE3, AVX2 and AVX-512 bodies, each compiled for its
// extension alone and run only where the processor reports it.
#include "model/wide_scan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORN_WIDE_SCANS 1
#endif

namespace vorn {

#ifdef VORN_WIDE_SCANS

std::atomic<bool> WideScansOn{__builtin_cpu_supports("ssse3") != 0};
std::atomic<bool> WideScansAvx2{__builtin_cpu_supports("avx2") != 0};
std::atomic<bool> WideScansAvx512{__builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                                  __builtin_cpu_supports("avx512vbmi") != 0};

namespace {

#define VORN_SSSE3 __attribute__((target("ssse3")))
// The helpers are always inlined, which the compiler refuses into a body
// compiled for less: a helper of the wider form called from the narrower
// one (where it would fault) cannot build.
#define VORN_SSSE3_HELPER __attribute__((target("ssse3"), always_inline)) inline
#define VORN_AVX2_HELPER __attribute__((target("avx2"), always_inline)) inline

// Bit s of the 32 bytes: SymbolMask[s] holds the stamp, s is masked.
struct MaskedBits {
  __m128i Low, High;  // symbols 0..127 and 128..255
};

VORN_SSSE3_HELPER MaskedBits LoadMaskedBits(const uint8_t* symbolMask, uint8_t stamp) {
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

VORN_SSSE3_HELPER __m128i GatherEight(const uint8_t* bytes) {
  const __m128i fromA = _mm_setr_epi8(0, 6, 12, -1, -1, -1, -1, -1, 1, 7, 13, -1, -1, -1, -1, -1);
  const __m128i fromB = _mm_setr_epi8(-1, -1, -1, 2, 8, 14, -1, -1, -1, -1, -1, 3, 9, 15, -1, -1);
  const __m128i fromC = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 4, 10, -1, -1, -1, -1, -1, -1, 5, 11);
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 32));
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, fromA), _mm_shuffle_epi8(b, fromB)),
                      _mm_shuffle_epi8(c, fromC));
}

VORN_SSSE3_HELPER Chunk LoadChunk(const SymbolState* states) {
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
VORN_SSSE3_HELPER __m128i OpenStates(const MaskedBits& masked, __m128i symbols) {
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
VORN_SSSE3_HELPER uint32_t SumBytes(__m128i halves) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves))));
}

// The chunk that starts at `next`, as far as the states go: a ragged
// context ends with the chunk of its last states, which overlaps the whole
// one before, and `fresh` then marks the lanes that one did not hold.
// Every wide scan has at least one chunk's worth of states.
VORN_SSSE3_HELPER int LastChunkStart(int next, int count, __m128i lane, __m128i& fresh) {
  if (next + WideChunkStates <= count) return next;
  const int start = count - WideChunkStates;
  fresh = _mm_cmpgt_epi8(lane, _mm_set1_epi8(static_cast<char>(next - start - 1)));
  return start;
}

VORN_SSSE3_HELPER __m128i LaneIndices() { return _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

// ---- AVX2: 32 states, 192 bytes, the first sixteen in the low lane and
// the next sixteen in the high one, each lane shuffled as above.

#define VORN_AVX2 __attribute__((target("avx2")))
constexpr int WideChunkStates2 = 2 * WideChunkStates;

struct Chunk2 {
  __m256i Symbols, Frequencies;
};

VORN_AVX2_HELPER __m256i LoadLanes(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

VORN_AVX2_HELPER __m256i GatherEight2(const uint8_t* bytes) {
  const __m256i fromA = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, 6, 12, -1, -1, -1, -1, -1, 1, 7, 13, -1, -1, -1, -1, -1));
  const __m256i fromB = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(-1, -1, -1, 2, 8, 14, -1, -1, -1, -1, -1, 3, 9, 15, -1, -1));
  const __m256i fromC = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 4, 10, -1, -1, -1, -1, -1, -1, 5, 11));
  constexpr int Lane = 6 * WideChunkStates;
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_shuffle_epi8(LoadLanes(bytes, bytes + Lane), fromA),
                      _mm256_shuffle_epi8(LoadLanes(bytes + 16, bytes + Lane + 16), fromB)),
      _mm256_shuffle_epi8(LoadLanes(bytes + 32, bytes + Lane + 32), fromC));
}

VORN_AVX2_HELPER Chunk2 LoadChunk2(const SymbolState* states) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(states);
  const __m256i first = GatherEight2(bytes);
  const __m256i second = GatherEight2(bytes + 48);
  return {_mm256_unpacklo_epi64(first, second), _mm256_unpackhi_epi64(first, second)};
}

VORN_AVX2_HELPER __m256i OpenStates2(__m256i maskedLow, __m256i maskedHigh, __m256i symbols) {
  const __m256i byteIndex = _mm256_and_si256(_mm256_srli_epi16(symbols, 3), _mm256_set1_epi8(0x1F));
  const __m256i lowIndex = _mm256_add_epi8(byteIndex, _mm256_set1_epi8(0x70));
  const __m256i highIndex = _mm256_xor_si256(lowIndex, _mm256_set1_epi8(static_cast<char>(0x80)));
  const __m256i maskByte =
      _mm256_or_si256(_mm256_shuffle_epi8(maskedLow, lowIndex), _mm256_shuffle_epi8(maskedHigh, highIndex));
  const __m256i bitOf = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128));
  const __m256i bit = _mm256_shuffle_epi8(bitOf, _mm256_and_si256(symbols, _mm256_set1_epi8(7)));
  return _mm256_cmpeq_epi8(_mm256_and_si256(maskByte, bit), _mm256_setzero_si256());
}

// The four 64-bit sums of _mm256_sad_epu8, folded to the two halves of one
// 128-bit register: the low lane's and the high lane's.
VORN_AVX2_HELPER __m128i LaneSums(__m256i sums) {
  const __m128i low = _mm256_castsi256_si128(sums);
  const __m128i high = _mm256_extracti128_si256(sums, 1);
  return _mm_add_epi64(_mm_unpacklo_epi64(low, high), _mm_unpackhi_epi64(low, high));
}

VORN_AVX2_HELPER MaskedBits LoadMaskedBits2(const uint8_t* symbolMask, uint8_t stamp) {
  alignas(16) uint32_t bits[8];
  const __m256i wanted = _mm256_set1_epi8(static_cast<char>(stamp));
  for (int i = 0; i < 8; ++i) {
    const __m256i marks = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbolMask + 32 * i));
    bits[i] = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(marks, wanted)));
  }
  return {_mm_load_si128(reinterpret_cast<const __m128i*>(bits)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(bits + 4))};
}

// As LastChunkStart.
VORN_AVX2_HELPER int LastChunkStart2(int next, int count, __m256i lane, __m256i& fresh) {
  if (next + WideChunkStates2 <= count) return next;
  const int start = count - WideChunkStates2;
  fresh = _mm256_cmpgt_epi8(lane, _mm256_set1_epi8(static_cast<char>(next - start - 1)));
  return start;
}

VORN_AVX2_HELPER __m256i LaneIndices2() {
  return _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                          26, 27, 28, 29, 30, 31);
}

VORN_AVX2 EncoderScan EncoderScanAvx2(const SymbolState* states, int count, int symbol, const uint8_t* symbolMask,
                                      uint8_t stamp) {
  const MaskedBits masked = LoadMaskedBits2(symbolMask, stamp);
  const __m256i maskedLow = _mm256_broadcastsi128_si256(masked.Low);
  const __m256i maskedHigh = _mm256_broadcastsi128_si256(masked.High);
  const __m256i wanted = _mm256_set1_epi8(static_cast<char>(symbol));
  const __m256i lane = LaneIndices2();
  const __m256i zero = _mm256_setzero_si256();
  EncoderScan scan{count, 0, 0};
  __m256i total = zero;
  // The end of the input (-1) is in no context. The lanes of a last chunk
  // that overlap the one before cannot hold the symbol: it would have been
  // found there.
  bool searching = symbol >= 0;
  for (int next = 0; next < count; next += WideChunkStates2) {
    __m256i fresh = _mm256_cmpeq_epi8(zero, zero);
    const int start = LastChunkStart2(next, count, lane, fresh);
    const Chunk2 chunk = LoadChunk2(states + start);
    const __m256i open =
        _mm256_and_si256(_mm256_and_si256(chunk.Frequencies, OpenStates2(maskedLow, maskedHigh, chunk.Symbols)), fresh);
    if (searching) {
      if (const uint32_t found = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(chunk.Symbols, wanted)));
          found != 0) {
        const int at = __builtin_ctz(found);
        const __m256i before = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(at)), lane);
        scan.Position = start + at;
        scan.Before = SumBytes(LaneSums(_mm256_add_epi64(total, _mm256_sad_epu8(_mm256_and_si256(open, before), zero))));
        searching = false;
      }
    }
    total = _mm256_add_epi64(total, _mm256_sad_epu8(open, zero));
  }
  scan.Total = SumBytes(LaneSums(total));
  if (scan.Position == count) scan.Before = scan.Total;
  return scan;
}

VORN_AVX2 uint32_t UnmaskedSumAvx2(const SymbolState* states, int count, const uint8_t* symbolMask, uint8_t stamp,
                                   uint8_t (&open)[256]) {
  const MaskedBits masked = LoadMaskedBits2(symbolMask, stamp);
  const __m256i maskedLow = _mm256_broadcastsi128_si256(masked.Low);
  const __m256i maskedHigh = _mm256_broadcastsi128_si256(masked.High);
  const __m256i lane = LaneIndices2();
  const __m256i zero = _mm256_setzero_si256();
  __m256i total = zero;
  for (int next = 0; next < count; next += WideChunkStates2) {
    __m256i fresh = _mm256_cmpeq_epi8(zero, zero);
    const int start = LastChunkStart2(next, count, lane, fresh);
    const Chunk2 chunk = LoadChunk2(states + start);
    const __m256i frequencies = _mm256_and_si256(chunk.Frequencies, OpenStates2(maskedLow, maskedHigh, chunk.Symbols));
    // An overlapping last chunk writes again what the one before wrote.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(open + start), frequencies);
    total = _mm256_add_epi64(total, _mm256_sad_epu8(_mm256_and_si256(frequencies, fresh), zero));
  }
  return SumBytes(LaneSums(total));
}

VORN_AVX2_HELPER uint32_t EqualBytes2(const uint8_t* bytes, __m256i wanted) {
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)), wanted)));
}

// Sixteen states, 96 bytes, in three loads: bit 6j of the 96 bits (the
// first 64, then the rest) is set when state j holds `wanted`.
VORN_AVX2 int FindSymbolAvx2(const SymbolState* states, int count, int symbol) {
  const __m256i wanted = _mm256_set1_epi8(static_cast<char>(symbol));
  constexpr uint64_t LowSymbols = 0x1041041041041041;  // states 0..10
  constexpr uint32_t HighSymbols = 0x04104104;         // states 11..15, from byte 64
  int i = 0;
  for (; i + WideChunkStates <= count; i += WideChunkStates) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(states + i);
    const uint64_t low = (EqualBytes2(bytes, wanted) | uint64_t{EqualBytes2(bytes + 32, wanted)} << 32) & LowSymbols;
    if (low != 0) return i + __builtin_ctzll(low) / 6;
    if (const uint32_t high = EqualBytes2(bytes + 64, wanted) & HighSymbols; high != 0)
      return i + (64 + __builtin_ctz(high)) / 6;
  }
  return i;
}

// ---- AVX-512: 64 states, 384 bytes, in six registers. Byte 6j of the
// 384 is state j's symbol and byte 6j + 1 its frequency; VBMI's two-table
// byte permutes take them from each pair of registers (128 bytes, states
// 0-21, 22-42 and 43-63), and the mask bytes are looked up the same way,
// from all 256 of them held in four registers.

#define VORN_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#define VORN_AVX512_HELPER __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline
constexpr int WideChunkStates3 = 4 * WideChunkStates;

struct Chunk3 {
  __m512i Symbols, Frequencies;
};

// The byte of each lane's state in its pair of registers: 6j mod 128.
VORN_AVX512_HELPER __m512i SymbolIndices3() {
  alignas(64) static constexpr uint8_t Indices[64] = {
      0,   6,   12,  18,  24,  30,  36,  42,  48,  54,  60,  66,  72,  78,  84,  90,  96,  102, 108, 114, 120, 126,
      4,   10,  16,  22,  28,  34,  40,  46,  52,  58,  64,  70,  76,  82,  88,  94,  100, 106, 112, 118, 124,
      2,   8,   14,  20,  26,  32,  38,  44,  50,  56,  62,  68,  74,  80,  86,  92,  98,  104, 110, 116, 122};
  return _mm512_load_si512(Indices);
}
constexpr uint64_t SecondPair = ((uint64_t{1} << 43) - 1) & ~((uint64_t{1} << 22) - 1);  // states 22-42
constexpr uint64_t ThirdPair = ~((uint64_t{1} << 43) - 1);                              // states 43-63

VORN_AVX512_HELPER __m512i Pick3(const __m512i (&bytes)[6], __m512i indices) {
  const __m512i first = _mm512_permutex2var_epi8(bytes[0], indices, bytes[1]);
  const __m512i second = _mm512_permutex2var_epi8(bytes[2], indices, bytes[3]);
  const __m512i third = _mm512_permutex2var_epi8(bytes[4], indices, bytes[5]);
  return _mm512_mask_blend_epi8(ThirdPair, _mm512_mask_blend_epi8(SecondPair, first, second), third);
}

VORN_AVX512_HELPER void LoadBytes3(const SymbolState* states, __m512i (&bytes)[6]) {
  const uint8_t* start = reinterpret_cast<const uint8_t*>(states);
  for (int k = 0; k < 6; ++k) bytes[k] = _mm512_loadu_si512(start + 64 * k);
}

VORN_AVX512_HELPER Chunk3 LoadChunk3(const SymbolState* states, __m512i symbolIndices) {
  __m512i bytes[6];
  LoadBytes3(states, bytes);
  return {Pick3(bytes, symbolIndices), Pick3(bytes, _mm512_add_epi8(symbolIndices, _mm512_set1_epi8(1)))};
}

// The mask as 0xFF (masked) or 0 for each symbol, in four registers.
struct MaskedBytes3 {
  __m512i Low[2], High[2];  // symbols 0-127 and 128-255
};

VORN_AVX512_HELPER MaskedBytes3 LoadMaskedBytes3(const uint8_t* symbolMask, uint8_t stamp) {
  const __m512i wanted = _mm512_set1_epi8(static_cast<char>(stamp));
  MaskedBytes3 masked;
  for (int k = 0; k < 2; ++k) {
    masked.Low[k] = _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(symbolMask + 64 * k), wanted));
    masked.High[k] = _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(symbolMask + 128 + 64 * k), wanted));
  }
  return masked;
}

// A bit for every state whose symbol is unmasked.
VORN_AVX512_HELPER uint64_t OpenStates3(const MaskedBytes3& masked, __m512i symbols) {
  const __m512i low = _mm512_permutex2var_epi8(masked.Low[0], symbols, masked.Low[1]);
  const __m512i high = _mm512_permutex2var_epi8(masked.High[0], symbols, masked.High[1]);
  const __m512i marks = _mm512_mask_blend_epi8(_mm512_movepi8_mask(symbols), low, high);
  return ~_mm512_movepi8_mask(marks);
}

// The lanes of a last chunk that overlaps the one before, as LastChunkStart.
VORN_AVX512_HELPER int LastChunkStart3(int next, int count, uint64_t& fresh) {
  if (next + WideChunkStates3 <= count) return next;
  const int start = count - WideChunkStates3;
  fresh = ~uint64_t{0} << (next - start);
  return start;
}

// The eight 64-bit sums of _mm512_sad_epu8, added.
VORN_AVX512_HELPER uint64_t SumBytes3(__m512i sums) {
  alignas(64) uint64_t lanes[8];
  _mm512_store_si512(lanes, sums);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] + lanes[5] + lanes[6] + lanes[7];
}

VORN_AVX512 EncoderScan EncoderScanAvx512(const SymbolState* states, int count, int symbol, const uint8_t* symbolMask,
                                          uint8_t stamp) {
  const MaskedBytes3 masked = LoadMaskedBytes3(symbolMask, stamp);
  const __m512i indices = SymbolIndices3();
  const __m512i wanted = _mm512_set1_epi8(static_cast<char>(symbol));
  const __m512i zero = _mm512_setzero_si512();
  EncoderScan scan{count, 0, 0};
  __m512i total = zero;
  bool searching = symbol >= 0;
  for (int next = 0; next < count; next += WideChunkStates3) {
    uint64_t fresh = ~uint64_t{0};
    const int start = LastChunkStart3(next, count, fresh);
    const Chunk3 chunk = LoadChunk3(states + start, indices);
    const uint64_t open = OpenStates3(masked, chunk.Symbols) & fresh;
    if (searching) {
      if (const uint64_t found = _mm512_cmpeq_epi8_mask(chunk.Symbols, wanted); found != 0) {
        const int at = __builtin_ctzll(found);
        const uint64_t before = open & ((uint64_t{1} << at) - 1);
        scan.Position = start + at;
        scan.Before = static_cast<uint32_t>(
            SumBytes3(_mm512_add_epi64(total, _mm512_sad_epu8(_mm512_maskz_mov_epi8(before, chunk.Frequencies), zero))));
        searching = false;
      }
    }
    total = _mm512_add_epi64(total, _mm512_sad_epu8(_mm512_maskz_mov_epi8(open, chunk.Frequencies), zero));
  }
  scan.Total = static_cast<uint32_t>(SumBytes3(total));
  if (scan.Position == count) scan.Before = scan.Total;
  return scan;
}

VORN_AVX512 uint32_t UnmaskedSumAvx512(const SymbolState* states, int count, const uint8_t* symbolMask,
                                       uint8_t stamp, uint8_t (&open)[256]) {
  const MaskedBytes3 masked = LoadMaskedBytes3(symbolMask, stamp);
  const __m512i indices = SymbolIndices3();
  const __m512i zero = _mm512_setzero_si512();
  __m512i total = zero;
  for (int next = 0; next < count; next += WideChunkStates3) {
    uint64_t fresh = ~uint64_t{0};
    const int start = LastChunkStart3(next, count, fresh);
    const Chunk3 chunk = LoadChunk3(states + start, indices);
    const __m512i frequencies = _mm512_maskz_mov_epi8(OpenStates3(masked, chunk.Symbols), chunk.Frequencies);
    // An overlapping last chunk writes again what the one before wrote.
    _mm512_storeu_si512(open + start, frequencies);
    total = _mm512_add_epi64(total, _mm512_sad_epu8(_mm512_maskz_mov_epi8(fresh, frequencies), zero));
  }
  return static_cast<uint32_t>(SumBytes3(total));
}

// Sixty-four states a step, by their symbols alone; where whole steps end
// when the symbol is not in them.
VORN_AVX512 int FindSymbolAvx512(const SymbolState* states, int count, int symbol) {
  const __m512i indices = SymbolIndices3();
  const __m512i wanted = _mm512_set1_epi8(static_cast<char>(symbol));
  int i = 0;
  for (; i + WideChunkStates3 <= count; i += WideChunkStates3) {
    __m512i bytes[6];
    LoadBytes3(states + i, bytes);
    if (const uint64_t found = _mm512_cmpeq_epi8_mask(Pick3(bytes, indices), wanted); found != 0)
      return i + __builtin_ctzll(found);
  }
  return i;
}

}  // namespace

VORN_SSSE3 EncoderScan WideEncoderScan(const SymbolState* states, int count, int symbol, const uint8_t* symbolMask,
                                       uint8_t stamp) {
  if (count >= WideChunkStates3 && WideScansAvx512.load(std::memory_order_relaxed))
    return EncoderScanAvx512(states, count, symbol, symbolMask, stamp);
  if (count >= WideChunkStates2 && WideScansAvx2.load(std::memory_order_relaxed))
    return EncoderScanAvx2(states, count, symbol, symbolMask, stamp);
  const MaskedBits masked = LoadMaskedBits(symbolMask, stamp);
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(symbol));
  const __m128i lane = LaneIndices();
  const __m128i zero = _mm_setzero_si128();
  EncoderScan scan{count, 0, 0};
  // The sums stay in the two 64-bit halves of a register until the end.
  __m128i total = zero;
  bool searching = symbol >= 0;
  for (int next = 0; next < count; next += WideChunkStates) {
    __m128i fresh = _mm_cmpeq_epi8(zero, zero);
    const int start = LastChunkStart(next, count, lane, fresh);
    const Chunk chunk = LoadChunk(states + start);
    const __m128i open = _mm_and_si128(_mm_and_si128(chunk.Frequencies, OpenStates(masked, chunk.Symbols)), fresh);
    if (searching) {
      if (const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk.Symbols, wanted)); found != 0) {
        const int at = __builtin_ctz(static_cast<unsigned>(found));
        const __m128i before = _mm_cmplt_epi8(lane, _mm_set1_epi8(static_cast<char>(at)));
        scan.Position = start + at;
        scan.Before = SumBytes(_mm_add_epi64(total, _mm_sad_epu8(_mm_and_si128(open, before), zero)));
        searching = false;
      }
    }
    total = _mm_add_epi64(total, _mm_sad_epu8(open, zero));
  }
  scan.Total = SumBytes(total);
  if (scan.Position == count) scan.Before = scan.Total;
  return scan;
}

VORN_SSSE3 uint32_t WideUnmaskedSum(const SymbolState* states, int count, const uint8_t* symbolMask, uint8_t stamp,
                                    uint8_t (&open)[256]) {
  if (count >= WideChunkStates3 && WideScansAvx512.load(std::memory_order_relaxed))
    return UnmaskedSumAvx512(states, count, symbolMask, stamp, open);
  if (count >= WideChunkStates2 && WideScansAvx2.load(std::memory_order_relaxed))
    return UnmaskedSumAvx2(states, count, symbolMask, stamp, open);
  const MaskedBits masked = LoadMaskedBits(symbolMask, stamp);
  const __m128i lane = LaneIndices();
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  for (int next = 0; next < count; next += WideChunkStates) {
    __m128i fresh = _mm_cmpeq_epi8(zero, zero);
    const int start = LastChunkStart(next, count, lane, fresh);
    const Chunk chunk = LoadChunk(states + start);
    const __m128i frequencies = _mm_and_si128(chunk.Frequencies, OpenStates(masked, chunk.Symbols));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(open + start), frequencies);
    total = _mm_add_epi64(total, _mm_sad_epu8(_mm_and_si128(frequencies, fresh), zero));
  }
  return SumBytes(total);
}

int WideFindSymbol(const SymbolState* states, int count, int symbol) {
  if (count >= WideChunkStates3 && WideScansAvx512.load(std::memory_order_relaxed)) {
    const int i = FindSymbolAvx512(states, count, symbol);
    // What whole steps of 64 leave, sixteen at a time.
    if (i == count || states[i].Symbol == symbol) return i;
    return i + FindSymbolAvx2(states + i, count - i, symbol);
  }
  if (WideScansAvx2.load(std::memory_order_relaxed)) return FindSymbolAvx2(states, count, symbol);
  return 0;
}

#else

// Never run here (WideScansOn stays false), but kept whole so that the
// callers need no test of their own.
std::atomic<bool> WideScansOn{false};
std::atomic<bool> WideScansAvx2{false};
std::atomic<bool> WideScansAvx512{false};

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

int WideFindSymbol(const SymbolState*, int, int) { return 0; }

uint32_t WideUnmaskedSum(const SymbolState* states, int count, const uint8_t* symbolMask, uint8_t stamp,
                         uint8_t (&open)[256]) {
  uint32_t total = 0;
  for (int i = 0; i < count; ++i) {
    open[i] = symbolMask[states[i].Symbol] != stamp ? states[i].Frequency : 0;
    total += open[i];
  }
  return total;
}

#endif

}  // namespace vorn
