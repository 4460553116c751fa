// What the C interface's calls share: the objects behind its opaque types
// and one runner that codes a stream between the caller's callbacks and the
// engine, turning the engine's flags into one vorn_status.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "coder/byte_stream.h"
#include "model/context_model.h"
#include "model/pretrained_model.h"
#include "vorn/vorn.h"

// Checked once when made; every stream that is given it builds its starts
// from this one object, which nothing writes to.
struct vorn_model {
  vorn::PretrainedModel Pretrained;
};

struct vorn_coder {
  vorn::Model Engine;
};

namespace vorn {

bool IsValidSettings(const vorn_settings& settings);

// Runs a call of the interface: the engine's only exception, memory that
// cannot be had, becomes a status.
template <typename Call>
vorn_status Guarded(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return VORN_OUT_OF_MEMORY;
  }
}

// The caller's coder, or one made for this call alone.
class CoderInUse {
 public:
  explicit CoderInUse(vorn_coder* coder) : Given(coder) {}
  // Null when no coder was given and none could be made.
  Model* Get();

 private:
  vorn_coder* Given;
  std::unique_ptr<vorn_coder> Own;
};

struct StreamLink;

// Reads from the caller's reader. While a stream is coded, each piece read
// is also a moment to report progress and to see whether to stop.
struct CallerSource {
  explicit CallerSource(const vorn_reader& reader);
  vorn_reader Reader;
  ByteSource Source;
  StreamLink* Link = nullptr;
};

enum class Direction { Encode, Decode };

// One stream coded by the engine with `model`: `input` is the source when
// encoding and the compressed stream when decoding; `prefix` goes to the
// output before the stream (a member's header and name). A null `output`
// takes every byte and keeps none. `caller` is the source behind `input`
// when it reads from the caller, null when it reads memory.
vorn_status RunStream(Direction direction, Model& model, const vorn_settings& settings, const vorn_model* pretrained,
                      ByteReader& input, CallerSource* caller, const vorn_writer* output, const vorn_progress* progress,
                      std::span<const uint8_t> prefix, vorn_stream_info* info);

}  // namespace vorn
