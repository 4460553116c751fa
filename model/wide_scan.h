// Scans of a large context reached by escape, sixteen states at a time:
// the sums of the unmasked frequencies and the search for the coded
// symbol, with the very results of the plain loops in symbol_coding.h.
// Binary data escapes to order 0 and 1 at nearly every byte, where
// contexts hold a hundred or more symbols, and these scans were most of
// its time. They need SSSE3's byte shuffle (AVX2's, where there is one,
// for twice the width), which the baseline x86-64 the packages are built
// for does not have: the processor is asked once, and elsewhere the plain
// loops run.
#pragma once

#include <atomic>
#include <cstdint>

#include "model/context_model.h"

namespace vorn {

// Below this many states the table of masked symbols costs more than the
// wide scan saves.
constexpr int WideScanMinStates = 32;
constexpr int WideChunkStates = 16;
constexpr int MaxWideChunks = 256 / WideChunkStates;

// True where the processor has the instructions; tests turn it off to run
// the plain loops on the same input.
extern std::atomic<bool> WideScansOn;
// True where it also has AVX2, which takes 32 states at a time; tests turn
// it off to run the sixteen-state form.
extern std::atomic<bool> WideScansAvx2;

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

// The decoder's sum of all unmasked frequencies, with the sum of every
// whole chunk of sixteen states in chunkSums, for the search.
uint32_t WideUnmaskedSum(const SymbolState* states, int count, const uint8_t* symbolMask, uint8_t stamp,
                         uint32_t (&chunkSums)[MaxWideChunks]);

// The first state whose running unmasked sum passes `target` (below the
// whole sum), and that sum in `high`.
inline int WideFindByCount(const SymbolState* states, const uint8_t* symbolMask, uint8_t stamp, int count,
                           const uint32_t (&chunkSums)[MaxWideChunks], size_t target, size_t& high) {
  size_t sum = 0;
  int i = 0;
  for (int chunk = 0; chunk < count / WideChunkStates; ++chunk) {
    if (sum + chunkSums[chunk] > target) break;
    sum += chunkSums[chunk];
    i += WideChunkStates;
  }
  for (;; ++i) {
    sum += states[i].Frequency * static_cast<size_t>(symbolMask[states[i].Symbol] != stamp);
    if (sum > target) break;
  }
  high = sum;
  return i;
}

}  // namespace vorn
