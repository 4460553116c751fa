#include "libvorn/long_range.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace vorn::longrange {

namespace {

// The rolling hash covers the last 32 bytes: each byte shifts the hash two
// bits, so the oldest byte's bits leave it after 32 more.
constexpr uint64_t HashWindow = 32;
// How far a match grows, forward or back, in one step: the pass decides a
// byte only once this much input follows it (or the input has ended), which
// is what makes its choices independent of the input's pieces.
constexpr uint64_t Horizon = uint64_t{1} << 16;
constexpr uint64_t MostAhead = 4 * Horizon;
// A table entry holds a position below 2^48 and, above it, 16 more bits of
// the hash that chose the entry: its tag. Two positions whose last 32 bytes
// agree have the same hash, so an entry whose tag is not the looked-up
// hash's cannot begin a match, which needs those 32 bytes to agree.
constexpr uint64_t PositionLimit = uint64_t{1} << 48;
uint64_t Tag(uint64_t mixedHash, uint64_t tableShift) { return (mixedHash >> (tableShift - 16)) & 0xFFFF; }

constexpr std::array<uint64_t, 256> MakeGear() {
  std::array<uint64_t, 256> gear{};
  uint64_t state = 0x5EED5EED5EED5EEDull;
  for (uint64_t& value : gear) {
    // splitmix64: fixed, well mixed, and the same on every build.
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    value = z ^ (z >> 31);
  }
  return gear;
}

constexpr std::array<uint64_t, 256> Gear = MakeGear();

void SetBits(std::vector<uint64_t>& bits, uint64_t from, uint64_t to, bool value) {
  while (from < to) {
    const uint64_t word = from / 64, first = from % 64;
    const uint64_t count = std::min<uint64_t>(64 - first, to - from);
    const uint64_t mask = (count == 64 ? ~uint64_t{0} : ((uint64_t{1} << count) - 1)) << first;
    if (value) {
      bits[word] |= mask;
    } else {
      bits[word] &= ~mask;
    }
    from += count;
  }
}

bool AnyBits(const std::vector<uint64_t>& bits, uint64_t from, uint64_t to) {
  while (from < to) {
    const uint64_t word = from / 64, first = from % 64;
    const uint64_t count = std::min<uint64_t>(64 - first, to - from);
    const uint64_t mask = (count == 64 ? ~uint64_t{0} : ((uint64_t{1} << count) - 1)) << first;
    if (bits[word] & mask) return true;
    from += count;
  }
  return false;
}

}  // namespace

// ---- The writer's pass ----

void BlockBuilder::HandTrailingCopiesTo(BlockBuilder& next) {
  next.Clear();
  while (!Copies.empty() && Copies.back().Gap == Literals.size()) {
    next.Copies.insert(next.Copies.begin(), frame::Copy{0, Copies.back().Length, Copies.back().Distance});
    next.CopyBytes += Copies.back().Length;
    CopyBytes -= Copies.back().Length;
    Copies.pop_back();
  }
}

Bytes BlockBuilder::PackCopies() const {
  std::vector<frame::Copy> gaps(Copies);
  uint64_t before = 0;
  for (frame::Copy& copy : gaps) {
    const uint64_t place = copy.Gap;
    copy.Gap = place - before;
    before = place;
  }
  return frame::PackCopies(gaps);
}

uint64_t LongRangePass::MinLength(int order) {
  // A copy's record costs a few bytes; the model codes a repeat it has seen
  // for less the higher its order, so a higher order needs a longer repeat
  // before a copy pays. Measured on 64 MiB of manual pages and
  // documentation and 50 MiB of C headers: the best for order 2 is 128 (256
  // on headers), for orders 3 and 4 256, and from order 5 on 512 to 1024
  // (below 256 the higher orders come out up to 45 % larger than with no
  // copies at all).
  return order <= 2 ? 128 : order <= 4 ? 256 : 1024;
}

int LongRangePass::SampleLog(uint64_t minLength) {
  // Each sampled position costs a look in the table and at the bytes it
  // names, far apart in memory: a lookup a byte in 32 halves that (on a
  // 100 MB log, a second of the 3.3 that level 1 takes) and finds the
  // repeats of 1024 bytes as well (manual pages and documentation 0.07 %
  // larger, C headers as small), but misses more of the shorter ones (1 %
  // larger at level 1).
  return minLength >= 1024 ? 5 : 4;
}

int LongRangePass::TableLog(int reachLog) { return std::clamp(reachLog - 5, 12, 22); }

bool LongRangePass::Begin(const Tuning& tuning) {
  Options = tuning;
  Reach = uint64_t{1} << tuning.ReachLog;
  const int bits = TableLog(tuning.ReachLog);
  // Entries keep a position in their low 48 bits: long before positions
  // could outgrow them, the table starts afresh.
  if (bits != TableBits || !Table || Available >= PositionLimit / 2) {
    Table.reset(static_cast<uint64_t*>(std::calloc(size_t{1} << bits, sizeof(uint64_t))));
    if (!Table) return false;
    Written.assign(PageOf((size_t{1} << bits) - 1) / 64 + 1, 0);
    TableBits = bits;
    FrameStart = 0;
  } else {
    FrameStart = (Available + 63) / 64 * 64;
  }
  Window.clear();
  Marks.clear();
  WindowStart = Available = Pos = LiteralStart = FrameStart;
  Restart = HashedTo = FrameStart;
  TakeHash = 0;
  Samples.clear();
  SampleAt = 0;
  Open = Waiting = CopyMayGrow = false;
  CopyStart = CopyLength = CopyDistance = 0;
  return true;
}

size_t LongRangePass::Room() const {
  const uint64_t decided = Open || Waiting ? CopyStart + CopyLength : Pos;
  return decided + MostAhead > Available ? static_cast<size_t>(decided + MostAhead - Available) : 0;
}

void LongRangePass::Take(std::span<const uint8_t> bytes) {
  Slide();
  // The window never needs more than this, so it is never given more by a
  // vector's doubling. Up to 128 MiB (the whole window at the default
  // reaches) it is had at once: untouched, it costs nothing, while each
  // doubling copied it and gave its old memory back, which made the system
  // stop every other thread to flush that memory from their translation
  // buffers, just as the first blocks were being coded.
  const size_t most = static_cast<size_t>(Reach + std::max(Reach / 4, Horizon) + 64 + MostAhead + 4 * Horizon);
  if (Window.size() + bytes.size() > Window.capacity()) {
    const size_t grown = std::min(most, std::max(2 * Window.capacity(), size_t{128} << 20));
    Window.reserve(std::max(Window.size() + bytes.size(), grown));
  }
  Window.insert(Window.end(), bytes.begin(), bytes.end());
  Available += bytes.size();
  Marks.resize(static_cast<size_t>((Available - WindowStart + 63) / 64), 0);
  // Samples Run has passed, or that lie within the copy being grown (after
  // which Run goes on), are dropped once they are most of the list: a copy
  // of 100 MiB would otherwise keep its 3 million samples.
  const uint64_t decided = Open || Waiting ? CopyStart + CopyLength : Pos;
  while (SampleAt < Samples.size() && Samples[SampleAt].Position <= decided) ++SampleAt;
  if (SampleAt > 4096 && SampleAt * 2 > Samples.size()) {
    Samples.erase(Samples.begin(), Samples.begin() + static_cast<ptrdiff_t>(SampleAt));
    SampleAt = 0;
  }
  const uint64_t sampleShift = 64 - static_cast<uint64_t>(Options.SampleLog);
  const uint64_t firstWhole = FrameStart + HashWindow;
  uint64_t hash = TakeHash, position = HashedTo;
  for (const uint8_t byte : bytes) {
    hash = (hash << 2) + Gear[byte];
    ++position;
    if ((hash >> sampleShift) == 0 && position >= firstWhole) [[unlikely]] Samples.push_back({position, hash});
  }
  TakeHash = hash;
  HashedTo = position;
}

void LongRangePass::Slide() {
  // The oldest byte a copy can still read lies a reach before the first
  // byte not yet decided (the open copy's end, or the first literal byte
  // not handed on, which is kept too); the window slides by a quarter of
  // the reach at once, so that moving it costs a few bytes per byte of
  // input. A long copy slides it along as it grows.
  const uint64_t needed = Open ? CopyStart + CopyLength : LiteralStart;
  const uint64_t keep = needed > FrameStart + Reach ? (needed - Reach) / 64 * 64 : FrameStart;
  if (keep <= WindowStart || keep - WindowStart < std::max<uint64_t>(Reach / 4, Horizon)) return;
  const uint64_t drop = keep - WindowStart;
  Window.erase(Window.begin(), Window.begin() + static_cast<ptrdiff_t>(drop));
  Marks.erase(Marks.begin(), Marks.begin() + static_cast<ptrdiff_t>(drop / 64));
  WindowStart = keep;
}

uint64_t LongRangePass::MatchForward(uint64_t a, uint64_t b, uint64_t most) const {
  const uint8_t* p = &Window[static_cast<size_t>(a - WindowStart)];
  const uint8_t* q = &Window[static_cast<size_t>(b - WindowStart)];
  uint64_t length = 0;
  for (; length + 8 <= most; length += 8) {
    uint64_t x, y;
    std::memcpy(&x, p + length, 8);
    std::memcpy(&y, q + length, 8);
    if (x != y) return length + static_cast<uint64_t>(std::countr_zero(x ^ y)) / 8;
  }
  while (length < most && p[length] == q[length]) ++length;
  return length;
}

uint64_t LongRangePass::MatchBackward(uint64_t a, uint64_t b, uint64_t most) const {
  const uint8_t* p = &Window[static_cast<size_t>(a - WindowStart)];
  const uint8_t* q = &Window[static_cast<size_t>(b - WindowStart)];
  uint64_t length = 0;
  for (; length + 8 <= most; length += 8) {
    uint64_t x, y;
    std::memcpy(&x, p - length - 8, 8);
    std::memcpy(&y, q - length - 8, 8);
    // The byte nearest the start point is the highest of the word.
    if (x != y) return length + static_cast<uint64_t>(std::countl_zero(x ^ y)) / 8;
  }
  while (length < most && p[-1 - static_cast<ptrdiff_t>(length)] == q[-1 - static_cast<ptrdiff_t>(length)]) ++length;
  return length;
}

uint64_t LongRangePass::LiteralAfter(uint64_t pos, uint64_t most) const {
  uint64_t bit = pos - WindowStart, length = 0;
  while (length < most) {
    const uint64_t word = Marks[static_cast<size_t>(bit / 64)] >> (bit % 64);
    const uint64_t inWord = 64 - bit % 64;
    if (word != 0) return std::min(most, length + static_cast<uint64_t>(std::countr_zero(word)));
    length += inWord;
    bit += inWord;
  }
  return most;
}

uint64_t LongRangePass::LiteralBefore(uint64_t pos, uint64_t most) const {
  uint64_t bit = pos - WindowStart, length = 0;  // the bits below `bit`
  while (length < most && bit > 0) {
    const uint64_t used = (bit - 1) % 64 + 1;  // bits of this word below `bit`
    const uint64_t word = Marks[static_cast<size_t>((bit - 1) / 64)] << (64 - used);
    if (word != 0) return std::min(most, length + static_cast<uint64_t>(std::countl_zero(word)));
    length += used;
    bit -= used;
  }
  return std::min(most, length);
}

void LongRangePass::MarkCopied(uint64_t from, uint64_t to) { SetBits(Marks, from - WindowStart, to - WindowStart, true); }

bool LongRangePass::FlushLiterals(uint64_t to, BlockBuilder& block) {
  const uint64_t count = std::min<uint64_t>(to - LiteralStart, block.LiteralRoom());
  const auto from = Window.begin() + static_cast<ptrdiff_t>(LiteralStart - WindowStart);
  // A block that outgrows its room is likely to fill: it grows to the block
  // size at once rather than by doubling, which would copy its bytes again
  // on the thread that every worker waits for.
  if (block.Literals.size() + count > block.Literals.capacity()) {
    block.Literals.reserve(std::max<size_t>(block.BlockBytes, block.Literals.size() + count));
  }
  block.Literals.insert(block.Literals.end(), from, from + static_cast<ptrdiff_t>(count));
  LiteralStart += count;
  return LiteralStart == to;
}

bool LongRangePass::TryMatch(uint64_t end, uint64_t candidate, BlockBuilder& block) {
  const uint64_t oldest = std::max(WindowStart, FrameStart);
  if (candidate < oldest + HashWindow || candidate + HashWindow > end) return false;
  const uint64_t distance = end - candidate;
  if (distance > Reach) return false;
  // Back from the hashed window's end: the copy may take back literal bytes
  // not yet handed on, and its source only bytes no copy wrote.
  const uint64_t mostBack = std::min({end - LiteralStart, candidate - oldest, distance, Horizon});
  uint64_t back = MatchBackward(end, candidate, mostBack);
  if (back < HashWindow) return false;
  back = LiteralBefore(candidate, back);
  if (back < HashWindow) return false;
  // Forward: the copy's source ends where the copy begins at the latest.
  const uint64_t mostForward = std::min({Horizon, Available - end, distance - back});
  uint64_t forward = MatchForward(end, candidate, mostForward);
  forward = LiteralAfter(candidate, forward);
  uint64_t length = back + forward;
  CopyMayGrow = forward == Horizon;
  const uint64_t most = frame::MostBlockContent - block.BlockBytes - block.CopyBytes;
  if (length >= most) {
    length = most;
    CopyMayGrow = false;
  }
  if (length < Options.MinLength) return false;
  CopyStart = end - back;
  CopyLength = length;
  CopyDistance = distance;
  MarkCopied(CopyStart, CopyStart + CopyLength);
  Waiting = true;
  return true;
}

void LongRangePass::GrowCopy(BlockBuilder& block) {
  const uint64_t at = CopyStart + CopyLength;
  const uint64_t most = std::min({Horizon, Available - at, CopyDistance - CopyLength,
                                  frame::MostBlockContent - block.BlockBytes - block.CopyBytes - CopyLength});
  uint64_t grown = MatchForward(at, at - CopyDistance, most);
  grown = LiteralAfter(at - CopyDistance, grown);
  MarkCopied(at, at + grown);
  CopyLength += grown;
  CopyMayGrow = grown == Horizon;
}

LongRangePass::Outcome LongRangePass::Run(BlockBuilder& block, bool end) {
  const uint64_t tableShift = 64 - static_cast<uint64_t>(TableBits);
  for (;;) {
    if (Waiting) {
      if (!FlushLiterals(CopyStart, block)) return Outcome::Blocked;
      Waiting = false;
      Open = true;
    }
    if (Open) {
      if (CopyMayGrow) {
        if (!end && CopyStart + CopyLength + Horizon > Available) return Outcome::NeedInput;
        GrowCopy(block);
        continue;
      }
      block.Copies.push_back(frame::Copy{block.Literals.size(), CopyLength, CopyDistance});
      block.CopyBytes += CopyLength;
      Open = false;
      Pos = LiteralStart = Restart = CopyStart + CopyLength;
      continue;
    }
    const uint64_t limit = end ? Available : Available > Horizon ? Available - Horizon : 0;
    // Literal bytes a match can no longer take back are handed on, so that
    // at most two horizons of them wait.
    if (Pos >= LiteralStart + 2 * Horizon && !FlushLiterals(Pos - Horizon, block)) return Outcome::Blocked;
    if (Pos >= limit) {
      if (!end) return Outcome::NeedInput;
      if (!FlushLiterals(Available, block)) return Outcome::Blocked;
      return Outcome::Finished;
    }
    const uint64_t stop = std::min(limit, LiteralStart + 2 * Horizon);
    // The samples up to `stop`, one by one. The lookups are where the pass
    // waits, for slots far apart in the table and then for the bytes they
    // name, so both are fetched from memory some samples ahead.
    constexpr size_t SlotLead = 32, BytesLead = 16;
    const Sample* const samples = Samples.data();
    const size_t count = Samples.size();
    uint64_t* const table = Table.get();
    uint64_t* const written = Written.data();
    const auto entry = [&](size_t index) {
      const size_t page = PageOf(index);
      return (written[page / 64] >> (page % 64) & 1) != 0 ? table[index] : 0;
    };
    size_t at = SampleAt;
    while (at < count && samples[at].Position <= Pos) ++at;
    bool matched = false;
    for (; at < count && samples[at].Position <= stop; ++at) {
      if (at + SlotLead < count) {
        const uint64_t ahead = samples[at + SlotLead].Hash * 0x9E3779B97F4A7C15ull;
        __builtin_prefetch(&table[static_cast<size_t>(ahead >> tableShift)]);
      }
      if (at + BytesLead < count) {
        const uint64_t mixed = samples[at + BytesLead].Hash * 0x9E3779B97F4A7C15ull;
        const uint64_t later = entry(static_cast<size_t>(mixed >> tableShift));
        const uint64_t named = later & (PositionLimit - 1);
        if (later >> 48 == Tag(mixed, tableShift) && named >= WindowStart + 8 && named < Available) {
          __builtin_prefetch(&Window[named - WindowStart - 8]);
        }
      }
      const uint64_t position = samples[at].Position;
      if (position - Restart < HashWindow) continue;
      const uint64_t mixed = samples[at].Hash * 0x9E3779B97F4A7C15ull;
      const size_t index = static_cast<size_t>(mixed >> tableShift);
      const uint64_t old = entry(index);
      // An entry whose tag differs cannot begin a match (see Tag), and its
      // bytes, far back and out of every cache, need not be read.
      const uint64_t tag = Tag(mixed, tableShift);
      const uint64_t candidate = old & (PositionLimit - 1);
      if (old >> 48 == tag && candidate >= FrameStart + HashWindow && TryMatch(position, candidate, block)) {
        Pos = position;
        matched = true;
        break;
      }
      table[index] = position | tag << 48;
      const size_t page = PageOf(index);
      written[page / 64] |= uint64_t{1} << (page % 64);
    }
    SampleAt = at;
    if (!matched) Pos = stop;
  }
}

// ---- The readers' history ----

void CopyHistory::Begin(int reachLog, uint64_t origin) {
  Reach = uint64_t{1} << reachLog;
  Origin = origin;
  Size = 0;
  Unheld = 0;
  Mask = Ring.empty() ? 0 : Ring.size() - 1;
  if (Ring.size() > Reach) {
    Ring = Bytes();
    Marks = std::vector<uint64_t>();
    Mask = 0;
  }
}

void CopyHistory::Grow(uint64_t want) {
  const uint64_t capacity = Ring.size();
  if (capacity >= Reach || want <= capacity) return;
  // Until the ring is a reach long it has never wrapped, so its bytes sit
  // in order from its start.
  const uint64_t grown = std::min(Reach, std::bit_ceil(std::max<uint64_t>(want, uint64_t{1} << 16)));
  Ring.resize(static_cast<size_t>(grown));
  Marks.resize(static_cast<size_t>(grown / 64), 0);
  Mask = grown - 1;
}

void CopyHistory::Append(const uint8_t* bytes, size_t count, bool copied) {
  Grow(Size + count);
  const uint64_t capacity = Ring.size();
  // Only the last ring's worth of a long piece stays.
  if (count > capacity) {
    bytes += count - capacity;
    Size += count - capacity;
    count = static_cast<size_t>(capacity);
  }
  while (count > 0) {
    const uint64_t slot = Size & Mask;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, capacity - slot));
    std::memcpy(&Ring[static_cast<size_t>(slot)], bytes, piece);
    SetBits(Marks, slot, slot + piece, copied);
    bytes += piece;
    count -= piece;
    Size += piece;
  }
}

bool CopyHistory::AnyCopied(uint64_t from, uint64_t to) const {
  // `from` and `to` count from Origin and lie within the ring's bytes.
  const uint64_t capacity = Ring.size();
  while (from < to) {
    const uint64_t slot = from & Mask;
    const uint64_t piece = std::min(to - from, capacity - slot);
    if (AnyBits(Marks, slot, slot + piece)) return true;
    from += piece;
  }
  return false;
}

vorn_status CopyHistory::Check(const frame::CopySection& copies, uint32_t literalSize) const {
  if (!frame::CopiesFitBlock(copies, literalSize)) return VORN_DAMAGED_INPUT;
  // The block's own copies, as [start, end) from Origin, in order: a source
  // within the block is checked against them, one before it against the
  // history's marks.
  std::vector<std::pair<uint64_t, uint64_t>> written;
  frame::CopyCursor cursor(copies);
  uint64_t at = Size;  // from Origin
  for (uint32_t i = 0; i < copies.Count; ++i) {
    const frame::Copy copy = cursor.Next();
    at += copy.Gap;
    // No source before the frame's first byte.
    if (copy.Distance > Origin + at) return VORN_DAMAGED_INPUT;
    const uint64_t sourceEnd = Origin + at - copy.Distance + copy.Length;  // absolute
    const uint64_t source = Origin + at - copy.Distance;
    // Bytes before Origin are not held (a range read starts late); what
    // reads them lands before the range.
    const uint64_t heldFrom = std::max(source, Origin) - Origin, heldTo = std::max(sourceEnd, Origin) - Origin;
    if (heldFrom < Size && AnyCopied(heldFrom, std::min(heldTo, Size))) return VORN_DAMAGED_INPUT;
    if (heldTo > Size) {
      const uint64_t from = std::max(heldFrom, Size);
      auto later = std::upper_bound(written.begin(), written.end(), from,
                                    [](uint64_t value, const auto& span) { return value < span.second; });
      if (later != written.end() && later->first < heldTo) return VORN_DAMAGED_INPUT;
    }
    if (!written.empty() && written.back().second == at) {
      written.back().second += copy.Length;
    } else {
      written.emplace_back(at, at + copy.Length);
    }
    at += copy.Length;
  }
  return VORN_OK;
}

CopyHistory::Block::Block(CopyHistory* history, const frame::CopySection* copies, std::span<const uint8_t> literals)
    : History(history), Literals(literals) {
  if (copies != nullptr && copies->Count != 0) {
    Cursor.emplace(*copies);
    CopiesLeft = copies->Count;
  }
}

void CopyHistory::Block::NextSegment() {
  if (!HaveAhead && CopiesLeft != 0) {
    Ahead = Cursor->Next();
    HaveAhead = true;
    --CopiesLeft;
  }
  if (HaveAhead && Ahead.Gap != 0) {
    Left = Ahead.Gap;
    Distance = 0;
    Ahead.Gap = 0;
  } else if (HaveAhead) {
    Left = Ahead.Length;
    Distance = Ahead.Distance;
    HaveAhead = false;
  } else {
    Left = LiteralsLeft();
    Distance = 0;
  }
}

size_t CopyHistory::Block::Produce(std::span<uint8_t> room) {
  size_t made = 0;
  while (made < room.size()) {
    if (Left == 0) {
      if (!HaveAhead && CopiesLeft == 0 && LiteralsLeft() == 0) break;
      NextSegment();
      continue;
    }
    uint8_t* out = room.data() + made;
    size_t count = static_cast<size_t>(std::min<uint64_t>(Left, room.size() - made));
    if (Distance == 0) {
      std::memcpy(out, Literals.data() + LiteralAt, count);
      LiteralAt += count;
      History->Append(out, count, false);
    } else {
      // The source lies wholly before the copy (its distance is at least
      // its length), so it is read whole before the copy's bytes go in.
      CopyHistory& history = *History;
      history.Grow(history.Size + count);
      count = static_cast<size_t>(std::min<uint64_t>(count, history.Ring.size()));
      const uint64_t source = history.Origin + history.Size - Distance;  // absolute
      size_t done = 0;
      if (source < history.Origin) {
        done = static_cast<size_t>(std::min<uint64_t>(count, history.Origin - source));
        std::memset(out, 0, done);
        history.Unheld = std::max(history.Unheld, history.Origin + history.Size + done);
      }
      while (done < count) {
        const uint64_t slot = (source + done - history.Origin) & history.Mask;
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(count - done, history.Ring.size() - slot));
        std::memcpy(out + done, &history.Ring[static_cast<size_t>(slot)], piece);
        done += piece;
      }
      history.Append(out, count, true);
    }
    Left -= count;
    made += count;
  }
  return made;
}

}  // namespace vorn::longrange
