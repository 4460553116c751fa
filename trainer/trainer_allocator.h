// The trainer's unit allocator: one block with a text area at the bottom and
// 20-byte units above it, served from the shared 38 size classes. It differs
// from the compressor's allocator in its unit size, its 8-bit coalescing
// countdown, its count-free free lists and its own coalescing walk.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "alloc/unit_runs.h"

namespace vorn::trainer {

// Counts are 32 bits and never rescaled and every state carries a pruning
// mark, so the trainer's records are larger than the compressor's: a
// context is one 20-byte unit and two 10-byte states fill one.
constexpr uint32_t UnitBytes = 20;
// Slow requests between two coalescings; the countdown is 8 bits wide.
constexpr uint8_t CoalescePeriod = 255;
// Merged runs stay below this many units, so a run count fits 16 bits.
constexpr uint32_t MergedRunLimit = 65536;

// A run on a free list holds only its link:
//   bytes 0-3   Next       next run of the same list, null at the end
// While coalescing, every free run carries a longer header instead:
//   bytes 0-3   Marker     0xFFFFFFFF
//   bytes 4-7   UnitCount  units in the run
//   bytes 8-11  Next       } links of the doubly linked coalescing list
//   bytes 12-15 Previous   }
constexpr uint32_t RunLinkAt = 0;
constexpr uint32_t RunMarkerAt = 0;
constexpr uint32_t RunCountAt = 4;
constexpr uint32_t RunNextAt = 8;
constexpr uint32_t RunPreviousAt = 12;

// Tests reach the free-list operations through this friend.
struct TrainerAllocatorProbe;

class TrainerAllocator : public UnitRuns<TrainerAllocator, UnitBytes, uint8_t> {
 public:
  // Obtains a zero-filled block of megabytes x 2^20 bytes (1..256), once per
  // allocator. False when the system refuses it; no block is held then.
  [[nodiscard]] bool ReserveBlock(uint32_t megabytes);

  // Empties the free lists and lays out the block: 7 units per whole 160
  // bytes at the top, the rest as text area from offset 0.
  void ResetAllocator();

  // TakeContext, TakeUnits, GrowByOneUnit and UsedBytes are the shared ones
  // (with 20-byte units); a null result means nothing could serve the
  // request. UsedBytes walks the lists, so it is for progress lines only.

  Ref FirstFreeRun(int sizeClass) const { return freeRunLists_[sizeClass]; }
  // Runs on list sizeClass, found by walking it.
  uint32_t FreeRunCount(int sizeClass) const;

  uint8_t Load8(Ref r) const { return BlockStart[r]; }
  void Store8(Ref r, uint8_t v) { BlockStart[r] = v; }
  uint16_t Load16(Ref r) const;
  void Store16(Ref r, uint16_t v);
  using UnitRuns::Load32;
  using UnitRuns::Store32;

 private:
  friend UnitRuns;
  friend struct TrainerAllocatorProbe;
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  void PushFreeRun(Ref run, int sizeClass);
  Ref PopFreeRun(int sizeClass);
  void CoalesceFreeRuns();

  std::unique_ptr<uint8_t, FreeDeleter> block_;
  std::array<Ref, SizeClassCount> freeRunLists_{};
};

// ---- Inline definitions: field access and the free lists ----

// Little-endian host assumed: the records are the file's and the block's own
// byte layout, read through memcpy because most fields are unaligned.
inline uint16_t TrainerAllocator::Load16(Ref r) const {
  uint16_t v;
  std::memcpy(&v, At(r), 2);
  return v;
}
inline void TrainerAllocator::Store16(Ref r, uint16_t v) { std::memcpy(At(r), &v, 2); }

inline void TrainerAllocator::PushFreeRun(Ref run, int sizeClass) {
  Store32(run + RunLinkAt, freeRunLists_[sizeClass]);
  freeRunLists_[sizeClass] = run;
}

inline Ref TrainerAllocator::PopFreeRun(int sizeClass) {
  Ref run = freeRunLists_[sizeClass];
  assert(run != NullRef);
  freeRunLists_[sizeClass] = Load32(run + RunLinkAt);
  return run;
}

}  // namespace vorn::trainer
