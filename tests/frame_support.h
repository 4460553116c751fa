// What the frame tests share: options at a level, the one-shot calls,
// push calls in pieces of random sizes, and a file in memory to index.
#pragma once

#include "vorn/vorn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace vorn::test::frames {

using Bytes = std::vector<uint8_t>;

// A file shorter than `limit` comes back whole, so a caller can't count on getting `limit` bytes.
inline Bytes Corpus(const std::string& name, size_t limit = SIZE_MAX) {
  Bytes bytes = vorn::test::ReadBytes(vorn::test::CorpusFile(name));
  if (bytes.size() > limit) bytes.resize(limit);
  return bytes;
}

// The level sets only `settings`; other fields, `long_log` among them, keep their defaults until a
// test changes them.
inline vorn_frame_options Options(int level, int blockLog = 0, int threads = 1) {
  vorn_frame_options options = vorn_frame_default_options();
  EXPECT_EQ(vorn_level_settings(level, &options.settings), VORN_OK);
  options.block_log = blockLog;
  options.threads = threads;
  return options;
}

// The buffer starts at the bound for these options and is then cut to the bytes written.
inline Bytes Compress(const vorn_frame_options& options, const Bytes& input) {
  Bytes frame(vorn_frame_compress_bound(input.size(), &options));
  size_t size = 0;
  EXPECT_EQ(vorn_frame_compress(&options, input.data(), input.size(), frame.data(), frame.size(), &size), VORN_OK);
  frame.resize(size);
  return frame;
}

struct Restored {
  vorn_status Status;
  Bytes Content;
};

// Content is cut to the size reported even on failure, so damage tests can compare what was
// written before the refusal.
inline Restored Decompress(const Bytes& frame, const vorn_model* model = nullptr, int threads = 1,
                           size_t capacity = 0) {
  uint64_t expected = 0;
  // Capacity 0 means the size the frame states plus one spare byte, or 4 MiB when that size can't
  // be read.
  if (capacity == 0) capacity = vorn_frame_content_size(frame.data(), frame.size(), &expected) == VORN_OK
                                    ? static_cast<size_t>(expected) + 1
                                    : 1 << 22;
  Restored restored{VORN_OK, Bytes(capacity)};
  size_t size = 0;
  restored.Status =
      vorn_frame_decompress(model, threads, frame.data(), frame.size(), restored.Content.data(), capacity, &size);
  restored.Content.resize(size);
  return restored;
}

// Pieces of sizes drawn from `seed`, on both sides, through a push coder.
template <typename Coder, typename Call>
vorn_status Push(Coder* coder, Call call, const Bytes& input, Bytes& output, unsigned seed) {
  std::mt19937 random(seed);
  // Zero is drawn too, so the coder also meets calls with no new input.
  std::uniform_int_distribution<size_t> piece(0, 3000);
  size_t at = 0;
  // The cap turns a coder that stops progressing into an error instead of a hang.
  for (int rounds = 0; rounds < 1'000'000; ++rounds) {
    const size_t inSize = std::min(input.size() - at, piece(random));
    // With 5000 bytes and `at` 3000, a draw of 2500 is clamped to 2000 and sets `end`.
    const bool end = at + inSize == input.size();
    vorn_input in{input.data() + at, inSize, 0};
    // At least one byte of room, so each call can make progress.
    Bytes room(1 + piece(random));
    vorn_output out{room.data(), room.size(), 0};
    int done = 0;
    const vorn_status status = call(coder, &in, &out, end ? 1 : 0, &done);
    output.insert(output.end(), room.begin(), room.begin() + static_cast<long>(out.pos));
    // Only bytes taken count; the rest are offered again next round.
    at += in.pos;
    if (status != VORN_OK || done) return status;
  }
  return VORN_INTERNAL_ERROR;
}
struct File {
  Bytes Data;
  std::vector<uint64_t> Reads;  // offsets asked for
  static int Read(void* opaque, uint64_t offset, uint8_t* buffer, size_t size, size_t* got) {
    auto& self = *static_cast<File*>(opaque);
    // Logged before the bounds check, so range tests can count reads by block offset.
    self.Reads.push_back(offset);
    *got = offset >= self.Data.size() ? 0 : std::min<size_t>(size, self.Data.size() - offset);
    // Skipped at or past the end, where the source pointer could lie outside the data.
    if (*got != 0) std::memcpy(buffer, self.Data.data() + offset, *got);
    return 0;
  }
  // Holds `this` and the present size: the File must stay in place, its Data unresized, while the
  // result is used.
  vorn_seekable Seekable() { return {&Read, this, Data.size()}; }
};

// Low byte first, higher bits dropped: 300 in 4 bytes gives 2C 01 00 00.
inline void PutLittle(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// `opaque` must point to a Bytes; successive calls add to its end.
inline int Append(void* opaque, const uint8_t* bytes, size_t count) {
  static_cast<Bytes*>(opaque)->insert(static_cast<Bytes*>(opaque)->end(), bytes, bytes + count);
  return 0;
}

}  // namespace vorn::test::frames
