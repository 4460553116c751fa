// One block of a frame coded into its record, and one record restored into
// its content and checked: the work a frame hands to its threads, the same
// for every reader and writer of frames.
#pragma once

#include <cstdint>
#include <span>

#include "libvorn/frame_format.h"
#include "vorn/vorn.h"

namespace vorn::frame {

// The record of `content` (1..block size bytes): coded at `settings` with
// `model`, or stored when the stream would not be smaller.
vorn_status EncodeBlock(vorn_coder* coder, const vorn_settings& frameSettings, const vorn_settings& settings,
                        const vorn_model* model, std::span<const uint8_t> content, Bytes& record);

// Restores the whole record `record` of a frame with `header` into
// `content`, which then holds exactly what the record's checksum vouches
// for. `model` is the one the frame needs (checked by CheckModel).
vorn_status DecodeBlock(vorn_coder* coder, const Header& header, const vorn_model* model,
                        std::span<const uint8_t> record, Bytes& content);

// Whether a frame with `header` can be restored with `given`: the model to
// decode its blocks with goes into *use (null for a frame made without one;
// the library's built-in model for a frame made with that).
vorn_status CheckModel(const Header& header, const vorn_model* given, uint64_t givenIdentity, const vorn_model** use);

}  // namespace vorn::frame
