// The levels that choose each block's order from its content: what they
// choose on prose and on structured text, that every choice is recorded
// where today's reader finds it, and that the choice depends only on the
// input and the level.
#include "vorn/vorn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Corpus(const std::string& name, size_t from, size_t count) {
  const Bytes bytes = vorn::test::ReadBytes(vorn::test::CorpusFile(name));
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

Bytes Compress(const vorn_frame_options& options, const Bytes& input) {
  Bytes frame(vorn_frame_compress_bound(input.size(), &options));
  size_t size = 0;
  EXPECT_EQ(vorn_frame_compress(&options, input.data(), input.size(), frame.data(), frame.size(), &size), VORN_OK);
  frame.resize(size);
  return frame;
}

Bytes Decompress(const Bytes& frame, size_t contentSize) {
  Bytes content(contentSize + 1);
  size_t size = 0;
  EXPECT_EQ(vorn_frame_decompress(nullptr, 1, frame.data(), frame.size(), content.data(), content.size(), &size),
            VORN_OK);
  content.resize(size);
  return content;
}

uint32_t Little32(const Bytes& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// A block as its record says it was coded: its kind, and the settings of a
// `P` record (the header's for the others), with the stream of a coded one.
struct Block {
  char Kind;
  vorn_settings Settings;
  Bytes Stream;
};

// The records of a frame written with neither a model, a time nor a name.
std::vector<Block> Blocks(const Bytes& frame) {
  const vorn_settings header{frame[6], frame[7] + 1, frame[8]};
  std::vector<Block> blocks;
  size_t at = 14;
  while (frame.at(at) != 'E') {
    Block block{static_cast<char>(frame[at]), header, {}};
    size_t sizes = at + 1;
    if (block.Kind == 'P') {
      block.Settings = vorn_settings{frame[at + 1], frame[at + 2] + 1, frame[at + 3]};
      sizes += 3;
    }
    if (block.Kind == 'S') {
      at = sizes + 4 + Little32(frame, sizes) + 4;
    } else {
      const uint32_t streamSize = Little32(frame, sizes + 4);
      block.Stream.assign(frame.begin() + static_cast<long>(sizes + 8),
                          frame.begin() + static_cast<long>(sizes + 8 + streamSize));
      at = sizes + 8 + streamSize + 4;
    }
    blocks.push_back(block);
  }
  return blocks;
}

Bytes BareStream(const vorn_settings& settings, const Bytes& content) {
  vorn_buffer stream{};
  EXPECT_EQ(vorn_encode_buffer(nullptr, &settings, nullptr, content.data(), content.size(), &stream, nullptr),
            VORN_OK);
  Bytes bytes(stream.data, stream.data + stream.size);
  vorn_buffer_free(&stream);
  return bytes;
}

// The frames here are read record by record, as blocks alone: without the
// long-range pass, whose copy records would stand between them.
vorn_frame_options LevelOptions(int level, int blockLog, int threads = 1) {
  vorn_frame_options options = vorn_frame_default_options();
  EXPECT_EQ(vorn_level_settings(level, &options.settings), VORN_OK);
  options.block_log = blockLog;
  options.threads = threads;
  options.long_log = 0;
  return options;
}

// Prose keeps the level's own order and today's stream; the HTML page, whose
// tags and long repeated strings a high order predicts, is coded at level
// 5's higher order in records of their own settings, each block's stream
// that order's own, and the frame restores with the reader as it is.
TEST(LevelPolicy, ProseKeepsTheLevelsOrderAndStructuredTextTakesAHigherOne) {
  const Bytes prose = Corpus("alice29.txt", 0, 1 << 16);
  const Bytes html = vorn::test::ReadBytes(vorn::test::CorpusFile("html"));
  const Bytes input = Joined({prose, html});
  const Bytes frame = Compress(LevelOptions(5, 16), input);
  const std::vector<Block> blocks = Blocks(frame);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].Kind, 'B');
  EXPECT_EQ(blocks[0].Stream, BareStream({6, 32, 0}, prose));
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(blocks[i].Kind, 'P');
    EXPECT_EQ(blocks[i].Settings.order, 12);
    EXPECT_EQ(blocks[i].Settings.memory_mb, 32);
    EXPECT_EQ(blocks[i].Settings.method, 0);
    const auto from = input.begin() + static_cast<long>(i << 16);
    const Bytes content(from, from + std::min<long>(input.end() - from, 1 << 16));
    EXPECT_EQ(blocks[i].Stream, BareStream({12, 32, 0}, content));
  }
  EXPECT_EQ(Decompress(frame, input.size()), input);
  // The frozen frame of this input from when level 5 tried order 16.
  EXPECT_EQ(Decompress(vorn::test::ReadBytes(vorn::test::GoldenFile("frames/probed-blocks.frame")), input.size()),
            input);
}

// Which settings choose per block, and the order each tries: the middle
// levels a higher one at their own memory and method, the high levels 7
// below their 16, which the markup never takes (a log does, see bench/levels).
// The fast levels and any settings that are no level's code every block
// at the settings given.
TEST(LevelPolicy, EachLevelTriesItsOwnOrder) {
  const Bytes html = Corpus("html", 0, 1 << 16);
  // A log's lines, whose numbers a high order cannot predict.
  std::string log;
  std::mt19937 random(26);
  while (log.size() < (1 << 16)) {
    log += std::to_string(1700000000 + log.size()) + " 10." + std::to_string(random() % 256) + "." +
           std::to_string(random() % 256) + " GET /item/" + std::to_string(random() % 100000) + " " +
           std::to_string(200 + random() % 3) + " " + std::to_string(random() % 90000) + "\n";
  }
  const Bytes lines(log.begin(), log.begin() + (1 << 16));
  struct Case {
    vorn_settings Settings;
    const Bytes* Input;
    int Order;  // of the block's record; 0: a B record
  };
  const Case cases[] = {
      {{2, 4, 0}, &html, 0},     {{3, 8, 0}, &html, 0},      {{4, 16, 0}, &html, 0},    {{5, 24, 0}, &html, 8},
      {{6, 32, 0}, &html, 12},   {{7, 48, 0}, &html, 16},    {{8, 64, 0}, &html, 16},   {{16, 128, 0}, &html, 0},
      {{16, 256, 1}, &html, 0},  {{16, 128, 0}, &lines, 7},  {{16, 256, 1}, &lines, 7}, {{6, 32, 0}, &lines, 0},
      {{6, 33, 0}, &html, 0},    {{6, 32, 1}, &html, 0},     {{5, 32, 0}, &html, 0},    {{13, 128, 1}, &lines, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Settings.order) + " " + std::to_string(c.Settings.memory_mb) + " " +
                 std::to_string(c.Settings.method) + (c.Input == &lines ? " log" : " html"));
    vorn_frame_options options = vorn_frame_default_options();
    options.settings = c.Settings;
    options.block_log = 16;
    options.long_log = 0;
    const Bytes frame = Compress(options, *c.Input);
    const std::vector<Block> blocks = Blocks(frame);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].Kind, c.Order != 0 ? 'P' : 'B');
    vorn_settings expected = c.Settings;
    if (c.Order != 0) expected.order = c.Order;
    EXPECT_EQ(blocks[0].Settings.order, expected.order);
    EXPECT_EQ(blocks[0].Settings.memory_mb, expected.memory_mb);
    EXPECT_EQ(blocks[0].Settings.method, expected.method);
    EXPECT_EQ(Decompress(frame, c.Input->size()), *c.Input);
  }
}

// Blocks longer than the probe's sample are judged by a slice of their
// middle: here the first 1 MiB block is mostly URLs, the second prose. The
// frame is the same byte for byte on one thread and on several.
TEST(LevelPolicy, LongBlocksAreJudgedByASampleTheSameOnAnyThreadCount) {
  const Bytes urls = Corpus("urls.10K", 0, 702087);
  const Bytes prose = vorn::test::ReadBytes(vorn::test::CorpusFile("plrabn12.txt"));
  const Bytes more = vorn::test::ReadBytes(vorn::test::CorpusFile("lcet10.txt"));
  const Bytes input = Joined({urls, prose, more});
  const Bytes frame = Compress(LevelOptions(5, 20), input);
  const std::vector<Block> blocks = Blocks(frame);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].Kind, 'P');
  EXPECT_EQ(blocks[0].Settings.order, 12);
  EXPECT_EQ(blocks[1].Kind, 'B');
  EXPECT_EQ(Decompress(frame, input.size()), input);
  for (int threads : {2, 4}) EXPECT_EQ(Compress(LevelOptions(5, 20, threads), input), frame) << threads;
}

// ---- The built-in model --------------------------------------------------

uint64_t Little64(const Bytes& bytes, size_t at) { return Little32(bytes, at) | uint64_t{Little32(bytes, at + 4)} << 32; }

struct GoldenModel {
  vorn_model* Handle = nullptr;
  GoldenModel() {
    const Bytes bytes = vorn::test::ReadBytes(vorn::test::GoldenFile("model-lcet10-o8-s64.mdl"));
    EXPECT_EQ(vorn_model_from_bytes(bytes.data(), bytes.size(), &Handle), VORN_OK);
  }
  ~GoldenModel() { vorn_model_free(Handle); }
};

Bytes Restore(const Bytes& frame, const vorn_model* model, vorn_status expected = VORN_OK) {
  Bytes content(1 << 17);
  size_t size = 0;
  EXPECT_EQ(vorn_frame_decompress(model, 1, frame.data(), frame.size(), content.data(), content.size(), &size),
            expected);
  content.resize(size);
  return content;
}

// The one frame, pushed through an encoder in pieces of 1 to 700 bytes.
Bytes Pushed(const vorn_frame_options& options, const Bytes& input, unsigned seed) {
  vorn_frame_encoder* encoder = nullptr;
  EXPECT_EQ(vorn_frame_encoder_create(&options, &encoder), VORN_OK);
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> piece(1, 700);
  Bytes frame;
  size_t at = 0;
  for (int done = 0; !done;) {
    const size_t count = std::min(input.size() - at, piece(random));
    vorn_input in{input.data() + at, count, 0};
    Bytes room(piece(random));
    vorn_output out{room.data(), room.size(), 0};
    // The end is said only once every byte has been given without it.
    const int end = at == input.size() ? 1 : 0;
    EXPECT_EQ(vorn_frame_encode(encoder, &in, &out, end, &done), VORN_OK);
    frame.insert(frame.end(), room.begin(), room.begin() + static_cast<long>(out.pos));
    at += in.pos;
    if (end == 0) done = 0;
  }
  vorn_frame_encoder_free(encoder);
  return frame;
}

// A small input at a level that chooses, with no model of the caller's, is
// also coded with the model built into the library, kept where smaller: the
// frame records its identity, and restores with no model given and with
// any other. Prose and markup lose by it and do without; inputs over 64 KiB
// never try it, nor a block that fills the block size; a caller's model is
// always the one used.
TEST(BuiltinModel, SmallInputsThatGainRecordItAndRestoreWithoutAModel) {
  const Bytes report = vorn::test::ReadBytes(vorn::test::CorpusFile("lcet10.txt"));
  struct Case {
    const char* Name;
    Bytes Input;
    int Level;
    bool Builtin;
    int BlockLog = 0;
  };
  const Case cases[] = {
      {"report 16 KiB", Bytes(report.begin(), report.begin() + 16384), 5, true},
      {"report 64 KiB", Bytes(report.begin(), report.begin() + 65536), 4, true},
      {"report 64 KiB and 1", Bytes(report.begin(), report.begin() + 65537), 5, false},
      {"report at a level that does not probe orders", Bytes(report.begin(), report.begin() + 16384), 8, true},
      {"report at a level below the model's order", Bytes(report.begin(), report.begin() + 16384), 2, false},
      // A full block may have more behind it, whatever the pieces were.
      {"report filling its one block", Bytes(report.begin(), report.begin() + 16384), 5, false, 14},
      {"prose", Corpus("alice29.txt", 0, 16384), 5, false},
      {"markup", Corpus("html", 0, 16384), 5, false},
  };
  GoldenModel other;
  uint64_t builtinIdentity = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const vorn_frame_options options = LevelOptions(c.Level, c.BlockLog);
    const Bytes frame = Compress(options, c.Input);
    EXPECT_EQ((frame[5] & 1) != 0, c.Builtin);
    EXPECT_EQ(Restore(frame, nullptr), c.Input);
    EXPECT_EQ(Restore(frame, other.Handle), c.Input);
    EXPECT_EQ(Pushed(options, c.Input, 26), frame);
    if (c.Builtin) {
      const uint64_t identity = Little64(frame, 10);
      EXPECT_NE(identity, vorn_model_identity(other.Handle));
      if (builtinIdentity != 0) {
        EXPECT_EQ(identity, builtinIdentity);
      }
      builtinIdentity = identity;
    }
  }
  EXPECT_EQ(Restore(vorn::test::ReadBytes(vorn::test::GoldenFile("frames/builtin-model.frame")), nullptr),
            cases[0].Input);

  vorn_frame_options options = LevelOptions(5, 0);
  options.model = other.Handle;
  const Bytes frame = Compress(options, cases[0].Input);
  ASSERT_EQ(frame[5] & 1, 1);
  EXPECT_EQ(Little64(frame, 10), vorn_model_identity(other.Handle));
  EXPECT_EQ(Restore(frame, other.Handle), cases[0].Input);
  Restore(frame, nullptr, VORN_MODEL_REQUIRED);
}

// Settings given exactly are every block's, even a level's own: the markup
// that level 5 codes at order 12 stays at order 6, and the small report
// that level 5 codes with the built-in model is coded without it.
TEST(LevelPolicy, ExactSettingsCodeEveryBlockAtThem) {
  const Bytes report = Corpus("lcet10.txt", 0, 16384);
  const Bytes html = vorn::test::ReadBytes(vorn::test::CorpusFile("html"));
  const Bytes input = Joined({html, Corpus("alice29.txt", 0, 1 << 16)});
  for (int level : {3, 5, 7}) {
    SCOPED_TRACE(level);
    vorn_frame_options options = LevelOptions(level, 16);
    options.exact_settings = 1;
    const Bytes frame = Compress(options, input);
    const std::vector<Block> blocks = Blocks(frame);
    ASSERT_EQ(blocks.size(), 3u);
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].Kind, 'B') << i;
      const auto from = input.begin() + static_cast<long>(i << 16);
      const Bytes content(from, from + std::min<long>(input.end() - from, 1 << 16));
      EXPECT_EQ(blocks[i].Stream, BareStream(options.settings, content));
    }
    EXPECT_EQ(Decompress(frame, input.size()), input);
    options.block_log = 0;
    const Bytes small = Compress(options, report);
    EXPECT_EQ(small[5] & 1, 0);
    EXPECT_EQ(Blocks(small).at(0).Stream, BareStream(options.settings, report));
    EXPECT_EQ(Pushed(options, report, 16), small);
  }
}

}  // namespace
