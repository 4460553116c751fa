// The levels' table, and how a level chooses each block's settings from its
// content: the one part of the writer that decides what a frame's bytes
// are beyond the format itself.
#pragma once

#include <cstdint>
#include <span>

#include "libvorn/frame_format.h"
#include "vorn/vorn.h"

namespace vorn::level {

// The settings of level 1..9 (vorn_level_settings).
vorn_settings Settings(int level);

// The long_log of level 1..9 (vorn_level_long_log): 0 where the long-range
// pass does not pay.
int LongLog(int level);

// The order a block may be coded at instead of `settings`' own, when the
// settings are those of a level that chooses per block; 0 when they are not
// (then every block is coded at `settings`).
int ProbeOrder(const vorn_settings& settings);

// Whether a frame at `settings` may try the built-in model: the settings
// are those of level 3 or above, exactly.
bool TriesBuiltinModel(const vorn_settings& settings);

// Frames of at most this much content, at such settings and with no model
// of the caller's, may be coded with the built-in model.
constexpr size_t BuiltinModelBytes = size_t{1} << 16;

// How a level codes one block, as its probe decided.
struct BlockPlan {
  vorn_settings Settings{};
  const vorn_model* Model = nullptr;
  bool UsedBuiltin = false;
  // The probe's sample was the whole block, and its record is made.
  bool RecordMade = false;
  // The stream the block is expected to come to, from its sample's at the
  // chosen settings; 0 where no probe ran.
  uint64_t ExpectedStream = 0;
};

// The first part of EncodeBlock: the probe, which fills `plan` (and
// `record`, when it makes it).
vorn_status PlanBlock(vorn_coder* coder, const vorn_settings& frameSettings, const vorn_model* model,
                      const vorn_model* builtin, std::span<const uint8_t> content, frame::Bytes& record,
                      BlockPlan& plan);

// The rest: the record of `content` as `plan` says (nothing left to do
// when the plan made it).
vorn_status CodePlannedBlock(vorn_coder* coder, const vorn_settings& frameSettings, const BlockPlan& plan,
                             std::span<const uint8_t> content, frame::Bytes& record);

// The record of `content` in a frame of `frameSettings`: coded at those
// settings, or at the level's probe order when a probe of the content finds
// it smaller (the record then carries its settings), or stored. With
// `builtin` (only for a frame's one block of at most BuiltinModelBytes,
// coded with no other model), the block is also coded with it, which is
// kept when smaller, and *usedBuiltin says so.
vorn_status EncodeBlock(vorn_coder* coder, const vorn_settings& frameSettings, const vorn_model* model,
                        const vorn_model* builtin, std::span<const uint8_t> content, frame::Bytes& record,
                        bool* usedBuiltin);

}  // namespace vorn::level
