// The encoder's look-ahead. Coding a symbol waits on a chain of loads:
// the top context, then its states, then its suffix and the suffix's
// states, each address read out of the record before it. The encoder has
// the text ahead of the symbol it codes, so it remembers, by a hash of the
// bytes that led there, where it last found those four records, and starts
// loading them for a symbol several bytes on. The table is a cache of
// hints that only prefetches read: a stale or colliding slot costs a
// useless load, never a different byte, and the decoder, which cannot
// see ahead, does without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "alloc/unit_allocator.h"

namespace vorn {

struct LookAheadSlot {
  Ref Context = NullRef;
  Ref States = NullRef;  // a one-symbol context's inline successor instead
  Ref Suffix = NullRef;
  Ref SuffixStates = NullRef;
};
static_assert(sizeof(LookAheadSlot) == 16);

class LookAheadTable {
 public:
  // How many symbols ahead the records are asked for: on the mixed corpus
  // and on prose, 6 to 12 measured alike and 4 or fewer lost a third of
  // the gain; the slot itself is asked for twice as far ahead.
  static constexpr int Distance = 8;

  // Slots for a model block of `blockBytes`: one per 512 bytes, from 2^11
  // to 2^16 (1 MiB), so a small block does not pay for a large table.
  void Prepare(uint32_t blockBytes) {
    int bits = 11;
    while (bits < 16 && (uint64_t{1} << (bits + 9)) < blockBytes) ++bits;
    if (bits == KeyBits && Slots) return;
    KeyBits = bits;
    Slots = std::make_unique<LookAheadSlot[]>(size_t{1} << bits);
  }

  LookAheadSlot* Table() const { return Slots.get(); }
  int Bits() const { return KeyBits; }

 private:
  std::unique_ptr<LookAheadSlot[]> Slots;
  int KeyBits = 0;
};

}  // namespace vorn
