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

#include "alloc/size_classes.h"
#include "platform/compiler.h"

namespace vorn::trainer {

// A reference is a 32-bit byte offset from the start of the block; 0 is null.
// The text area begins at offset 0, so every stored text position (always
// above the block start) and every unit compares above null, and offsets keep
// the order of positions in the block.
using Ref = uint32_t;
constexpr Ref NullRef = 0;

constexpr uint32_t UnitBytes = 20;
constexpr uint32_t FreeRunMarker = 0xFFFFFFFF;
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

class TrainerAllocator {
 public:
  // Obtains a zero-filled block of megabytes x 2^20 bytes (1..256), once per
  // allocator. False when the system refuses it; no block is held then.
  [[nodiscard]] bool ReserveBlock(uint32_t megabytes);

  // Empties the free lists and lays out the block: 7 units per whole 160
  // bytes at the top, the rest as text area from offset 0.
  void ResetAllocator();

  // Bytes in use: text written plus every unit outside the gap that is not on
  // a free list. Walks the lists, so it is for progress lines, not hot paths.
  uint32_t UsedBytes() const;

  // One unit for a context, from the top of the gap first. Null when nothing
  // can serve it.
  Ref TakeContext();
  // A run of UnitsOfIndex[sizeClass] units, from its free list first. Null
  // when nothing can serve it.
  Ref TakeUnits(int sizeClass);
  // Makes room for one more unit after unitCount units (1..127) in use: the
  // same block when its class has room, else a larger run holding a copy of
  // the data, the old run going to its free list. Null leaves block intact.
  Ref GrowByOneUnit(Ref block, uint32_t unitCount);

  uint32_t BlockBytes() const { return blockBytes_; }
  Ref TextPointer() const { return textPointer_; }
  void SetTextPointer(Ref position) { textPointer_ = position; }
  Ref UnitAreaStart() const { return unitAreaStart_; }
  Ref GapBottom() const { return gapBottom_; }
  Ref GapTop() const { return gapTop_; }
  uint8_t CoalesceCountdown() const { return coalesceCountdown_; }
  Ref FirstFreeRun(int sizeClass) const { return freeRunLists_[sizeClass]; }
  // Runs on list sizeClass, found by walking it.
  uint32_t FreeRunCount(int sizeClass) const;

  uint8_t* At(Ref r) { return base_ + r; }
  const uint8_t* At(Ref r) const { return base_ + r; }
  uint8_t Load8(Ref r) const { return base_[r]; }
  void Store8(Ref r, uint8_t v) { base_[r] = v; }
  uint16_t Load16(Ref r) const;
  void Store16(Ref r, uint16_t v);
  uint32_t Load32(Ref r) const;
  void Store32(Ref r, uint32_t v);

 private:
  friend struct TrainerAllocatorProbe;
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  Ref TakeUnitsSlow(int sizeClass);
  void SplitRun(Ref run, int fromClass, int toClass);
  void PushFreeRun(Ref run, int sizeClass);
  Ref PopFreeRun(int sizeClass);
  void CoalesceFreeRuns();

  std::unique_ptr<uint8_t, FreeDeleter> block_;
  uint8_t* base_ = nullptr;
  uint32_t blockBytes_ = 0;
  Ref textPointer_ = 0;
  Ref unitAreaStart_ = 0;
  Ref gapBottom_ = 0;
  Ref gapTop_ = 0;
  uint8_t coalesceCountdown_ = 0;
  std::array<Ref, SizeClassCount> freeRunLists_{};
};

// ---- Inline definitions: field access and the per-symbol requests ----

// Little-endian host assumed: the records are the file's and the block's own
// byte layout, read through memcpy because most fields are unaligned.
inline uint16_t TrainerAllocator::Load16(Ref r) const {
  uint16_t v;
  std::memcpy(&v, base_ + r, 2);
  return v;
}
inline void TrainerAllocator::Store16(Ref r, uint16_t v) { std::memcpy(base_ + r, &v, 2); }
inline uint32_t TrainerAllocator::Load32(Ref r) const {
  uint32_t v;
  std::memcpy(&v, base_ + r, 4);
  return v;
}
inline void TrainerAllocator::Store32(Ref r, uint32_t v) { std::memcpy(base_ + r, &v, 4); }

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

inline Ref TrainerAllocator::TakeContext() {
  if (gapTop_ != gapBottom_) {
    gapTop_ -= UnitBytes;
    return gapTop_;
  }
  if (freeRunLists_[0] != NullRef) return PopFreeRun(0);
  return TakeUnitsSlow(0);
}

inline Ref TrainerAllocator::TakeUnits(int sizeClass) {
  if (freeRunLists_[sizeClass] != NullRef) return PopFreeRun(sizeClass);
  uint32_t runBytes = UnitBytes * UnitsOfIndex[sizeClass];
  if (gapTop_ - gapBottom_ >= runBytes) {
    Ref run = gapBottom_;
    gapBottom_ += runBytes;
    return run;
  }
  return TakeUnitsSlow(sizeClass);
}

}  // namespace vorn::trainer
