// Scans of a large context reached by escape, sixteen states at a time:
// the sums of the unmasked frequencies and the search for the coded
// symbol, with the very results of the plain loops in symbol_coding.h;
// and the update's search of a large context for its symbol. Binary data
// escapes to order 0 and 1 at nearly every byte, where contexts hold a
// hundred or more symbols, and these scans were most of its time. They
// need SSSE3's byte shuffle (AVX2's, where there is one, for twice the
// width, and AVX-512's byte permutes for four times), which the baseline
// x86-64 the packages are built for does not have: the processor is asked
// once, and elsewhere the plain loops run.
#pragma once

#include <atomic>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "model/context_model.h"

namespace vorn {

// Below this many states the table of masked symbols costs more than the
// wide scan saves. A scan needs one whole chunk: a ragged context ends with
// a chunk that overlaps the one before.
constexpr int WideScanMinStates = 16;
constexpr int WideChunkStates = 16;
static_assert(WideScanMinStates >= WideChunkStates);

// True where the processor has the instructions; tests turn it off to run
// the plain loops on the same input.
extern std::atomic<bool> WideScansOn;
// True where it also has AVX2, which takes 32 states at a time; tests turn
// it off to run the sixteen-state form.
extern std::atomic<bool> WideScansAvx2;
// True where it also has AVX-512 with VBMI's byte permutes, which take 64
// states at a time in contexts that hold as many; tests turn it off to run
// the narrower forms.
extern std::atomic<bool> WideScansAvx512;

inline bool UseWideScan(int states) {
  return states >= WideScanMinStates && WideScansOn.load(std::memory_order_relaxed);
}

// What the encoder needs of a context reached by escape: where the
// symbol's state is (`count` when it is not there), the unmasked
// frequencies before it, and those of all states (the symbol's own is
// never masked).
struct EncoderScan {
  int Position;
  uint32_t Before;
  uint32_t Total;
};
EncoderScan WideEncoderScan(const SymbolState* states, int count, int symbol, const uint8_t* symbolMask,
                            uint8_t stamp);

// Where `symbol` is among the states, sixteen or 64 at a time: its index,
// or where the whole sixteens end when it is not in them. 0 where the
// processor lacks AVX2, which is where eight at a time do as well.
int WideFindSymbol(const SymbolState* states, int count, int symbol);

// The decoder's sum of all unmasked frequencies, with each state's
// unmasked frequency (0 when masked) in `open`, for the search.
uint32_t WideUnmaskedSum(const SymbolState* states, int count, const uint8_t* symbolMask, uint8_t stamp,
                         uint8_t (&open)[256]);

// The first state whose running unmasked sum passes `target` (below the
// whole sum), and that sum in `high`: sixteen states at a time as far as
// the sum stays within the target, then one by one.
inline int WideFindByCount(const uint8_t (&open)[256], int count, size_t target, size_t& high) {
  size_t sum = 0;
  int i = 0;
#ifdef __SSE2__
  for (; i + WideChunkStates <= count; i += WideChunkStates) {
    const __m128i halves = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(open + i)), _mm_setzero_si128());
    const size_t chunk = static_cast<size_t>(_mm_cvtsi128_si32(halves)) + static_cast<size_t>(_mm_extract_epi16(halves, 4));
    if (sum + chunk > target) break;
    sum += chunk;
  }
#endif
  for (;; ++i) {
    sum += open[i];
    if (sum > target) break;
  }
  high = sum;
  return i;
}

}  // namespace vorn
