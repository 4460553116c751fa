#include "libvorn/level_policy.h"

#include <algorithm>
#include <array>
#include <utility>
#include <new>

#include "libvorn/frame_blocks.h"

namespace vorn::level {

namespace {

struct Row {
  vorn_settings Settings;
  // The order a block may take instead of the level's, when a probe of it
  // finds that order clearly smaller (0: none). Prose gains little past
  // order 6, while manual pages, documentation, source code and markup
  // keep gaining up to 16; logs of numbers and addresses lose past 8,
  // where their contexts stop repeating. So the middle levels try a higher
  // order, as high as their CPU allows: level 5 stays within half as much
  // again as order 6 throughout, which order 16 alone costs on C headers
  // (for 6 % less than 12), so it tries 12; level 4 tries 8, which prose
  // never takes from its 5. The high levels code at 16 and try 7, which a
  // log takes.
  int ProbeOrder;
  // Whether a small input tries the built-in model: every level whose order
  // reaches the model's depth (4), below which the model is passed over.
  bool SmallFileModel;
};

constexpr std::array<Row, VORN_MAX_LEVEL> Rows{{
    {{2, 4, 0}, 0, false},
    {{3, 8, 0}, 0, false},
    {{4, 16, 0}, 0, true},
    {{5, 24, 0}, 8, true},
    {{6, 32, 0}, 12, true},
    {{7, 48, 0}, 16, true},
    {{8, 64, 0}, 16, true},
    {{16, 128, 0}, 7, true},
    {{16, 256, 1}, 7, true},
}};

// What the probe codes of a longer block: a slice from its middle, far
// enough from a file's first bytes (headers, licence notices) to be like the
// rest, and long enough that a fresh model at a high order has learnt what
// it will: a sixteenth of the block, from half of this up to this, so
// that its two codings cost about an eighth of any block of 4 MiB or more.
// Blocks of 4 MiB sampled as much as those of 8 spent a quarter of their
// coding on the probe; on the mixed text of FORMAT.md's "Block sizes" the
// shorter sample chose the same orders, and on the Bible it came out 2 %
// larger than the longer, but within 0.7 % of the Bible in one block.
constexpr size_t SampleBytes = size_t{1} << 19;

// The probe order is taken when the sample's stream at it is less than this
// much of the own order's (per mille). A fresh model at a high order learns
// slowly, and most of what it gains on manual pages and source comes from
// strings repeated far apart, so the sample undersells it: blocks of C
// headers whose samples gain 1.9 % and 2.8 % gain 18 % and 12 % whole, and
// one of documentation gaining 1.2 % gains 7.5 %. Prose gains under 1 % on
// its sample (the Bible 0.6 %), and whole no more, for twice to three
// times the CPU, so it keeps its own order; where it does not, it still
// comes out no larger. Downwards the sample favours the lower order, yet
// at 16 against 7 only logs take it (a fifth smaller whole, at 128 MB):
// prose, manual pages and headers keep order 16 and its bytes.
constexpr uint64_t WinPerMille = 990;

// The long-range pass's reach per level, kept apart from the rows: it
// decides which repeats become copies, never how a block is coded. The pass
// pays at every level on manual pages, documentation and source (on 64 MiB
// of manual pages and documentation 8 to 46 % smaller, on 50 MiB of C
// headers 29 to 34 %, for less CPU: the model codes fewer bytes), and costs
// prose nothing (the Bible and the corpus texts within 0.25 % smaller or 1
// byte larger, at most). A reach of 2^26 finds almost everything in those
// 64 MiB, 2^24 about half of it; the reach is what a reader keeps, so it
// grows with the levels' memory: 16 MiB at the first three, 64 MiB at the
// middle ones, 128 MiB at the last three.
constexpr std::array<int, VORN_MAX_LEVEL> LongLogs{24, 24, 24, 26, 26, 26, 27, 27, 27};

bool SameSettings(const vorn_settings& a, const vorn_settings& b) {
  return a.order == b.order && a.memory_mb == b.memory_mb && a.method == b.method;
}

struct Coded {
  vorn_buffer Stream{};
  ~Coded() { vorn_buffer_free(&Stream); }
};

}  // namespace

vorn_settings Settings(int level) { return Rows[static_cast<size_t>(level - VORN_MIN_LEVEL)].Settings; }

int LongLog(int level) { return LongLogs[static_cast<size_t>(level - VORN_MIN_LEVEL)]; }

int ProbeOrder(const vorn_settings& settings) {
  for (const Row& row : Rows) {
    if (SameSettings(row.Settings, settings)) return row.ProbeOrder;
  }
  return 0;
}

bool TriesBuiltinModel(const vorn_settings& settings) {
  for (const Row& row : Rows) {
    if (SameSettings(row.Settings, settings)) return row.SmallFileModel;
  }
  return false;
}

vorn_status PlanBlock(vorn_coder* coder, const vorn_settings& frameSettings, const vorn_model* model,
                      const vorn_model* builtin, std::span<const uint8_t> content, frame::Bytes& record,
                      BlockPlan& plan) {
  plan = BlockPlan{frameSettings, model};
  const int probeOrder = ProbeOrder(frameSettings);
  if (probeOrder == 0 && builtin == nullptr) return VORN_OK;
  vorn_settings probe = frameSettings;
  probe.order = probeOrder;
  const bool whole = content.size() <= SampleBytes;
  const size_t sampleBytes = std::clamp(content.size() / 16, SampleBytes / 2, SampleBytes);
  const std::span<const uint8_t> sample =
      whole ? content : content.subspan(content.size() / 2 - sampleBytes / 2, sampleBytes);
  Coded own, other;
  if (const vorn_status status =
          vorn_encode_buffer(coder, &frameSettings, model, sample.data(), sample.size(), &own.Stream, nullptr);
      status != VORN_OK) {
    return status;
  }
  if (builtin != nullptr) {
    // Small files of the kinds the built-in model was trained on gain a
    // sixth from it; prose and markup lose a few per cent, so it is tried.
    Coded with;
    if (const vorn_status status =
            vorn_encode_buffer(coder, &frameSettings, builtin, sample.data(), sample.size(), &with.Stream, nullptr);
        status != VORN_OK) {
      return status;
    }
    if (with.Stream.size < own.Stream.size) {
      std::swap(with.Stream, own.Stream);
      plan.Model = builtin;
      plan.UsedBuiltin = true;
    }
  }
  bool taken = false;
  if (probeOrder != 0) {
    if (const vorn_status status =
            vorn_encode_buffer(coder, &probe, plan.Model, sample.data(), sample.size(), &other.Stream, nullptr);
        status != VORN_OK) {
      return status;
    }
    taken = uint64_t{other.Stream.size} * 1000 < uint64_t{own.Stream.size} * WinPerMille;
  }
  if (taken) plan.Settings = probe;
  const vorn_buffer& stream = taken ? other.Stream : own.Stream;
  plan.ExpectedStream = uint64_t{stream.size} * (content.size() / sample.size());
  if (!whole) return VORN_OK;
  // The sample was the whole block: its stream is the block's.
  try {
    record = frame::PackBlock(frameSettings, plan.Settings, content,
                              stream.size >= content.size() ? std::span<const uint8_t>()
                                                            : std::span<const uint8_t>(stream.data, stream.size));
  } catch (const std::bad_alloc&) {
    return VORN_OUT_OF_MEMORY;
  }
  plan.RecordMade = true;
  return VORN_OK;
}

vorn_status CodePlannedBlock(vorn_coder* coder, const vorn_settings& frameSettings, const BlockPlan& plan,
                             std::span<const uint8_t> content, frame::Bytes& record) {
  if (plan.RecordMade) return VORN_OK;
  return frame::EncodeBlock(coder, frameSettings, plan.Settings, plan.Model, content, record);
}

vorn_status EncodeBlock(vorn_coder* coder, const vorn_settings& frameSettings, const vorn_model* model,
                        const vorn_model* builtin, std::span<const uint8_t> content, frame::Bytes& record,
                        bool* usedBuiltin) {
  BlockPlan plan;
  vorn_status status = PlanBlock(coder, frameSettings, model, builtin, content, record, plan);
  *usedBuiltin = plan.UsedBuiltin;
  if (status == VORN_OK) status = CodePlannedBlock(coder, frameSettings, plan, content, record);
  return status;
}

}  // namespace vorn::level
