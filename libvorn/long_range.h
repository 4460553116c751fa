// Long-range copies: the writer's pass that finds repeats far apart, and the
// readers' history that applies them. Neither codes a stream or touches a
// thread; both run on the calling thread, beside the block pool.
//
// The pass (LongRangePass) holds the content of the last 2^reach bytes (and
// up to a quarter of that more before it slides, plus up to 384 KiB of
// input it has not yet decided, and its sampled positions), one bit per
// byte of it marking the bytes copies wrote, and a hash table of
// 2^TableLog(reach) entries of 8 bytes (2^22, 32 MiB, at most). It hashes a
// 32-byte rolling window at every position as the input comes, samples the
// positions whose hash has its top bits clear (one in 16, or in 32 where
// copies are 1024 bytes at the least), and looks up and records only those
// whose window no copy wrote; a hit is checked against the bytes and grown
// both ways. What it decides depends only on the content and the options:
// the input's pieces decide only when it runs, never what it finds.
//
// The history (CopyHistory) holds the last min(2^reach, content so far)
// bytes and a bit per byte of them, and checks every copy against them
// before a byte of its block is given out.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "libvorn/frame_format.h"

namespace vorn::longrange {

using frame::Bytes;

// The matcher's choices for one frame.
struct Tuning {
  int ReachLog = 0;
  uint64_t MinLength = 1024;  // no copy found is shorter
  int SampleLog = 4;
};

// The literal bytes and copies of the block being filled, as the pass hands
// them on. A copy's Gap here is its place among the block's literal bytes
// (Literals.size() when it was made), turned into gaps when packed.
struct BlockBuilder {
  Bytes Literals;
  std::vector<frame::Copy> Copies;
  uint64_t CopyBytes = 0;
  uint32_t BlockBytes = 0;

  size_t LiteralRoom() const { return BlockBytes - Literals.size(); }
  void Clear() {
    Literals.clear();
    Copies.clear();
    CopyBytes = 0;
  }
  // Moves the copies made after the last literal byte of a full block into
  // `next`, whose first literal byte is about to arrive.
  void HandTrailingCopiesTo(BlockBuilder& next);
  // The block's copy record (empty when it has no copies).
  Bytes PackCopies() const;
};

class LongRangePass {
 public:
  LongRangePass() = default;
  // Starts a frame; false when the table cannot be had. The hash table is
  // kept from frame to frame (it is only allocated when its size changes):
  // entries of an earlier frame are told by their positions and read as
  // empty.
  bool Begin(const Tuning& tuning);

  // How many bytes of input the pass takes now.
  size_t Room() const;
  void Take(std::span<const uint8_t> bytes);

  enum class Outcome {
    NeedInput,  // all decided that can be without more input
    Blocked,    // the block is full and a literal byte waits for the next
    Finished,   // (at the end) everything is decided and handed on
  };
  // Decides what it can and hands it to `block`; `end`: no more input.
  Outcome Run(BlockBuilder& block, bool end);

  static int TableLog(int reachLog);
  // The shortest copy worth its record to a model of `order`, and how
  // sparsely positions are sampled to find copies of that length.
  static uint64_t MinLength(int order);
  static int SampleLog(uint64_t minLength);

 private:
  // How many bytes from `a` and `b` on (or back from them) are equal, up
  // to `most`; how many from `pos` on (or before it) no copy wrote.
  uint64_t MatchForward(uint64_t a, uint64_t b, uint64_t most) const;
  uint64_t MatchBackward(uint64_t a, uint64_t b, uint64_t most) const;
  uint64_t LiteralAfter(uint64_t pos, uint64_t most) const;
  uint64_t LiteralBefore(uint64_t pos, uint64_t most) const;
  void MarkCopied(uint64_t from, uint64_t to);
  uint8_t At(uint64_t pos) const { return Window[static_cast<size_t>(pos - WindowStart)]; }
  // Hands the literal bytes before `to` to the block; false when it filled
  // first.
  bool FlushLiterals(uint64_t to, BlockBuilder& block);
  // Tries a match ending its hashed window at `end`, against a position
  // from the table; true when a copy was opened.
  bool TryMatch(uint64_t end, uint64_t candidate, BlockBuilder& block);
  // Grows the open copy by what matches within the horizon.
  void GrowCopy(BlockBuilder& block);
  void Slide();

  Tuning Options;
  uint64_t Reach = 0;
  // Positions count from the first frame this pass saw, so that the table's
  // entries of earlier frames are below FrameStart.
  uint64_t FrameStart = 0;
  Bytes Window;  // content from WindowStart up to Available
  std::vector<uint64_t> Marks;  // a bit per byte of Window: written by a copy
  uint64_t WindowStart = 0, Available = 0;
  uint64_t Pos = 0;        // the next byte to hash
  uint64_t LiteralStart = 0;  // the first byte decided as literal and not handed on
  // The rolling hash of the 32 bytes before a position depends on those
  // bytes alone (each byte's bits have left it 32 bytes on), so it is
  // computed as the input comes, in one tight loop over every byte, and
  // only the positions it samples are kept, in order, for Run to look up:
  // Run then moves from sample to sample and can fetch the table's slots
  // many samples ahead. Positions less than a window after the last copy's
  // end (Restart) hash bytes a copy wrote, and are passed over there.
  struct Sample {
    uint64_t Position, Hash;
  };
  std::vector<Sample> Samples;
  size_t SampleAt = 0;  // the first sample Run has not passed
  uint64_t HashedTo = 0, TakeHash = 0;  // the hash of the bytes before HashedTo
  uint64_t Restart = 0;
  // Zeroed by calloc, whose fresh pages cost nothing until touched: a
  // small input pays only for the entries it reaches.
  struct Free {
    void operator()(uint64_t* table) const { std::free(table); }
  };
  std::unique_ptr<uint64_t[], Free> Table;
  // A bit per page of the table: whether an entry on it was ever written.
  // An entry on a page never written is zero and is not read, so that the
  // first touch of each page is a write. A page first read is given the
  // system's shared page of zeros, and the write after it made the system
  // interrupt every other thread of the process to flush that mapping: on
  // 2,000 small files at eight threads, a tenth of all the CPU.
  std::vector<uint64_t> Written;
  static constexpr int PageLog = 12;
  size_t PageOf(size_t entry) const {
    return (reinterpret_cast<uintptr_t>(Table.get() + entry) >> PageLog) -
           (reinterpret_cast<uintptr_t>(Table.get()) >> PageLog);
  }
  int TableBits = 0;
  // The copy being grown, if any, and the one waiting for its literals.
  bool Open = false, Waiting = false;
  uint64_t CopyStart = 0, CopyLength = 0, CopyDistance = 0;
  bool CopyMayGrow = false;
};

// The content restored so far, as copies may read it.
class CopyHistory {
 public:
  // A history whose first byte will be content byte `origin` of a frame
  // whose copies reach at most 2^reachLog back. With `origin` above 0 (a
  // range read), copies may read bytes before it, which it does not have:
  // those are given out as zeros, and only ever land before the range.
  // UnheldUpTo() says how far such zeros went, so that a range read can
  // make sure of it rather than trust it.
  void Begin(int reachLog, uint64_t origin);

  // Checks the copies of one block of `literalSize` bytes, whose content
  // starts at content byte `start` (the history's next byte): each reads
  // only content before it that no copy wrote.
  vorn_status Check(const frame::CopySection& copies, uint32_t literalSize) const;

  // Gives out a checked block's content, as far as `room` takes it.
  class Block {
   public:
    Block() = default;
    Block(CopyHistory* history, const frame::CopySection* copies, std::span<const uint8_t> literals);
    // A copy read ahead is not done: when the room fills just as the
    // literals before the block's last copy run out, that copy waits.
    bool Done() const { return Left == 0 && !HaveAhead && LiteralsLeft() == 0 && CopiesLeft == 0; }
    // Writes up to room.size() bytes of the content into room; their count.
    size_t Produce(std::span<uint8_t> room);

   private:
    size_t LiteralsLeft() const { return Literals.size() - LiteralAt; }
    void NextSegment();

    CopyHistory* History = nullptr;
    std::optional<frame::CopyCursor> Cursor;
    uint32_t CopiesLeft = 0;
    std::span<const uint8_t> Literals;
    size_t LiteralAt = 0;
    // The segment being given out: Left bytes of literals (Distance 0) or
    // of a copy.
    uint64_t Left = 0, Distance = 0;
    frame::Copy Ahead{};  // the next copy, once read
    bool HaveAhead = false;
  };

  uint64_t Next() const { return Origin + Size; }
  // The content byte after the last one given out as zeros for a source
  // before the origin; 0 when none was.
  uint64_t UnheldUpTo() const { return Unheld; }

 private:
  friend class Block;
  void Append(const uint8_t* bytes, size_t count, bool copied);
  void Grow(uint64_t want);
  bool AnyCopied(uint64_t from, uint64_t to) const;

  uint64_t Reach = 0, Origin = 0, Size = 0;  // Size: bytes appended since Origin
  uint64_t Unheld = 0;
  Bytes Ring;
  std::vector<uint64_t> Marks;
  uint64_t Mask = 0;
};

}  // namespace vorn::longrange
