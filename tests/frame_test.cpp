// Frames through libvorn's C interface: round trips through every call and
// in pieces of every size, what a frame records, models, the index and range
// reads, and damage of every kind, which must end in its status and never in
// VORN_OK with other bytes.
#include "vorn/vorn.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/frame_support.h"
#include "tests/sha256.h"
#include "tests/test_files.h"

namespace {

using namespace vorn::test::frames;

struct Model {
  vorn_model* Handle = nullptr;
  explicit Model(const std::string& golden) {
    const Bytes bytes = vorn::test::ReadBytes(vorn::test::GoldenFile(golden));
    EXPECT_EQ(vorn_model_from_bytes(bytes.data(), bytes.size(), &Handle), VORN_OK);
  }
  ~Model() { vorn_model_free(Handle); }
};

// What the index tells of the first frame of `frame`.
vorn_frame_info FirstFrameInfo(const Bytes& frame) {
  File file{frame, {}};
  const vorn_seekable seekable = file.Seekable();
  vorn_frame_index* index = nullptr;
  vorn_frame_info info{};
  EXPECT_EQ(vorn_frame_index_create(&seekable, &index), VORN_OK);
  if (index != nullptr) {
    EXPECT_EQ(vorn_frame_index_frame(index, 0, &info), VORN_OK);
  }
  vorn_frame_index_free(index);
  return info;
}

// ---- Round trips ----------------------------------------------------------

struct Case {
  const char* Name;
  Bytes Input;
  int Level, BlockLog;
};

std::vector<Case> Cases() {
  Bytes runs(200000, 'a');
  return {
      {"empty", {}, 5, 0},
      {"one byte", {'x'}, 5, 0},
      {"alice in one block", Corpus("alice29.txt"), 5, 0},
      {"alice in three blocks", Corpus("alice29.txt"), 3, 16},
      {"a block exactly full", Corpus("lcet10.txt", 1 << 17), 2, 16},
      {"a jpeg, stored", Corpus("fireworks.jpeg"), 1, 16},
      {"one long run", runs, 9, 16},
  };
}

TEST(Frames, EveryCallRestoresTheInput) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const vorn_frame_options options = Options(c.Level, c.BlockLog);
    const Bytes frame = Compress(options, c.Input);
    EXPECT_EQ(vorn_is_frame(frame.data(), frame.size()), 1);
    uint64_t size = 1;
    EXPECT_EQ(vorn_frame_content_size(frame.data(), frame.size(), &size), VORN_OK);
    EXPECT_EQ(size, c.Input.size());
    const Restored restored = Decompress(frame);
    EXPECT_EQ(restored.Status, VORN_OK);
    EXPECT_TRUE(restored.Content == c.Input);

    // The same frame from the push encoder, whatever the pieces; and the
    // push decoder restores it in pieces.
    vorn_frame_encoder* encoder = nullptr;
    ASSERT_EQ(vorn_frame_encoder_create(&options, &encoder), VORN_OK);
    Bytes pushed;
    EXPECT_EQ(Push(encoder, vorn_frame_encode, c.Input, pushed, 7), VORN_OK);
    vorn_frame_encoder_free(encoder);
    EXPECT_TRUE(pushed == frame);
    vorn_frame_decoder* decoder = nullptr;
    ASSERT_EQ(vorn_frame_decoder_create(nullptr, 1, &decoder), VORN_OK);
    Bytes content;
    EXPECT_EQ(Push(decoder, vorn_frame_decode, frame, content, 11), VORN_OK);
    vorn_frame_decoder_free(decoder);
    EXPECT_TRUE(content == c.Input);
  }
}

// One encoder for many files keeps its threads and their models' memory;
// each frame is the one a fresh encoder writes.
TEST(Frames, AResetEncoderWritesEachFrameAsAFreshOne) {
  const Bytes inputs[] = {Corpus("alice29.txt", 70000), {}, Corpus("kppkn.gtb", 9000)};
  vorn_frame_options options = Options(2, 14, 2);
  vorn_frame_encoder* encoder = nullptr;
  ASSERT_EQ(vorn_frame_encoder_create(&options, &encoder), VORN_OK);
  for (const Bytes& input : inputs) {
    options.settings.order += 1;
    ASSERT_EQ(vorn_frame_encoder_reset(encoder, &options), VORN_OK);
    Bytes frame;
    EXPECT_EQ(Push(encoder, vorn_frame_encode, input, frame, 5), VORN_OK);
    EXPECT_TRUE(frame == Compress(options, input));
    // Nothing more goes into a frame once its end is written.
    const uint8_t late = 'x';
    vorn_input in{&late, 1, 0};
    uint8_t room[16];
    vorn_output out{room, sizeof room, 0};
    int done = 0;
    EXPECT_EQ(vorn_frame_encode(encoder, &in, &out, 1, &done), VORN_BAD_ARGUMENT);
  }
  // Reset in the middle of a frame, with blocks still queued, onto another
  // thread count.
  const Bytes book = Corpus("plrabn12.txt");
  vorn_input in{book.data(), book.size(), 0};
  uint8_t room[64];
  vorn_output out{room, sizeof room, 0};
  int done = 0;
  options = Options(2, 15, 8);
  ASSERT_EQ(vorn_frame_encoder_reset(encoder, &options), VORN_OK);
  ASSERT_EQ(vorn_frame_encode(encoder, &in, &out, 0, &done), VORN_OK);
  options.threads = 2;
  ASSERT_EQ(vorn_frame_encoder_reset(encoder, &options), VORN_OK);
  Bytes frame;
  EXPECT_EQ(Push(encoder, vorn_frame_encode, inputs[2], frame, 5), VORN_OK);
  EXPECT_TRUE(frame == Compress(options, inputs[2]));
  vorn_frame_encoder_free(encoder);
}

TEST(Frames, AResetDecoderRestoresTheNextFileAfreshEvenAfterAFailure) {
  const Bytes first = Corpus("alice29.txt", 20000), second = Corpus("html", 30000);
  const Bytes good = Compress(Options(2, 12, 2), second);
  Bytes bad = Compress(Options(2, 12, 2), first);
  bad[bad.size() / 2] ^= 1;
  vorn_frame_decoder* decoder = nullptr;
  ASSERT_EQ(vorn_frame_decoder_create(nullptr, 2, &decoder), VORN_OK);
  Bytes content;
  EXPECT_NE(Push(decoder, vorn_frame_decode, bad, content, 1), VORN_OK);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(vorn_frame_decoder_reset(decoder, nullptr), VORN_OK);
    content.clear();
    EXPECT_EQ(Push(decoder, vorn_frame_decode, good, content, 2), VORN_OK);
    EXPECT_TRUE(content == second);
  }
  vorn_frame_decoder_free(decoder);
}

// An encoder or decoder whose output is not taken stops taking input: it
// holds at most 2N + 2 blocks (8N + 2 when they are small), however much
// input is offered (and the long-range pass, off here, its input ahead).
TEST(Frames, CodersHoldABoundedNumberOfBlocks) {
  Bytes input;
  while (input.size() < 2'000'000) {
    const Bytes part = Corpus("plrabn12.txt");
    input.insert(input.end(), part.begin(), part.end());
  }
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    vorn_frame_options options = Options(1, 12, threads);
    options.long_log = 0;
    // Blocks of 4 KiB: eight per worker, short of the 16 MiB each may hold.
    const size_t held = threads == 1 ? 1 : 8 * static_cast<size_t>(threads);
    const size_t bound = (held + 2) * 4096;
    vorn_frame_encoder* encoder = nullptr;
    ASSERT_EQ(vorn_frame_encoder_create(&options, &encoder), VORN_OK);
    uint8_t room[14];  // the header, and nothing more
    vorn_input in{input.data(), input.size(), 0};
    vorn_output out{room, sizeof room, 0};
    int done = 0;
    for (int call = 0; call < 10; ++call) ASSERT_EQ(vorn_frame_encode(encoder, &in, &out, 0, &done), VORN_OK);
    EXPECT_EQ(out.pos, sizeof room);
    EXPECT_LE(in.pos, bound);
    EXPECT_GT(in.pos, 0u);
    vorn_frame_encoder_free(encoder);

    const Bytes frame = Compress(options, input);
    vorn_frame_decoder* decoder = nullptr;
    ASSERT_EQ(vorn_frame_decoder_create(nullptr, threads, &decoder), VORN_OK);
    vorn_input frameIn{frame.data(), frame.size(), 0};
    vorn_output none{room, 0, 0};
    for (int call = 0; call < 10; ++call) ASSERT_EQ(vorn_frame_decode(decoder, &frameIn, &none, 0, &done), VORN_OK);
    // Records of about a third of a block each, for each block held.
    EXPECT_LE(frameIn.pos, bound);
    EXPECT_GT(frameIn.pos, 0u);
    vorn_frame_decoder_free(decoder);
  }
}

TEST(Frames, ASmallFileCostsOnlyTheFramesFewBytes) {
  const Bytes input = Corpus("alice29.txt");
  const vorn_frame_options options = Options(5);
  vorn_buffer stream{};
  ASSERT_EQ(vorn_encode_buffer(nullptr, &options.settings, nullptr, input.data(), input.size(), &stream, nullptr),
            VORN_OK);
  const Bytes frame = Compress(options, input);
  // Header 14, block record 13, end 45.
  EXPECT_EQ(frame.size(), stream.size + 72);
  vorn_buffer_free(&stream);
}

// A content known to need more than one block at the default size and at
// most two is cut as one of twice the size, which spares it a fresh start
// a little way in: in the one-shot call, which knows its input's size, and
// in a push encoder told the size. Told nothing, or told wrongly, an
// encoder cuts where its block size says and still writes the bytes given.
TEST(Frames, AKnownSizeOfUpToTwoBlocksIsCutAsOne) {
  vorn_frame_options base = Options(1);
  base.long_log = 0;
  const int log = vorn_default_block_log(&base.settings);
  const size_t block = size_t{1} << log;
  struct Row {
    const char* Name;
    bool OneShot;
    uint64_t Hint;
    size_t Size;
    int BlockLog;
    uint64_t Blocks;
  };
  const Row rows[] = {
      {"one-shot, just past a block", true, 0, block + 1000, log + 1, 1},
      {"one-shot, two blocks exactly", true, 0, 2 * block, log + 1, 1},
      {"one-shot, past two blocks", true, 0, 2 * block + 1, log, 3},
      {"push, no size", false, 0, block + 1000, log, 2},
      {"push, a size short of the content", false, block + 1, 2 * block + 1000, log + 1, 2},
      {"push, a size within one block", false, 1000, block + 1000, log, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // A pattern that codes quickly at any order.
    Bytes input(row.Size);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7 % 251);
    vorn_frame_options options = base;
    options.content_size_hint = row.Hint;
    Bytes frame;
    if (row.OneShot) {
      frame = Compress(options, input);
    } else {
      vorn_frame_encoder* encoder = nullptr;
      ASSERT_EQ(vorn_frame_encoder_create(&options, &encoder), VORN_OK);
      ASSERT_EQ(Push(encoder, vorn_frame_encode, input, frame, 7), VORN_OK);
      vorn_frame_encoder_free(encoder);
    }
    const vorn_frame_info info = FirstFrameInfo(frame);
    EXPECT_EQ(info.block_log, row.BlockLog);
    EXPECT_EQ(info.blocks, row.Blocks);
    const Restored restored = Decompress(frame);
    EXPECT_EQ(restored.Status, VORN_OK);
    EXPECT_TRUE(restored.Content == input);
  }
}

TEST(Frames, AFullOutputIsItsOwnStatus) {
  const Bytes input = Corpus("alice29.txt", 70000);
  const vorn_frame_options options = Options(3, 16);
  const Bytes frame = Compress(options, input);
  Bytes room(frame.size() - 1);
  size_t size = 0;
  EXPECT_EQ(vorn_frame_compress(&options, input.data(), input.size(), room.data(), room.size(), &size),
            VORN_OUTPUT_FULL);
  const Restored restored = Decompress(frame, nullptr, 1, input.size() - 1);
  EXPECT_EQ(restored.Status, VORN_OUTPUT_FULL);
  EXPECT_TRUE(std::equal(restored.Content.begin(), restored.Content.end(), input.begin()));
  EXPECT_EQ(restored.Content.size(), input.size() - 1);
  // The bound holds for what does not compress at all.
  Bytes noise(300000);
  std::mt19937 random(1);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  EXPECT_EQ(Decompress(Compress(Options(9, 16), noise)).Content, noise);
}

TEST(Frames, ConcatenatedFramesRestoreToTheConcatenation) {
  const Bytes first = Corpus("alice29.txt", 90000), second = Corpus("asyoulik.txt", 40000);
  Bytes both = Compress(Options(4, 16), first);
  const Bytes tail = Compress(Options(2), second);
  both.insert(both.end(), tail.begin(), tail.end());
  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  uint64_t size = 0;
  EXPECT_EQ(vorn_frame_content_size(both.data(), both.size(), &size), VORN_OK);
  EXPECT_EQ(size, expected.size());
  const Restored restored = Decompress(both, nullptr, 2);
  EXPECT_EQ(restored.Status, VORN_OK);
  EXPECT_TRUE(restored.Content == expected);

  // Bytes behind the last frame that are no frame are an error, with the
  // frames before them restored.
  struct Behind {
    Bytes Tail;
    vorn_status Status;
  };
  for (const auto& [behind, status] : {Behind{{0}, VORN_DAMAGED_INPUT}, Behind{Bytes(64, 0), VORN_DAMAGED_INPUT},
                                       Behind{{0xD7, 'V'}, VORN_TRUNCATED_INPUT},
                                       Behind{{'x', 'y', 'z', 'z', 'y'}, VORN_DAMAGED_INPUT}}) {
    Bytes spoilt = both;
    spoilt.insert(spoilt.end(), behind.begin(), behind.end());
    const Restored r = Decompress(spoilt, nullptr, 1, expected.size() + 10);
    EXPECT_EQ(r.Status, status) << behind.size();
    EXPECT_TRUE(r.Content == expected);
    EXPECT_NE(vorn_frame_content_size(spoilt.data(), spoilt.size(), &size), VORN_OK);
  }
}

// ---- What a frame records -------------------------------------------------

TEST(Frames, TheHeaderKeepsTheFilesTimeAttributeAndName) {
  struct Stamp {
    int64_t Seconds;
    uint32_t Nanoseconds;
  };
  for (const Stamp stamp : {Stamp{INT64_MIN, 0}, Stamp{-1, 999'999'999}, Stamp{1'700'000'000, 123'456'789},
                            Stamp{INT64_MAX, 999'999'999}}) {
    vorn_frame_options options = Options(2);
    options.has_mtime = 1;
    options.mtime_seconds = stamp.Seconds;
    options.mtime_nanoseconds = stamp.Nanoseconds;
    options.read_only = 1;
    const std::string name(255, 'n');
    options.name = reinterpret_cast<const uint8_t*>(name.data());
    options.name_size = name.size();
    const Bytes frame = Compress(options, Bytes{'h', 'i'});

    vorn_frame_decoder* decoder = nullptr;
    ASSERT_EQ(vorn_frame_decoder_create(nullptr, 1, &decoder), VORN_OK);
    vorn_frame_info info{};
    EXPECT_EQ(vorn_frame_decoder_info(decoder, &info), VORN_BAD_ARGUMENT);
    Bytes content;
    EXPECT_EQ(Push(decoder, vorn_frame_decode, frame, content, 3), VORN_OK);
    ASSERT_EQ(vorn_frame_decoder_info(decoder, &info), VORN_OK);
    vorn_frame_decoder_free(decoder);
    EXPECT_EQ(info.has_mtime, 1);
    EXPECT_EQ(info.mtime_seconds, stamp.Seconds);
    EXPECT_EQ(info.mtime_nanoseconds, stamp.Nanoseconds);
    EXPECT_EQ(info.read_only, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.name), info.name_size), name);
    EXPECT_EQ(info.settings.order, 3);
    EXPECT_EQ(info.has_model, 0);
  }
}

// What a decoder tells of the frame it failed in: where that frame began in
// its input, how many of its block records were read and how much of its
// content was restored and checked, so that a caller can name the block.
TEST(Frames, ADecoderTellsWhichFrameAndBlockItFailedIn) {
  const Bytes input = Corpus("alice29.txt", 3 * 4096 + 100);
  const Bytes first = Compress(Options(2, 12), input);
  Bytes file = first;
  const Bytes second = Compress(Options(2, 12), input);
  file.insert(file.end(), second.begin(), second.end());
  // The third block's stream of the second frame: after the header and two
  // records, a byte well inside the third.
  vorn_frame_info clean{};
  {
    vorn_frame_decoder* decoder = nullptr;
    ASSERT_EQ(vorn_frame_decoder_create(nullptr, 1, &decoder), VORN_OK);
    Bytes content;
    ASSERT_EQ(Push(decoder, vorn_frame_decode, file, content, 5), VORN_OK);
    ASSERT_EQ(vorn_frame_decoder_info(decoder, &clean), VORN_OK);
    vorn_frame_decoder_free(decoder);
    EXPECT_EQ(clean.offset, first.size());
    EXPECT_EQ(clean.blocks, 4u);
    EXPECT_EQ(clean.content_size, input.size());
  }
  Bytes damaged = file;
  size_t at = first.size() + clean.header_size;
  for (int record = 0; record < 2; ++record) {
    uint32_t stream = 0;
    std::memcpy(&stream, &damaged[at + 5], 4);
    at += 1 + 4 + 4 + stream + 4;
  }
  damaged[at + 20] ^= 0x10;
  for (const int threads : {1, 3}) {
    vorn_frame_decoder* decoder = nullptr;
    ASSERT_EQ(vorn_frame_decoder_create(nullptr, threads, &decoder), VORN_OK);
    Bytes content;
    const vorn_status status = Push(decoder, vorn_frame_decode, damaged, content, 9);
    EXPECT_TRUE(status == VORN_CHECKSUM_MISMATCH || status == VORN_DAMAGED_INPUT) << vorn_status_string(status);
    vorn_frame_info info{};
    ASSERT_EQ(vorn_frame_decoder_info(decoder, &info), VORN_OK);
    EXPECT_EQ(info.offset, first.size());
    EXPECT_GE(info.blocks, 3u);
    EXPECT_EQ(info.content_size, 2u * 4096);
    EXPECT_EQ(content.size(), input.size() + 2 * 4096);
    vorn_frame_decoder_free(decoder);
  }
  // Behind a whole frame, bytes that are no header: no frame is told.
  Bytes trailing = first;
  trailing.insert(trailing.end(), {'x', 'y', 'z', 'w', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  vorn_frame_decoder* decoder = nullptr;
  ASSERT_EQ(vorn_frame_decoder_create(nullptr, 1, &decoder), VORN_OK);
  Bytes content;
  EXPECT_EQ(Push(decoder, vorn_frame_decode, trailing, content, 1), VORN_DAMAGED_INPUT);
  vorn_frame_info info{};
  EXPECT_EQ(vorn_frame_decoder_info(decoder, &info), VORN_BAD_ARGUMENT);
  vorn_frame_decoder_free(decoder);
}

TEST(Frames, OptionsOutOfRangeAreRefused) {
  const std::string slash = "a/b";
  std::vector<vorn_frame_options> bad(6, Options(5));
  bad[0].block_log = VORN_MIN_BLOCK_LOG - 1;
  bad[1].block_log = VORN_MAX_BLOCK_LOG + 1;
  bad[2].settings.order = 1;
  bad[3].mtime_nanoseconds = 1'000'000'000;
  bad[4].name = reinterpret_cast<const uint8_t*>(slash.data());
  bad[4].name_size = slash.size();
  bad[5].threads = -1;
  for (const vorn_frame_options& options : bad) {
    vorn_frame_encoder* encoder = nullptr;
    EXPECT_EQ(vorn_frame_encoder_create(&options, &encoder), VORN_BAD_ARGUMENT);
    EXPECT_EQ(encoder, nullptr);
  }
  vorn_settings settings{};
  EXPECT_EQ(vorn_level_settings(0, &settings), VORN_BAD_ARGUMENT);
  EXPECT_EQ(vorn_level_settings(10, &settings), VORN_BAD_ARGUMENT);
  ASSERT_EQ(vorn_level_settings(9, &settings), VORN_OK);
  EXPECT_EQ(settings.order, 16);
  EXPECT_EQ(settings.memory_mb, 256);
  EXPECT_EQ(settings.method, 1);
}

TEST(Frames, AFrameMadeWithAModelRestoresOnlyWithThatModel) {
  Model golden("model-lcet10-o8-s64.mdl");
  // The smallest model: only the order-0 context, every byte seen alike.
  Bytes otherBytes = {0, 255, 1, 0};
  for (int symbol = 1; symbol < 256; ++symbol) otherBytes.insert(otherBytes.end(), {0, static_cast<uint8_t>(symbol)});
  const Bytes input = Corpus("alice29.txt", 100000);
  vorn_frame_options options = Options(7, 16);
  options.model = golden.Handle;
  const Bytes frame = Compress(options, input);

  Restored restored = Decompress(frame, golden.Handle);
  EXPECT_EQ(restored.Status, VORN_OK);
  EXPECT_TRUE(restored.Content == input);

  // Refused from the header, before any block is decoded, with the identity
  // of the model needed.
  restored = Decompress(frame, nullptr);
  EXPECT_EQ(restored.Status, VORN_MODEL_REQUIRED);
  EXPECT_TRUE(restored.Content.empty());
  vorn_frame_decoder* decoder = nullptr;
  ASSERT_EQ(vorn_frame_decoder_create(nullptr, 1, &decoder), VORN_OK);
  vorn_input in{frame.data(), frame.size(), 0};
  Bytes room(input.size());
  vorn_output out{room.data(), room.size(), 0};
  int done = 0;
  EXPECT_EQ(vorn_frame_decode(decoder, &in, &out, 1, &done), VORN_MODEL_REQUIRED);
  vorn_frame_info info{};
  ASSERT_EQ(vorn_frame_decoder_info(decoder, &info), VORN_OK);
  EXPECT_EQ(info.has_model, 1);
  EXPECT_EQ(info.model_identity, vorn_model_identity(golden.Handle));
  const Bytes modelBytes = vorn::test::ReadBytes(vorn::test::GoldenFile("model-lcet10-o8-s64.mdl"));
  EXPECT_EQ(info.model_identity, XXH64(modelBytes.data(), modelBytes.size(), 0));
  EXPECT_EQ(out.pos, 0u);
  vorn_frame_decoder_free(decoder);

  vorn_model* other = nullptr;
  ASSERT_EQ(vorn_model_from_bytes(otherBytes.data(), otherBytes.size(), &other), VORN_OK);
  restored = Decompress(frame, other);
  EXPECT_EQ(restored.Status, VORN_WRONG_MODEL);
  EXPECT_TRUE(restored.Content.empty());
  // A frame made without a model needs none, whatever is given.
  const Bytes plain = Compress(Options(7, 16), input);
  EXPECT_EQ(Decompress(plain, other).Content, input);
  vorn_model_free(other);
}

// ---- The index and range reads --------------------------------------------

TEST(Frames, RangeReadsDecodeOnlyTheBlocksThatHoldThem) {
  const Bytes first = Corpus("lcet10.txt", 300000), second = Corpus("plrabn12.txt", 140000);
  // Frames without copies, whose blocks stand alone (for those with copies,
  // see LongRange.RangeReadsApplyTheCopiesTheyNeedFromEarlierBlocks).
  vorn_frame_options one = Options(3, 16), two = Options(2, 17);
  one.long_log = two.long_log = 0;
  File file;
  file.Data = Compress(one, first);
  const Bytes tail = Compress(two, second);
  file.Data.insert(file.Data.end(), tail.begin(), tail.end());
  Bytes content = first;
  content.insert(content.end(), second.begin(), second.end());

  const vorn_seekable seekable = file.Seekable();
  vorn_frame_index* index = nullptr;
  ASSERT_EQ(vorn_frame_index_create(&seekable, &index), VORN_OK);
  ASSERT_EQ(vorn_frame_index_frames(index), 2u);
  EXPECT_EQ(vorn_frame_index_content_size(index), content.size());
  vorn_frame_info info{};
  ASSERT_EQ(vorn_frame_index_frame(index, 1, &info), VORN_OK);
  EXPECT_EQ(info.offset, file.Data.size() - tail.size());
  EXPECT_EQ(info.frame_size, tail.size());
  EXPECT_EQ(info.content_size, second.size());
  EXPECT_EQ(info.blocks, 2u);
  EXPECT_EQ(info.content_checksum, XXH64(second.data(), second.size(), 0));
  vorn_block_info block{};
  ASSERT_EQ(vorn_frame_index_block(index, 0, 4, &block), VORN_OK);
  EXPECT_EQ(block.content_offset, 4u << 16);
  EXPECT_EQ(block.content_size, 300000u - (4u << 16));
  EXPECT_EQ(vorn_frame_index_block(index, 0, 5, &block), VORN_BAD_ARGUMENT);

  struct Range {
    uint64_t Begin, End;
    std::set<size_t> Blocks;  // the block records read, counted over both frames
  };
  const uint64_t b = 1 << 16;
  const std::vector<Range> ranges = {
      {0, 1, {0}},        {b - 1, b + 1, {0, 1}}, {2 * b, 3 * b, {2}}, {299999, 300001, {4, 5}},
      {0, content.size(), {0, 1, 2, 3, 4, 5, 6}}, {content.size() - 1, content.size(), {6}}, {5, 5, {}},
  };
  std::vector<uint64_t> recordOffsets;
  for (size_t f = 0; f < 2; ++f) {
    ASSERT_EQ(vorn_frame_index_frame(index, f, &info), VORN_OK);
    for (uint32_t i = 0; i < info.blocks; ++i) {
      ASSERT_EQ(vorn_frame_index_block(index, f, i, &block), VORN_OK);
      recordOffsets.push_back(block.offset);
    }
  }
  for (const Range& range : ranges) {
    for (int threads : {1, 3}) {
      file.Reads.clear();
      Bytes got;
      const vorn_writer writer{&Append, &got};
      ASSERT_EQ(vorn_frame_index_read(index, nullptr, threads, range.Begin, range.End, &writer), VORN_OK);
      EXPECT_TRUE(got == Bytes(content.begin() + static_cast<long>(range.Begin),
                               content.begin() + static_cast<long>(range.End)))
          << range.Begin;
      std::set<size_t> read;
      for (uint64_t offset : file.Reads) {
        read.insert(static_cast<size_t>(std::find(recordOffsets.begin(), recordOffsets.end(), offset) -
                                        recordOffsets.begin()));
      }
      EXPECT_EQ(read, range.Blocks) << range.Begin << ".." << range.End;
    }
  }
  Bytes got;
  const vorn_writer writer{&Append, &got};
  EXPECT_EQ(vorn_frame_index_read(index, nullptr, 1, 2, 1, &writer), VORN_BAD_ARGUMENT);
  EXPECT_EQ(vorn_frame_index_read(index, nullptr, 1, 0, content.size() + 1, &writer), VORN_BAD_ARGUMENT);
  vorn_frame_index_free(index);

  // A damaged block is found by its checksum on a range read too.
  file.Data[recordOffsets[2] + 200] ^= 0x10;
  ASSERT_EQ(vorn_frame_index_create(&seekable, &index), VORN_OK);
  EXPECT_NE(vorn_frame_index_read(index, nullptr, 1, 2 * b, 2 * b + 10, &writer), VORN_OK);
  EXPECT_EQ(vorn_frame_index_read(index, nullptr, 1, 0, 10, &writer), VORN_OK);
  vorn_frame_index_free(index);
}

// ---- Damage ---------------------------------------------------------------

// The three-block frame the damage tests spoil, and where its parts lie.
struct Spoilable {
  Bytes Content, Frame;
  size_t HeaderSize;
  std::vector<size_t> Records;  // each block record's offset, then the end's
};

Spoilable ThreeBlocks() {
  Spoilable s;
  // Two full blocks and a part, of text that repeats, so that each of the
  // thousands of spoilt frames decodes in a moment.
  const Bytes text = Corpus("alice29.txt", 400);
  while (s.Content.size() < 2 * 4096 + 700) s.Content.insert(s.Content.end(), text.begin(), text.end());
  s.Content.resize(2 * 4096 + 700);
  vorn_frame_options options = Options(3, 12);
  options.settings = vorn_settings{6, 1, 0};
  const std::string name = "alice29.txt";
  options.name = reinterpret_cast<const uint8_t*>(name.data());
  options.name_size = name.size();
  options.has_mtime = 1;
  options.mtime_seconds = 1234567890;
  s.Frame = Compress(options, s.Content);
  File file{s.Frame, {}};
  const vorn_seekable seekable = file.Seekable();
  vorn_frame_index* index = nullptr;
  EXPECT_EQ(vorn_frame_index_create(&seekable, &index), VORN_OK);
  vorn_frame_info info{};
  EXPECT_EQ(vorn_frame_index_frame(index, 0, &info), VORN_OK);
  s.HeaderSize = info.header_size;
  for (uint32_t i = 0; i < info.blocks; ++i) {
    vorn_block_info block{};
    EXPECT_EQ(vorn_frame_index_block(index, 0, i, &block), VORN_OK);
    s.Records.push_back(block.offset);
  }
  EXPECT_EQ(s.Records.size(), 3u);
  vorn_block_info last{};
  EXPECT_EQ(vorn_frame_index_block(index, 0, 2, &last), VORN_OK);
  s.Records.push_back(last.offset + last.record_size);
  vorn_frame_index_free(index);
  return s;
}

TEST(FrameDamage, EveryTruncationIsRefusedAsTruncated) {
  const Spoilable s = ThreeBlocks();
  for (size_t size = 0; size < s.Frame.size(); ++size) {
    const Bytes cut(s.Frame.begin(), s.Frame.begin() + static_cast<long>(size));
    const Restored restored = Decompress(cut, nullptr, 1, s.Content.size());
    ASSERT_EQ(restored.Status, VORN_TRUNCATED_INPUT) << size;
    // What was written is a verified prefix: whole blocks.
    ASSERT_TRUE(std::equal(restored.Content.begin(), restored.Content.end(), s.Content.begin())) << size;
    ASSERT_TRUE(restored.Content.size() % 4096 == 0 || restored.Content.size() == s.Content.size()) << size;
    uint64_t content = 0;
    ASSERT_NE(vorn_frame_content_size(cut.data(), cut.size(), &content), VORN_OK) << size;
  }
}

TEST(FrameDamage, EveryBitFlippedIsRefusedOrHarmless) {
  const Spoilable s = ThreeBlocks();
  for (size_t at = 0; at < s.Frame.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes spoilt = s.Frame;
      spoilt[at] ^= static_cast<uint8_t>(1 << bit);
      const Restored restored = Decompress(spoilt, nullptr, 1, s.Content.size() + 1);
      // What was written is always what the frame held.
      ASSERT_TRUE(std::equal(restored.Content.begin(), restored.Content.end(), s.Content.begin()))
          << "byte " << at << " bit " << bit;
      if (restored.Status == VORN_OK) {
        // Only the last bits of a stream's final bytes can go unseen: the
        // range coder's flush leaves some of them unread by the decoder.
        ASSERT_EQ(restored.Content.size(), s.Content.size()) << "byte " << at << " bit " << bit;
        bool inStreamEnd = false;
        for (size_t block = 0; block < 3; ++block) {
          inStreamEnd |= at + 8 >= s.Records[block + 1] && at < s.Records[block + 1] - 4;
        }
        ASSERT_TRUE(inStreamEnd) << "byte " << at << " bit " << bit << " of " << s.Frame.size() << ", records at "
                                 << s.Records[0] << " " << s.Records[1] << " " << s.Records[2] << " " << s.Records[3];
        continue;
      }
      // Each field's damage by its own status.
      std::set<vorn_status> allowed = {VORN_DAMAGED_INPUT, VORN_CHECKSUM_MISMATCH, VORN_TRUNCATED_INPUT};
      if (at == 4) allowed = {VORN_UNKNOWN_VERSION};
      if (at == 5) allowed = {VORN_UNKNOWN_FEATURE, VORN_DAMAGED_INPUT, VORN_TRUNCATED_INPUT};
      if (at >= 6 && at < s.HeaderSize) allowed = {VORN_DAMAGED_INPUT, VORN_TRUNCATED_INPUT};
      for (size_t block = 0; block < 4; ++block) {
        // A record's kind spoilt into a kind this version does not know.
        if (at == s.Records[block]) allowed.insert(VORN_UNKNOWN_FEATURE);
      }
      for (size_t block = 0; block < 3; ++block) {
        if (at >= s.Records[block + 1] - 4 && at < s.Records[block + 1]) allowed = {VORN_CHECKSUM_MISMATCH};
      }
      ASSERT_TRUE(allowed.count(restored.Status))
          << "byte " << at << " bit " << bit << ": " << vorn_status_string(restored.Status);
    }
  }
}

TEST(FrameDamage, RandomFlipsInsideTheStreamsNeverRestoreOtherBytes) {
  Spoilable s;
  s.Content = Corpus("alice29.txt", 150000);
  s.Frame = Compress(Options(3, 16), s.Content);
  s.HeaderSize = 14;
  s.Records = {0, 0, 0, s.Frame.size() - 61};
  std::mt19937 random(2024);
  for (int flip = 0; flip < 300; ++flip) {
    Bytes spoilt = s.Frame;
    const size_t at = s.HeaderSize + random() % (s.Records[3] - s.HeaderSize);
    spoilt[at] ^= static_cast<uint8_t>(1 << random() % 8);
    const Restored restored = Decompress(spoilt, nullptr, 1 + flip % 3, s.Content.size() + 1);
    ASSERT_TRUE(std::equal(restored.Content.begin(), restored.Content.end(), s.Content.begin())) << "byte " << at;
    ASSERT_TRUE(restored.Status != VORN_OK || restored.Content == s.Content) << "byte " << at;
  }
}

TEST(FrameDamage, DamageInTheSecondOfTwoFramesKeepsTheFirst) {
  const Spoilable s = ThreeBlocks();
  const Bytes second = Corpus("asyoulik.txt", 50000);
  Bytes both = Compress(Options(2), second);
  const size_t secondAt = both.size();
  both.insert(both.end(), s.Frame.begin(), s.Frame.end());
  for (size_t at : {secondAt + 1, secondAt + s.Records[1] + 40, secondAt + s.Records[3] + 3, both.size() - 1}) {
    Bytes spoilt = both;
    spoilt[at] ^= 0x04;
    const Restored restored = Decompress(spoilt, nullptr, 2, second.size() + s.Content.size());
    EXPECT_NE(restored.Status, VORN_OK) << at;
    ASSERT_GE(restored.Content.size(), second.size()) << at;
    EXPECT_TRUE(std::equal(second.begin(), second.end(), restored.Content.begin())) << at;
  }
}

// Frames made by hand: what a later version may write, which this one must
// refuse by name, and a block with settings of its own, which it must read.
Bytes HandMade(uint8_t version, uint8_t flags, const Bytes& records) {
  Bytes frame = {0xD7, 'V', 'R', 'F', version, flags, 4, 9, 0, 16};
  auto put = [&](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) frame.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(XXH64(frame.data(), frame.size(), 0), 4);
  frame.insert(frame.end(), records.begin(), records.end());
  return frame;
}

TEST(FrameDamage, ALaterVersionsFrameIsRefusedByName) {
  EXPECT_EQ(Decompress(HandMade(2, 0, {})).Status, VORN_UNKNOWN_VERSION);
  EXPECT_EQ(Decompress(HandMade(0, 0, {})).Status, VORN_UNKNOWN_VERSION);
  EXPECT_EQ(Decompress(HandMade(1, 0x20, {})).Status, VORN_UNKNOWN_FEATURE);
  // A section of a kind this version does not read ('L'), where a block
  // would be.
  EXPECT_EQ(Decompress(HandMade(1, 0, {'L', 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8})).Status, VORN_UNKNOWN_FEATURE);
}

TEST(Frames, ABlockWithSettingsOfItsOwnIsRead) {
  const Bytes content = Corpus("alice29.txt", 30000);
  const vorn_settings own{6, 3, 2};
  vorn_buffer stream{};
  ASSERT_EQ(vorn_encode_buffer(nullptr, &own, nullptr, content.data(), content.size(), &stream, nullptr), VORN_OK);
  Bytes records = {'P', 6, 2, 2};
  PutLittle(records, content.size(), 4);
  PutLittle(records, stream.size, 4);
  records.insert(records.end(), stream.data, stream.data + stream.size);
  PutLittle(records, XXH64(content.data(), content.size(), 0) & 0xFFFFFFFF, 4);
  const size_t recordSize = records.size();
  vorn_buffer_free(&stream);
  const auto withEnd = [&](uint64_t contentHash) {
    Bytes end = {'E'};
    PutLittle(end, recordSize, 4);
    PutLittle(end, content.size(), 4);
    PutLittle(end, content.size(), 8);
    PutLittle(end, contentHash, 8);
    PutLittle(end, 1, 4);
    PutLittle(end, 14 + recordSize + end.size() + 16, 8);
    PutLittle(end, XXH64(end.data(), end.size(), 0) & 0xFFFFFFFF, 4);
    end.insert(end.end(), {'F', 'R', 'V', 0xD7});
    Bytes whole = records;
    whole.insert(whole.end(), end.begin(), end.end());
    return HandMade(1, 0, whole);
  };
  const Bytes frame = withEnd(XXH64(content.data(), content.size(), 0));
  const Restored restored = Decompress(frame);
  EXPECT_EQ(restored.Status, VORN_OK);
  EXPECT_TRUE(restored.Content == content);
  // An end that vouches for other content, with its own check right.
  EXPECT_EQ(Decompress(withEnd(XXH64(content.data(), content.size(), 0) ^ 1)).Status, VORN_CHECKSUM_MISMATCH);
  // Its memory may not be above the frame's (10 MB here): the header tells
  // a reader the most any block needs.
  Bytes greedy = frame;
  greedy[14 + 2] = 10;
  EXPECT_EQ(Decompress(greedy).Status, VORN_DAMAGED_INPUT);
}

TEST(FrameDamage, NoFrameAtAllIsRefused) {
  uint64_t size = 0;
  EXPECT_EQ(Decompress({}).Status, VORN_TRUNCATED_INPUT);
  EXPECT_EQ(vorn_frame_content_size(nullptr, 0, &size), VORN_TRUNCATED_INPUT);
  // An archive member of the text's format is no frame.
  const Bytes member = {0x8F, 0xAF, 0xAC, 0x84, 0x20, 0, 0, 0, 0x93, 0x80, 5, 0, 0, 0, 0, 0};
  EXPECT_EQ(vorn_is_frame(member.data(), member.size()), 0);
  EXPECT_EQ(Decompress(member).Status, VORN_DAMAGED_INPUT);
}

// ---- Golden frames --------------------------------------------------------

TEST(GoldenFrames, EveryGoldenFrameRestoresToItsContent) {
  Model golden("model-lcet10-o8-s64.mdl");
  const std::string table = vorn::test::ReadFile(vorn::test::GoldenFile("frames/frames.tsv"));
  std::istringstream rows(table);
  std::string line;
  std::getline(rows, line);  // the column names
  int count = 0;
  while (std::getline(rows, line)) {
    std::istringstream fields(line);
    std::string frameName, model, contentBytes, contentSha;
    fields >> frameName >> model >> contentBytes >> contentSha;
    SCOPED_TRACE(frameName);
    const Bytes frame = vorn::test::ReadBytes(vorn::test::GoldenFile("frames/" + frameName));
    const Restored restored = Decompress(frame, model == "-" ? nullptr : golden.Handle);
    EXPECT_EQ(restored.Status, VORN_OK);
    EXPECT_EQ(std::to_string(restored.Content.size()), contentBytes);
    EXPECT_EQ(vorn::test::Sha256Hex(restored.Content), contentSha);
    ++count;
  }
  EXPECT_EQ(count, 9);

  // The file's record, as the named frame keeps it.
  const vorn_frame_info info =
      FirstFrameInfo(vorn::test::ReadBytes(vorn::test::GoldenFile("frames/three-blocks-named.frame")));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.name), info.name_size), "alice29.txt");
  EXPECT_EQ(info.mtime_seconds, -1234567890);
  EXPECT_EQ(info.mtime_nanoseconds, 987654321u);
  EXPECT_EQ(info.read_only, 1);
  EXPECT_EQ(info.blocks, 3u);
  EXPECT_EQ(info.block_log, 16);
  EXPECT_EQ(info.settings.order, 4);
}

}  // namespace
