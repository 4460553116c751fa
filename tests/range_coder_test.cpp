// The range coder alone: its worked normalisation, the empty stream, and
// random interval sequences decoded back with the decoder stopping exactly
// on the encoder's last byte.
#include "coder/range_coder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vorn {
namespace {

std::vector<uint8_t> EncodeNothing() {
  std::vector<uint8_t> bytes;
  ByteWriter out(bytes);
  RangeEncoder encoder;
  encoder.StartEncoding();
  encoder.FlushEncoder(out);
  EXPECT_TRUE(out.Flush());
  return bytes;
}

TEST(RangeCoder, StartedAndFlushedAtOnceWritesFourZeros) {
  EXPECT_EQ(EncodeNothing(), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(RangeCoder, OpenTopByteWithSmallRangeIsCutToTheNextMultipleOf32K) {
  std::vector<uint8_t> bytes;
  RangeEncoder encoder;
  encoder.Low = 0x00FFF000;
  encoder.Range = 0x2000;
  {
    ByteWriter out(bytes);
    encoder.NormalizeEncoder(out);
    ASSERT_TRUE(out.Flush());
  }
  EXPECT_EQ(bytes, std::vector<uint8_t>{0x00});
  EXPECT_EQ(encoder.Low, 0xFFF00000u);
  EXPECT_EQ(encoder.Range, 0x100000u);
}

// A total above the range, or a count of 0, leaves no interval; the
// normalisation would then write 0x00 for ever.
TEST(RangeCoder, IntervalOfNoWidthFailsTheEncoderInsteadOfWritingForEver) {
  for (const bool countOfZero : {false, true}) {
    SCOPED_TRACE(countOfZero ? "count of 0" : "total above the range");
    std::vector<uint8_t> bytes;
    RangeEncoder encoder;
    encoder.StartEncoding();
    {
      ByteWriter out(bytes);
      encoder.Range = BottomThreshold;
      if (countOfZero) {
        encoder.EncodeInterval(7, 7, 10);
      } else {
        encoder.EncodeInterval(0, 1, BottomThreshold + 1);
      }
      encoder.NormalizeEncoder(out);
      EXPECT_TRUE(encoder.Failed);
      // The flag stays while the encoder goes on as from a fresh start.
      encoder.EncodeInterval(0, 1, 2);
      encoder.NormalizeEncoder(out);
      encoder.FlushEncoder(out);
      EXPECT_TRUE(encoder.Failed);
      ASSERT_TRUE(out.Flush());
    }
    EXPECT_LE(bytes.size(), 6u);
    encoder.StartEncoding();
    EXPECT_FALSE(encoder.Failed);
  }
}

struct Event {
  bool Shifted;
  uint32_t Low, High, Total;
};

// Random events with totals up to 2^15 and some long runs of tiny intervals,
// which force the range cut again and again.
std::vector<Event> RandomEvents(uint32_t seed, int count) {
  std::mt19937 random(seed);
  std::vector<Event> events;
  for (int i = 0; i < count; ++i) {
    bool shifted = random() % 3 == 0;
    uint32_t total = shifted ? 1u << BinaryScaleBits : 1 + random() % (1u << 15);
    uint32_t low = random() % total;
    uint32_t width = random() % 4 == 0 ? 1 : 1 + random() % (total - low);
    events.push_back({shifted, low, low + width, total});
  }
  return events;
}

TEST(RangeCoder, RandomIntervalsRoundTripAndTheDecoderStopsOnTheLastByte) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<Event> events = RandomEvents(seed, 2000 * static_cast<int>(seed));
    std::vector<uint8_t> bytes;
    {
      ByteWriter out(bytes);
      RangeEncoder encoder;
      encoder.StartEncoding();
      for (const Event& e : events) {
        if (e.Shifted) {
          encoder.EncodeShifted(e.Low, e.High, BinaryScaleBits);
        } else {
          encoder.EncodeInterval(e.Low, e.High, e.Total);
        }
        encoder.NormalizeEncoder(out);
      }
      encoder.FlushEncoder(out);
      ASSERT_TRUE(out.Flush());
    }
    ByteReader in{std::span<const uint8_t>(bytes)};
    RangeDecoder decoder;
    decoder.StartDecoding(in);
    for (const Event& e : events) {
      uint32_t count;
      if (e.Shifted) {
        decoder.ShiftRange(BinaryScaleBits);
        count = decoder.CodeOffset() / decoder.Range;
      } else {
        decoder.DivideRange(e.Total);
        count = decoder.CodeCount();
      }
      ASSERT_GE(count, e.Low);
      ASSERT_LT(count, e.High);
      decoder.RemoveInterval(e.Low, e.High);
      decoder.NormalizeDecoder(in);
    }
    EXPECT_EQ(in.Position(), bytes.size());
    EXPECT_FALSE(in.WentPastEnd());
  }
}

TEST(ByteReader, ReadsAllOnesPastTheEndAndSaysSo) {
  const uint8_t bytes[] = {1, 2};
  ByteReader in{std::span<const uint8_t>(bytes)};
  RangeDecoder decoder;
  decoder.StartDecoding(in);
  // Each -1 ORed in makes the whole code all ones.
  EXPECT_EQ(decoder.CodeOffset(), 0xFFFFFFFFu);
  EXPECT_TRUE(in.WentPastEnd());
}

TEST(ByteStreams, FileStreamsKeepLogicalPositionsAcrossBuffers) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const size_t size = 3 * StreamBufferBytes + 17;
  {
    ByteWriter out(file, 5);
    for (size_t i = 0; i < size; ++i) out.Put(static_cast<uint8_t>(i * 7));
    EXPECT_EQ(out.Position(), size + 5);
    ASSERT_TRUE(out.Flush());
  }
  std::rewind(file);
  ByteReader in(file);
  uint8_t head[3];
  ASSERT_EQ(in.Read(head, 3), 3u);
  EXPECT_EQ(head[2], 14);
  for (size_t i = 3; i < size; ++i) ASSERT_EQ(in.Get(), static_cast<int>(static_cast<uint8_t>(i * 7)));
  EXPECT_EQ(in.Position(), size);
  EXPECT_FALSE(in.WentPastEnd());
  EXPECT_EQ(in.Get(), -1);
  EXPECT_TRUE(in.WentPastEnd());
  std::fclose(file);
}

}  // namespace
}  // namespace vorn
