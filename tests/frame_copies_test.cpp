// Frames with long-range copies: what the pass finds and every reader
// restores, the same frame whatever the threads and pieces, range reads that
// need bytes from blocks before them, the layout byte by byte, and copies
// that break a rule, each refused and never restored into other bytes.
#include "vorn/vorn.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/frame_support.h"
#include "tests/test_files.h"

namespace {

using namespace vorn::test::frames;

Bytes Noise(size_t size, uint32_t seed) {
  Bytes bytes(size);
  uint64_t state = seed;
  for (uint8_t& byte : bytes) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    byte = static_cast<uint8_t>(state >> 56);
  }
  return bytes;
}

void AppendBytes(Bytes& to, const Bytes& from, size_t at = 0, size_t count = SIZE_MAX) {
  count = std::min(count, from.size() - at);
  to.insert(to.end(), from.begin() + static_cast<long>(at), from.begin() + static_cast<long>(at + count));
}

// Text and noise that come back far apart and across blocks: the model
// cannot see these repeats, the pass can.
Bytes Repeating() {
  const Bytes text = Corpus("lcet10.txt", 90000), other = Corpus("plrabn12.txt", 50000);
  const Bytes noise = Noise(20000, 7);
  Bytes content;
  AppendBytes(content, text);
  AppendBytes(content, noise);
  AppendBytes(content, other);
  AppendBytes(content, text, 1000, 60000);
  AppendBytes(content, noise);
  AppendBytes(content, other, 0, 30000);
  AppendBytes(content, noise, 5000, 3000);
  return content;
}

// Repeats just long enough to be copied, many and close together: each
// copy rests on the few positions the pass samples in it, so a choice left
// to the input's pieces or to the threads would show.
Bytes ShortRepeats() {
  const Bytes words = Noise(64 * 300, 11), filler = Noise(150000, 12);
  Bytes content;
  uint64_t state = 5;
  for (size_t i = 0; i < 1500; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    AppendBytes(content, words, (state >> 58) * 300, 300);
    AppendBytes(content, filler, (i * 100) % 149000, 40 + (state >> 40) % 60);
  }
  return content;
}

vorn_frame_options LongOptions(int threads = 1) {
  vorn_frame_options options = Options(2, 15, threads);
  options.long_log = 17;
  return options;
}

struct Blocks {
  std::vector<vorn_block_info> Info;
  vorn_frame_info Frame{};
};

Blocks IndexOf(File& file) {
  const vorn_seekable seekable = file.Seekable();
  vorn_frame_index* index = nullptr;
  Blocks blocks;
  EXPECT_EQ(vorn_frame_index_create(&seekable, &index), VORN_OK);
  if (index == nullptr) return blocks;
  EXPECT_EQ(vorn_frame_index_frame(index, 0, &blocks.Frame), VORN_OK);
  for (uint32_t i = 0; i < blocks.Frame.blocks; ++i) {
    vorn_block_info info{};
    EXPECT_EQ(vorn_frame_index_block(index, 0, i, &info), VORN_OK);
    blocks.Info.push_back(info);
  }
  vorn_frame_index_free(index);
  return blocks;
}

TEST(LongRange, CopiesShrinkFarRepeatsAndEveryReaderRestoresThem) {
  const Bytes content = Repeating();
  vorn_frame_options without = LongOptions();
  without.long_log = 0;
  const Bytes plain = Compress(without, content), frame = Compress(LongOptions(), content);
  // The noise and the second text come back within the reach (50 KB of
  // the 273 KB; the first text lies past it): what the model would have
  // spent on them is mostly saved.
  EXPECT_LT(frame.size() * 10, plain.size() * 8) << frame.size() << " against " << plain.size();

  File file{frame, {}};
  const Blocks blocks = IndexOf(file);
  EXPECT_EQ(blocks.Frame.long_log, 17);
  EXPECT_EQ(blocks.Frame.content_size, content.size());
  uint64_t literal = 0, offset = 0;
  for (size_t i = 0; i < blocks.Info.size(); ++i) {
    const vorn_block_info& block = blocks.Info[i];
    EXPECT_EQ(block.content_offset, offset);
    offset += block.content_size;
    literal += block.literal_size;
    // Each block's literal bytes fill it but the last's.
    if (i + 1 < blocks.Info.size()) {
      EXPECT_EQ(block.literal_size, 1u << 15);
    }
  }
  EXPECT_EQ(offset, content.size());
  EXPECT_LT(literal, content.size() - 45000);

  uint64_t size = 0;
  EXPECT_EQ(vorn_frame_content_size(frame.data(), frame.size(), &size), VORN_OK);
  EXPECT_EQ(size, content.size());
  for (int threads : {1, 3}) {
    const Restored restored = Decompress(frame, nullptr, threads);
    EXPECT_EQ(restored.Status, VORN_OK);
    EXPECT_TRUE(restored.Content == content);
  }
  // Pieces of every size on both sides, and an output that takes a copy
  // a few bytes at a time.
  vorn_frame_decoder* decoder = nullptr;
  ASSERT_EQ(vorn_frame_decoder_create(nullptr, 2, &decoder), VORN_OK);
  Bytes pushed;
  EXPECT_EQ(Push(decoder, vorn_frame_decode, frame, pushed, 5), VORN_OK);
  vorn_frame_decoder_free(decoder);
  EXPECT_TRUE(pushed == content);
}

TEST(LongRange, TheFrameIsTheSameForEveryThreadCountAndEveryPieceSize) {
  for (const Bytes& content : {Repeating(), ShortRepeats()}) {
    const Bytes one = Compress(LongOptions(1), content);
    // Copies are there to be decided: noise alone would not shrink.
    EXPECT_LT(one.size(), content.size() / 2);
    for (int threads : {2, 8}) EXPECT_TRUE(Compress(LongOptions(threads), content) == one) << threads;
    for (unsigned seed : {1u, 2u}) {
      for (int threads : {1, 3}) {
        const vorn_frame_options options = LongOptions(threads);
        vorn_frame_encoder* encoder = nullptr;
        ASSERT_EQ(vorn_frame_encoder_create(&options, &encoder), VORN_OK);
        Bytes pushed;
        EXPECT_EQ(Push(encoder, vorn_frame_encode, content, pushed, seed), VORN_OK);
        // A reset encoder forgets the frame before, its table included.
        ASSERT_EQ(vorn_frame_encoder_reset(encoder, &options), VORN_OK);
        Bytes again;
        EXPECT_EQ(Push(encoder, vorn_frame_encode, content, again, seed + 10), VORN_OK);
        vorn_frame_encoder_free(encoder);
        EXPECT_TRUE(pushed == one) << seed << " " << threads;
        EXPECT_TRUE(again == one) << seed << " " << threads;
      }
    }
  }
}

// Bytes a copy wrote are never hashed: a third occurrence finds the first,
// whose bytes are literal, and not the second, which it could not copy.
TEST(LongRange, AThirdRepeatIsCopiedFromTheFirst) {
  const Bytes noise = Noise(8000, 31), one = Corpus("alice29.txt", 20000), two = Corpus("asyoulik.txt", 20000);
  Bytes content;
  for (const Bytes* part : {&noise, &one, &noise, &two, &noise}) AppendBytes(content, *part);
  File file{Compress(LongOptions(), content), {}};
  uint64_t literal = 0;
  for (const vorn_block_info& block : IndexOf(file).Info) literal += block.literal_size;
  EXPECT_LE(literal, content.size() - 2 * noise.size() + 64);
  EXPECT_TRUE(Decompress(file.Data).Content == content);
}

// With its output not taken, an encoder with the pass holds its blocks and
// the pass's input ahead (256 KiB, and 128 KiB of literal bytes a match may
// still take back), however much input is offered.
TEST(LongRange, AnEncoderWhoseOutputWaitsStopsTakingInput) {
  const Bytes input = Repeating();
  for (int threads : {1, 4}) {
    vorn_frame_options options = LongOptions(threads);
    options.block_log = 12;
    vorn_frame_encoder* encoder = nullptr;
    ASSERT_EQ(vorn_frame_encoder_create(&options, &encoder), VORN_OK);
    uint8_t room[1];
    vorn_input in{input.data(), input.size(), 0};
    vorn_output out{room, sizeof room, 0};
    int done = 0;
    for (int call = 0; call < 10; ++call) ASSERT_EQ(vorn_frame_encode(encoder, &in, &out, 0, &done), VORN_OK);
    // Blocks of 4 KiB: eight held per worker.
    const size_t held = threads == 1 ? 1 : 8 * static_cast<size_t>(threads);
    EXPECT_LE(in.pos, (held + 2) * 4096 + (6u << 16)) << threads;
    vorn_frame_encoder_free(encoder);
  }
}

TEST(LongRange, ShortAndUnrepeatingInputsRoundTrip) {
  const Bytes runs(300000, 'a');
  const std::vector<std::pair<const char*, Bytes>> inputs = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"a run, whose copies may not overlap themselves", runs},
      {"noise", Noise(100000, 3)},
      {"one block exactly", Corpus("alice29.txt", 1 << 15)},
  };
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    const Bytes frame = Compress(LongOptions(2), input);
    const Restored restored = Decompress(frame, nullptr, 2);
    EXPECT_EQ(restored.Status, VORN_OK);
    EXPECT_TRUE(restored.Content == input);
  }
  // A frame of one block with no copy is the frame the pass would not
  // have run for, which every reader reads.
  for (const Bytes& input : {Bytes{}, Bytes{'x'}, Corpus("alice29.txt", 1 << 15)}) {
    vorn_frame_options without = LongOptions();
    without.long_log = 0;
    EXPECT_TRUE(Compress(LongOptions(), input) == Compress(without, input)) << input.size();
  }
}

TEST(LongRange, RangeReadsApplyTheCopiesTheyNeedFromEarlierBlocks) {
  const Bytes content = Repeating();
  File file{Compress(LongOptions(), content), {}};
  const Blocks blocks = IndexOf(file);
  ASSERT_GE(blocks.Info.size(), 5u);
  const vorn_seekable seekable = file.Seekable();
  vorn_frame_index* index = nullptr;
  ASSERT_EQ(vorn_frame_index_create(&seekable, &index), VORN_OK);
  const uint64_t reach = uint64_t{1} << 17;
  const uint64_t last = blocks.Info.back().content_offset;
  // The noise again at 220,000 reads bytes 130,000 back, nearly the reach:
  // its range needs the blocks a reach before it and none before those.
  const std::vector<std::pair<uint64_t, uint64_t>> ranges = {
      {0, 10}, {content.size() - 1, content.size()}, {last, content.size()}, {200000, 205000},
      {170000, 260000}, {reach + 1, reach + 40000}, {0, content.size()},
  };
  for (const auto& [from, to] : ranges) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to) + " on " + std::to_string(threads));
      Bytes got;
      const vorn_writer writer{&Append, &got};
      file.Reads.clear();
      ASSERT_EQ(vorn_frame_index_read(index, nullptr, threads, from, to, &writer), VORN_OK);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin() + static_cast<long>(from)) &&
                  got.size() == to - from);
      // The blocks read are those whose content lies in [from - reach, to).
      const uint64_t need = from > reach ? from - reach : 0;
      for (const vorn_block_info& block : blocks.Info) {
        const bool wanted = block.content_offset + block.content_size > need && block.content_offset < to;
        EXPECT_EQ(std::count(file.Reads.begin(), file.Reads.end(), block.offset), wanted ? 1 : 0)
            << "block at " << block.content_offset;
      }
    }
  }
  vorn_frame_index_free(index);
}

// The last block's content ends in a copy after its last literal byte. An
// output that fills just where those literals end (here every byte, and a
// range read's room, as large as the reach and the literal bytes) must
// still get the copy.
TEST(LongRange, ACopyAfterTheLastLiteralByteIsGivenWhenTheOutputFillsBeforeIt) {
  Bytes content;
  const Bytes text = Corpus("lcet10.txt", 1 << 16);
  AppendBytes(content, text);
  AppendBytes(content, text);
  vorn_frame_options options = Options(2, 16);
  options.long_log = VORN_MIN_LONG_LOG;
  const Bytes frame = Compress(options, content);
  File file{frame, {}};
  const Blocks blocks = IndexOf(file);
  ASSERT_EQ(blocks.Info.size(), 1u);
  ASSERT_LT(blocks.Info[0].literal_size, content.size());

  vorn_frame_decoder* decoder = nullptr;
  ASSERT_EQ(vorn_frame_decoder_create(nullptr, 1, &decoder), VORN_OK);
  vorn_input in{frame.data(), frame.size(), 0};
  Bytes pushed;
  vorn_status status = VORN_OK;
  for (int done = 0; status == VORN_OK && done == 0 && pushed.size() <= content.size();) {
    uint8_t byte = 0;
    vorn_output out{&byte, 1, 0};
    status = vorn_frame_decode(decoder, &in, &out, 1, &done);
    if (out.pos != 0) pushed.push_back(byte);
  }
  vorn_frame_decoder_free(decoder);
  EXPECT_EQ(status, VORN_OK);
  EXPECT_TRUE(pushed == content) << pushed.size();

  const vorn_seekable seekable = file.Seekable();
  vorn_frame_index* index = nullptr;
  ASSERT_EQ(vorn_frame_index_create(&seekable, &index), VORN_OK);
  Bytes got;
  const vorn_writer writer{&Append, &got};
  EXPECT_EQ(vorn_frame_index_read(index, nullptr, 1, 0, content.size(), &writer), VORN_OK);
  vorn_frame_index_free(index);
  EXPECT_TRUE(got == content) << got.size();
}

// ---- The layout, byte by byte ----

TEST(LongRange, TheWorkedExampleIsByteForByte) {
  // 128 different bytes, then the same 128 again: one copy, and a stored
  // block of the first 128 (the model would not make them smaller).
  Bytes content;
  for (int i = 0; i < 128; ++i) content.push_back(static_cast<uint8_t>(i * 167 + 13));
  AppendBytes(content, content, 0, 128);
  vorn_frame_options options = Options(1, 12);
  options.long_log = 16;
  const Bytes frame = Compress(options, content);

  const auto check = [](const Bytes& bytes, size_t from, size_t to) {
    const uint64_t hash = XXH64(bytes.data() + from, to - from, 0);
    Bytes out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(hash >> (8 * i)));
    return out;
  };
  Bytes expected = {0xD7, 'V', 'R', 'F', 1, 0x10, 2, 3, 0, 12, 16};
  AppendBytes(expected, check(expected, 0, 11));
  const Bytes copies = {'C', 6, 0, 0, 0, 1, 0, 0, 0, 0x80, 1, 0x80, 1, 0x80, 1};
  AppendBytes(expected, copies);
  AppendBytes(expected, check(copies, 9, 15));
  expected.insert(expected.end(), {'S', 128, 0, 0, 0});
  AppendBytes(expected, content, 0, 128);
  AppendBytes(expected, check(content, 0, 128));
  const size_t endAt = expected.size();
  expected.insert(expected.end(), {'E', 19 + 137, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0});
  const uint64_t hash = XXH64(content.data(), content.size(), 0);
  for (int i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>(hash >> (8 * i)));
  expected.insert(expected.end(), {1, 0, 0, 0, 216, 0, 0, 0, 0, 0, 0, 0});
  AppendBytes(expected, check(expected, endAt, expected.size()));
  expected.insert(expected.end(), {'F', 'R', 'V', 0xD7});
  EXPECT_EQ(expected.size(), 216u);
  EXPECT_TRUE(frame == expected);
  EXPECT_TRUE(Decompress(frame).Content == content);
  EXPECT_TRUE(frame == vorn::test::ReadBytes(vorn::test::GoldenFile("frames/copy-example.frame")));
}

// What the pass chooses for given options is part of what the writer
// writes: a change that moves these bytes must be one meant (and then it is
// this test that changes, never the frozen frame).
TEST(LongRange, TheWriterWritesTheGoldenFrameWithCopiesAgain) {
  EXPECT_TRUE(Compress(LongOptions(), Repeating()) ==
              vorn::test::ReadBytes(vorn::test::GoldenFile("frames/copies-in-blocks.frame")));
}

TEST(LongRange, OptionsOutOfRangeAreRefused) {
  for (int log : {-1, 1, VORN_MIN_LONG_LOG - 1, VORN_MAX_LONG_LOG + 1}) {
    vorn_frame_options options = LongOptions();
    options.long_log = log;
    vorn_frame_encoder* encoder = nullptr;
    EXPECT_EQ(vorn_frame_encoder_create(&options, &encoder), VORN_BAD_ARGUMENT) << log;
  }
  EXPECT_EQ(vorn_level_long_log(0), 0);
  EXPECT_EQ(vorn_level_long_log(VORN_MAX_LEVEL + 1), 0);
  EXPECT_EQ(vorn_frame_default_options().long_log, vorn_level_long_log(VORN_DEFAULT_LEVEL));
}

// ---- Damage ----

// A frame made by hand of stored blocks and the copies given, so that each
// rule can be broken alone. Its content hash and index are those of the
// content a reader would make by applying every copy as it stands,
// forward, overlapping or not: a reader that let a broken rule pass would
// find them right.
struct HandBlock {
  Bytes Literals;
  std::vector<std::array<uint64_t, 3>> Copies;  // gap, length, distance
  std::optional<Bytes> Record;                  // the copy record as given, instead
};

Bytes Leb(uint64_t value) {
  Bytes out;
  do {
    out.push_back(static_cast<uint8_t>((value & 0x7F) | (value >= 0x80 ? 0x80 : 0)));
    value >>= 7;
  } while (value != 0);
  return out;
}

Bytes CopyRecordOf(const Bytes& body, uint32_t count) {
  Bytes record = {'C'};
  PutLittle(record, body.size(), 4);
  PutLittle(record, count, 4);
  AppendBytes(record, body);
  PutLittle(record, XXH64(body.data(), body.size(), 0) & 0xFFFFFFFF, 4);
  return record;
}

Bytes BodyOf(const std::vector<std::array<uint64_t, 3>>& copies) {
  Bytes body;
  for (const auto& copy : copies) {
    for (uint64_t value : copy) AppendBytes(body, Leb(value));
  }
  return body;
}

struct HandFrame {
  Bytes Frame, Content;
};

HandFrame MakeFrame(const std::vector<HandBlock>& blocks, int reachLog = 16, uint8_t flags = 0x10,
                    int64_t indexSkew = 0, const Bytes& beforeEnd = {}) {
  HandFrame made;
  Bytes& frame = made.Frame;
  frame = {0xD7, 'V', 'R', 'F', 1, flags, 4, 9, 0, 12};
  if (flags & 0x10) frame.push_back(static_cast<uint8_t>(reachLog));
  PutLittle(frame, XXH64(frame.data(), frame.size(), 0) & 0xFFFFFFFF, 4);
  std::vector<std::pair<uint64_t, uint64_t>> index;
  for (const HandBlock& block : blocks) {
    const size_t recordAt = frame.size(), contentAt = made.Content.size();
    AppendBytes(frame, block.Record ? *block.Record : block.Copies.empty()
                                                          ? Bytes()
                                                          : CopyRecordOf(BodyOf(block.Copies),
                                                                         static_cast<uint32_t>(block.Copies.size())));
    frame.push_back('S');
    PutLittle(frame, block.Literals.size(), 4);
    AppendBytes(frame, block.Literals);
    PutLittle(frame, XXH64(block.Literals.data(), block.Literals.size(), 0) & 0xFFFFFFFF, 4);
    size_t literal = 0;
    for (const auto& [gap, length, distance] : block.Copies) {
      const size_t take = std::min<size_t>(gap, block.Literals.size() - literal);
      AppendBytes(made.Content, block.Literals, literal, take);
      literal += take;
      for (uint64_t i = 0; i < length; ++i) {
        const size_t at = made.Content.size();
        made.Content.push_back(distance != 0 && distance <= at ? made.Content[at - distance] : 0);
      }
    }
    AppendBytes(made.Content, block.Literals, literal);
    index.emplace_back(frame.size() - recordAt, made.Content.size() - contentAt);
  }
  AppendBytes(frame, beforeEnd);
  const size_t endAt = frame.size();
  frame.push_back('E');
  for (size_t i = 0; i < index.size(); ++i) {
    PutLittle(frame, index[i].first + (i + 1 == index.size() ? beforeEnd.size() : 0), 4);
    PutLittle(frame, index[i].second + static_cast<uint64_t>(i == 0 ? indexSkew : 0), 4);
  }
  PutLittle(frame, made.Content.size() + static_cast<uint64_t>(indexSkew), 8);
  PutLittle(frame, XXH64(made.Content.data(), made.Content.size(), 0), 8);
  PutLittle(frame, index.size(), 4);
  PutLittle(frame, frame.size() + 16, 8);
  PutLittle(frame, XXH64(frame.data() + endAt, frame.size() - endAt, 0) & 0xFFFFFFFF, 4);
  frame.insert(frame.end(), {'F', 'R', 'V', 0xD7});
  return made;
}

struct DamageCase {
  const char* Name;
  HandFrame Made;
  vorn_status Expected;
  size_t KeptBytes;  // what may be written before the refusal: the blocks before the damaged one
};

std::vector<DamageCase> DamageCases() {
  const Bytes first = Noise(4096, 11), second = Noise(1000, 12);
  // Block 0 restores 100 literal bytes, a copy of 64 to [100, 164), the
  // rest: 4160 bytes; block 1 starts there.
  const auto with = [&](std::vector<std::array<uint64_t, 3>> one, std::vector<std::array<uint64_t, 3>> two) {
    return std::vector<HandBlock>{{first, std::move(one), {}}, {second, std::move(two), {}}};
  };
  const std::vector<std::array<uint64_t, 3>> base = {{100, 64, 100}};
  const auto frame = [&](std::vector<HandBlock> blocks) { return MakeFrame(blocks); };
  std::vector<HandBlock> spelt = with(base, {});
  // Gap 100 spelt in ten bytes: long, but a number all the same.
  spelt[0].Record = CopyRecordOf({0xE4, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x40, 0x64}, 1);
  std::vector<HandBlock> eleven = with(base, {}), overflow = with(base, {}), longer = with(base, {}),
                         counted = with(base, {}), checked = with(base, {}), twice = with(base, {{5, 40, 4000}});
  eleven[0].Record =
      CopyRecordOf({0xE4, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x40, 0x64}, 1);
  overflow[0].Record = CopyRecordOf({0xE4, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 0x40, 0x64}, 1);
  longer[0].Record = CopyRecordOf({0x64, 0x40, 0x64, 0x00}, 1);
  counted[0].Record = CopyRecordOf({0x64, 0x40, 0x64}, 2);
  checked[0].Record = CopyRecordOf({0x64, 0x40, 0x64}, 1);
  checked[0].Record->back() ^= 1;
  const Bytes record = CopyRecordOf(BodyOf({{5, 40, 4000}}), 1);
  twice[1].Record = record;
  twice[1].Record->insert(twice[1].Record->end(), record.begin(), record.end());
  // Far enough for the reach: copies of the first block's literal bytes
  // after them (so in the second block's record) carry the content to
  // 68,096 bytes, where a last copy reads bytes 2,560 on.
  std::vector<std::array<uint64_t, 3>> far;
  for (uint64_t at = 4096; at < 4096 + 16 * 4000; at += 4000) far.push_back({0, 4000, at});
  const auto farWith = [&](std::array<uint64_t, 3> last) {
    std::vector<std::array<uint64_t, 3>> copies = far;
    copies.push_back(last);
    return MakeFrame({{first, {}, {}}, {second, copies, {}}});
  };

  return {
      {"a copy after literal bytes", frame(with(base, {{10, 32, 4000}})), VORN_OK, 0},
      {"sources just before and after another copy", frame(with({{100, 64, 100}, {40, 32, 40}, {0, 32, 136 + 32}},
                                                                {{0, 64, 4224 - 300}})),
       VORN_OK, 0},
      {"a distance of the whole reach", farWith({0, 1000, 65536}), VORN_OK, 0},
      {"copies after the last literal byte", MakeFrame({{first, {{4096, 500, 4000}, {0, 100, 4100}}, {}}}), VORN_OK, 0},
      {"a number spelt in ten bytes", frame(spelt), VORN_OK, 0},
      {"a copy that reads the bytes it writes", frame(with({{100, 64, 63}}, {})), VORN_DAMAGED_INPUT, 0},
      {"a distance of 0", frame(with({{100, 64, 0}}, {})), VORN_DAMAGED_INPUT, 0},
      {"a source before the content's start", frame(with({{40, 32, 41}}, {})), VORN_DAMAGED_INPUT, 0},
      {"a distance past the reach", farWith({0, 1000, 65537}), VORN_DAMAGED_INPUT, 4096},
      {"a source in a copy of its own block", frame(with({{100, 64, 100}, {10, 40, 44}}, {})), VORN_DAMAGED_INPUT,
       0},
      {"a source ending in a copy before it", frame(with({{100, 64, 100}, {40, 32, 40 + 64 + 1}}, {})),
       VORN_DAMAGED_INPUT, 0},
      {"a source in a copy of an earlier block", frame(with(base, {{5, 40, 4165 - 120}})), VORN_DAMAGED_INPUT, 4160},
      {"gaps past the block's literal bytes", frame(with(base, {{1001, 32, 500}})), VORN_DAMAGED_INPUT, 4160},
      {"gaps adding past them", frame(with(base, {{600, 32, 500}, {401, 32, 500}})), VORN_DAMAGED_INPUT, 4160},
      {"a length below the shortest copy", frame(with({{100, VORN_MIN_COPY - 1, 100}}, {})), VORN_DAMAGED_INPUT, 0},
      {"a number of eleven bytes", frame(eleven), VORN_DAMAGED_INPUT, 0},
      {"a number past 64 bits", frame(overflow), VORN_DAMAGED_INPUT, 0},
      {"a body longer than its copies", frame(longer), VORN_DAMAGED_INPUT, 0},
      {"a count its body does not hold", frame(counted), VORN_DAMAGED_INPUT, 0},
      {"a body that fails its check", frame(checked), VORN_CHECKSUM_MISMATCH, 0},
      {"two copy records in a row", frame(twice), VORN_DAMAGED_INPUT, 4160},
      {"a copy record before the end", MakeFrame(with(base, {}), 16, 0x10, 0, record), VORN_DAMAGED_INPUT, 5160},
      {"an index that disagrees with the copies", MakeFrame(with(base, {}), 16, 0x10, 1), VORN_DAMAGED_INPUT, 5160},
      {"a reach below the least", MakeFrame(with(base, {}), VORN_MIN_LONG_LOG - 1), VORN_DAMAGED_INPUT, 0},
      {"a reach above the most", MakeFrame(with(base, {}), VORN_MAX_LONG_LOG + 1), VORN_DAMAGED_INPUT, 0},
      {"copies in a frame that says it has none", MakeFrame(with(base, {}), 16, 0), VORN_UNKNOWN_FEATURE, 0},
  };
}

TEST(LongRangeDamage, EveryBrokenRuleIsRefusedAndNothingElseIs) {
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.Name);
    for (int threads : {1, 2}) {
      const Restored restored = Decompress(c.Made.Frame, nullptr, threads, c.Made.Content.size() + 1);
      EXPECT_EQ(restored.Status, c.Expected) << vorn_status_string(restored.Status);
      if (c.Expected == VORN_OK) {
        EXPECT_TRUE(restored.Content == c.Made.Content);
      } else {
        // Only blocks before the damaged one are written, and as they are.
        EXPECT_LE(restored.Content.size(), c.KeptBytes);
        EXPECT_TRUE(std::equal(restored.Content.begin(), restored.Content.end(), c.Made.Content.begin()));
      }
    }
    // A range read of the whole is refused as well (by the index, for what
    // the index can tell).
    File file{c.Made.Frame, {}};
    const vorn_seekable seekable = file.Seekable();
    vorn_frame_index* index = nullptr;
    const vorn_status indexed = vorn_frame_index_create(&seekable, &index);
    if (indexed != VORN_OK) {
      EXPECT_NE(c.Expected, VORN_OK) << vorn_status_string(indexed);
      continue;
    }
    Bytes got;
    const vorn_writer writer{&Append, &got};
    const vorn_status read =
        vorn_frame_index_read(index, nullptr, 2, 0, vorn_frame_index_content_size(index), &writer);
    vorn_frame_index_free(index);
    if (c.Expected == VORN_OK) {
      EXPECT_EQ(read, VORN_OK);
      EXPECT_TRUE(got == c.Made.Content);
    } else {
      EXPECT_NE(read, VORN_OK);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), c.Made.Content.begin()));
    }
  }
}

TEST(LongRangeDamage, EveryBitFlippedOrCutIsRefusedOrHarmless) {
  // Stored blocks of noise with copies in both records: every byte of the
  // copy section is a field a flip must not slip past.
  const Bytes first = Noise(4096, 21), second = Noise(700, 22);
  const HandFrame made =
      MakeFrame({{first, {{100, 64, 100}, {1000, 200, 500}}, {}}, {second, {{0, 1000, 2960}, {300, 40, 2000}}, {}}});
  ASSERT_EQ(Decompress(made.Frame).Status, VORN_OK);
  for (size_t at = 0; at < made.Frame.size(); ++at) {
    const Bytes cut(made.Frame.begin(), made.Frame.begin() + static_cast<long>(at));
    ASSERT_EQ(Decompress(cut, nullptr, 1, made.Content.size()).Status, VORN_TRUNCATED_INPUT) << at;
    for (int bit = 0; bit < 8; ++bit) {
      Bytes spoilt = made.Frame;
      spoilt[at] ^= static_cast<uint8_t>(1 << bit);
      const Restored restored = Decompress(spoilt, nullptr, 1, made.Content.size() + 1);
      ASSERT_TRUE(std::equal(restored.Content.begin(), restored.Content.end(), made.Content.begin()))
          << "byte " << at << " bit " << bit;
      ASSERT_NE(restored.Status, VORN_OK) << "byte " << at << " bit " << bit;
    }
  }
}

}  // namespace
