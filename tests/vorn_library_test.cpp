// The C interface of libvorn: streams byte-identical to the golden rows
// through the buffer and callback calls, archives written and walked, and
// every status a caller can meet: damaged and cut input, a writer that
// refuses bytes, a full output limit, a reader that fails or overclaims, a
// cancelled stream, unusable models and bad arguments.
#include "vorn/vorn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sha256.h"
#include "tests/sized_model.h"
#include "tests/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

using vorn::test::CorpusFile;
using vorn::test::GoldenFile;
using vorn::test::ModelOfExactly;
using vorn::test::ReadBytes;

// The file is read on the first call and kept in a function-local static, so every call hands out
// the same vector. Tests depend on that: they pair iterators from separate calls, as in
// `Bytes(Alice().begin(), Alice().begin() + 3000)`, and keep `&Alice()` inside a MemorySource for
// a whole stream.
const Bytes& Alice() {
  static const Bytes alice = ReadBytes(CorpusFile("alice29.txt"));
  return alice;
}

// Owns a vorn_buffer for the length of a test.
struct Buffer {
  // Starts zeroed because the library looks at the fields it is handed: a null pointer with a
  // nonzero last field is refused as a bad argument further down, so leftover stack bytes here
  // could fail a call for the wrong reason.
  vorn_buffer Raw{};
  ~Buffer() { vorn_buffer_free(&Raw); }
  // Makes an independent vector, so the bytes outlive the library's buffer, which the destructor
  // frees.
  Bytes Copy() const { return Bytes(Raw.data, Raw.data + Raw.size); }
};

// Frees the model on scope exit, which also covers the early return of a failed ASSERT. Raw may be
// handed on while still null, which the coding calls take as "no model". One handle holds one
// model: filling it a second time would lose the first.
struct ModelHandle {
  vorn_model* Raw = nullptr;
  ~ModelHandle() { vorn_model_free(Raw); }
};

// The initializer is positional: order, memory_mb, method. The values the library takes are 2 to
// 16, 1 to 256 and 0 to 2. Nothing is checked here, so a wrong number shows up as
// VORN_BAD_ARGUMENT in the call that uses it.
vorn_settings Settings(int order, int megabytes, int method) { return vorn_settings{order, megabytes, method}; }

// Codes in one call, without a shared coder. The check is an EXPECT because gtest's ASSERT macros
// return without a value and do not compile in a function that returns one; after a failure the
// caller therefore still gets whatever the buffer holds, and the test goes on.
Bytes Encode(const Bytes& input, const vorn_settings& settings, const vorn_model* model = nullptr) {
  Buffer out;
  EXPECT_EQ(vorn_encode_buffer(nullptr, &settings, model, input.data(), input.size(), &out.Raw, nullptr), VORN_OK);
  return out.Copy();
}

// Reads from memory in pieces no larger than `Piece`, so that callers'
// short reads are exercised; fails from `FailAt` on when set.
struct MemorySource {
  // Borrowed: the vector must outlive the source and must not change size while a stream is being
  // read.
  const Bytes* Data;
  // Offset of the next byte to deliver. Tests also read it from outside, to learn how much was
  // handed over or that nothing was.
  size_t Next = 0;
  size_t Piece = 1000;
  // Compared with Next before a read, not within one, so a piece that starts below the mark is
  // delivered whole. With pieces of 1000 and a mark of 1500, the reads at 0 and 1000 succeed and
  // the one at 2000 fails.
  size_t FailAt = SIZE_MAX;
  // A static function, since the C interface takes a plain function pointer; the object comes back
  // through `opaque`. A nonzero return means failure. The end of the data is no failure: it
  // returns 0 with `*got` set to 0, and does so again on each later call.
  static int Read(void* opaque, uint8_t* buffer, size_t capacity, size_t* got) {
    auto& self = *static_cast<MemorySource*>(opaque);
    // Leaves `*got` and the buffer untouched, so a caller has only the return value to go by.
    if (self.Next >= self.FailAt) return 1;
    *got = std::min({capacity, self.Piece, self.Data->size() - self.Next});
    // An empty vector may give a null data pointer, and memcpy with a null pointer is undefined
    // even for zero bytes.
    if (*got != 0) std::memcpy(buffer, self.Data->data() + self.Next, *got);
    self.Next += *got;
    return 0;
  }
  // The returned struct holds the address of this object, so the source must stay in place and
  // alive for as long as the reader is used. Position is kept in the source, not in the reader:
  // two readers made from one source share it.
  vorn_reader Reader() { return vorn_reader{&MemorySource::Read, this}; }
};

// Keeps what it is given, refuses once `Capacity` would be passed, and
// counts the calls that came after it refused.
struct MemorySink {
  Bytes Data;
  // Must be set before the first write. Write subtracts the stored size from it, and a capacity
  // lowered beneath that size would wrap around to a huge remainder.
  size_t Capacity = SIZE_MAX;
  bool Refused = false;
  int CallsAfterRefusal = 0;
  // Takes a piece whole or not at all. With a capacity of 10 and 8 bytes stored, a piece of 3 is
  // refused and Data stays at 8, so a sink that refused may hold fewer bytes than its capacity.
  static int Write(void* opaque, const uint8_t* bytes, size_t count) {
    auto& self = *static_cast<MemorySink*>(opaque);
    // Counted before the capacity check, so the call that causes the refusal is not included and a
    // stream that stops properly leaves the counter at 0.
    if (self.Refused) ++self.CallsAfterRefusal;
    // Written as a subtraction so that no sum can overflow next to the default SIZE_MAX.
    // Data.size() stays at or below Capacity because this check comes before each insert.
    if (count > self.Capacity - self.Data.size()) {
      self.Refused = true;
      return 1;
    }
    self.Data.insert(self.Data.end(), bytes, bytes + count);
    return 0;
  }
  // Carries this object's address, like MemorySource::Reader, and successive writers made from one
  // sink append to the same Data. WriteArchive builds on that.
  vorn_writer Writer() { return vorn_writer{&MemorySink::Write, this}; }
};

// ---- Streams ------------------------------------------------------------------

// The texts' rows, with and without the golden model: the library codes the
// very streams of the program, and restores them with the stream's exact
// length reported.
TEST(LibraryStreams, GoldenRowsOfTheTextsMatchAndRestore) {
  ModelHandle golden;
  const Bytes modelBytes = ReadBytes(GoldenFile("model-lcet10-o8-s64.mdl"));
  ASSERT_EQ(vorn_model_from_bytes(modelBytes.data(), modelBytes.size(), &golden.Raw), VORN_OK);
  // One coder serves all rows, for encoding and decoding alike, while order, memory and method
  // change between them. A coder that let anything from one stream leak into the next would break
  // a later row's hash.
  vorn_coder* coder = nullptr;
  ASSERT_EQ(vorn_coder_create(&coder), VORN_OK);
  int checked = 0;
  for (const vorn::test::GoldenStream& row : vorn::test::ReadGoldenStreams(GoldenFile("streams.tsv"))) {
    // Rows for other files are passed over without a check, so the count after the loop has to
    // prove that the filter did let the expected rows through.
    if (row.File != "alice29.txt" && row.File != "asyoulik.txt") continue;
    SCOPED_TRACE(row.File + " -o" + std::to_string(row.Order) + " -m" + std::to_string(row.Megabytes) + " -r" +
                 std::to_string(row.Method) + " " + row.ModelFile);
    const vorn_settings settings = Settings(row.Order, row.Megabytes, row.Method);
    // A "-" in the model column means the row was coded without a model. Every other value is
    // taken to be the one model loaded above, so a row naming a second model file would need its
    // own loading here.
    const vorn_model* model = row.ModelFile == "-" ? nullptr : golden.Raw;
    const Bytes input = ReadBytes(CorpusFile(row.File));
    Buffer stream;
    vorn_stream_info info{};
    ASSERT_EQ(vorn_encode_buffer(coder, &settings, model, input.data(), input.size(), &stream.Raw, &info),
              VORN_OK);
    EXPECT_EQ(info.bytes_in, input.size());
    EXPECT_EQ(info.bytes_out, row.StreamBytes);
    // Length and hash together stand for the whole golden stream, so the table need not carry the
    // streams themselves.
    EXPECT_EQ(vorn::test::Sha256Hex(stream.Copy()), row.Sha256);

    // Something behind the stream is left alone and not counted.
    Bytes followed = stream.Copy();
    // Three extra bytes make the input longer than the stream. The decoder has to find the end by
    // itself, and bytes_in must come back as the stream's length, three less than what was passed.
    followed.insert(followed.end(), {1, 2, 3});
    Buffer restored;
    ASSERT_EQ(vorn_decode_buffer(coder, &settings, model, followed.data(), followed.size(), 0, &restored.Raw,
                                 &info),
              VORN_OK);
    EXPECT_EQ(info.bytes_in, stream.Raw.size);
    EXPECT_EQ(info.bytes_out, input.size());
    EXPECT_TRUE(restored.Copy() == input);
    ++checked;
  }
  vorn_coder_free(coder);
  // Guards against a loop that checks nothing: if the table went missing rows or the file names
  // changed, every expectation inside would be skipped and the test would still pass. Adding or
  // removing rows for the two texts means changing this number.
  EXPECT_EQ(checked, 26);
}

// Callbacks that deliver and take bytes in odd pieces give the buffer
// calls' bytes, and the progress callback sees both counts grow.
TEST(LibraryStreams, CallbacksCodeTheSameStreamAsBuffers) {
  const vorn_settings settings = Settings(5, 4, 1);
  const Bytes expected = Encode(Alice(), settings);

  struct Progress {
    int Calls = 0;
    uint64_t In = 0, Out = 0;
    // Both counts are compared with those of the previous report, so a count that ever went back
    // fails on the spot. The return of 0 lets the stream go on; a nonzero value would cancel it.
    static int Report(void* opaque, uint64_t in, uint64_t out) {
      auto& self = *static_cast<Progress*>(opaque);
      EXPECT_GE(in, self.In);
      EXPECT_GE(out, self.Out);
      ++self.Calls, self.In = in, self.Out = out;
      return 0;
    }
  } progress;
  const vorn_progress report{&Progress::Report, &progress};
  MemorySource source{&Alice()};
  // A size that does not divide the usual power-of-two buffers, so piece borders keep shifting
  // against them.
  source.Piece = 777;
  MemorySink sink;
  vorn_stream_info info{};
  const vorn_reader reader = source.Reader();
  const vorn_writer writer = sink.Writer();
  ASSERT_EQ(vorn_encode(nullptr, &settings, nullptr, &reader, &writer, &report, &info), VORN_OK);
  EXPECT_TRUE(sink.Data == expected);
  EXPECT_EQ(info.bytes_in, Alice().size());
  EXPECT_EQ(info.bytes_out, expected.size());
  // The last report has to carry the final totals, which the next two lines compare with the
  // input's and the stream's full lengths. At least two calls are asked for so that the growth
  // check has something to compare.
  EXPECT_GE(progress.Calls, 2);
  EXPECT_EQ(progress.In, Alice().size());
  EXPECT_EQ(progress.Out, expected.size());

  MemorySource compressed{&expected};
  // The hardest split for a decoder: every read that is not at the end yields a single byte, so
  // any value of several bytes is bound to arrive in parts.
  compressed.Piece = 1;
  MemorySink restored;
  const vorn_reader streamReader = compressed.Reader();
  const vorn_writer restoredWriter = restored.Writer();
  ASSERT_EQ(vorn_decode(nullptr, &settings, nullptr, &streamReader, &restoredWriter, nullptr, &info), VORN_OK);
  EXPECT_TRUE(restored.Data == Alice());
  EXPECT_EQ(info.bytes_in, expected.size());
}

// Every cut of a stream, from nothing to one byte short, ends as cut, and
// what was restored before is a prefix of the input.
TEST(LibraryStreams, EveryTruncationIsReportedAsTruncated) {
  const vorn_settings settings = Settings(4, 1, 0);
  // Kept to 3000 bytes because the loop decodes once for every possible cut, so the work grows
  // roughly with the square of the stream's length.
  const Bytes input(Alice().begin(), Alice().begin() + 3000);
  const Bytes stream = Encode(input, settings);
  // Runs from 0 up to, but not including, the full length, which would decode without error.
  // Length 0 matters on its own: no input at all counts as a cut stream and not as an empty one.
  for (size_t length = 0; length < stream.size(); ++length) {
    Buffer restored;
    ASSERT_EQ(vorn_decode_buffer(nullptr, &settings, nullptr, stream.data(), length, 0, &restored.Raw, nullptr),
              VORN_TRUNCATED_INPUT)
        << "cut at " << length;
    // Must come before the comparison below and must be an ASSERT: std::equal walks `input` for as
    // many bytes as were restored and would run past its end if there were more.
    ASSERT_LE(restored.Raw.size, input.size());
    ASSERT_TRUE(std::equal(restored.Raw.data, restored.Raw.data + restored.Raw.size, input.begin()))
        << "cut at " << length;
  }
}

// Flipped bits decode into other bytes or end as cut, within the limit.
TEST(LibraryStreams, DamagedStreamsStayWithinTheOutputLimit) {
  const vorn_settings settings = Settings(6, 2, 2);
  const Bytes stream = Encode(Bytes(Alice().begin(), Alice().begin() + 20000), settings);
  // The step of 97 leaves remainder 1 when divided by 8, so the flipped bit moves along with the
  // position: bit 0 at offset 0, bit 1 at 97, bit 2 at 194, and round again after eight steps.
  for (size_t at = 0; at < stream.size(); at += 97) {
    Bytes damaged = stream;
    damaged[at] ^= static_cast<uint8_t>(1u << (at % 8));
    Buffer restored;
    // The limit of 30000 lies above the 20000 bytes that were coded, since a damaged stream may
    // decode to more than the original. It is also what bounds the work when damage hides the end
    // of the stream.
    const vorn_status status =
        vorn_decode_buffer(nullptr, &settings, nullptr, damaged.data(), damaged.size(), 30000, &restored.Raw, nullptr);
    EXPECT_TRUE(status == VORN_OK || status == VORN_TRUNCATED_INPUT || status == VORN_OUTPUT_FULL)
        << "bit flipped at " << at << ": " << vorn_status_string(status);
    EXPECT_LE(restored.Raw.size, 30000u);
  }
}

// A full limit is a status of its own, not a writer's refusal, and the
// limit is met exactly: one byte short of the stream's length is full, its
// length and one more are not.
TEST(LibraryStreams, OutputLimitCutsTheRestoredBytesExactly) {
  const vorn_settings settings = vorn_default_settings();
  const Bytes stream = Encode(Alice(), settings);
  struct Case {
    // Passed as the call's output limit. The value 0 is missing from the table on purpose of
    // meaning: elsewhere in these tests 0 is what a caller passes to restore everything, so it
    // sets no limit.
    size_t Limit;
    vorn_status Expected;
    size_t Restored;
  } const cases[] = {
      {1, VORN_OUTPUT_FULL, 1},
      {100000, VORN_OUTPUT_FULL, 100000},
      {Alice().size() - 1, VORN_OUTPUT_FULL, Alice().size() - 1},
      {Alice().size(), VORN_OK, Alice().size()},
      {Alice().size() + 1, VORN_OK, Alice().size()},
  };
  for (const Case& c : cases) {
    Buffer restored;
    vorn_stream_info info{};
    EXPECT_EQ(vorn_decode_buffer(nullptr, &settings, nullptr, stream.data(), stream.size(), c.Limit, &restored.Raw,
                                 &info),
              c.Expected)
        << "limit " << c.Limit;
    // An ASSERT, because the comparison at the end of the loop reads as many bytes of the text as
    // were restored. The exact count also shows that the bytes before the limit are delivered and
    // not dropped with the error.
    ASSERT_EQ(restored.Raw.size, c.Restored) << "limit " << c.Limit;
    EXPECT_EQ(info.bytes_out, c.Restored) << "limit " << c.Limit;
    EXPECT_TRUE(std::equal(restored.Raw.data, restored.Raw.data + restored.Raw.size, Alice().begin()));
  }
}

// A writer that refuses is never called again, and keeps only bytes of the
// true stream, whichever direction and however early it refuses.
TEST(LibraryStreams, RefusingWriterStopsTheStream) {
  const vorn_settings settings = Settings(4, 10, 0);
  const Bytes stream = Encode(Alice(), settings);
  for (const bool encoding : {true, false}) {
    const Bytes& input = encoding ? Alice() : stream;
    const Bytes& output = encoding ? stream : Alice();
    // From refusing the very first byte to refusing only the last piece, where the stream is all
    // but finished. The list needs a single element type, hence the spelled-out `size_t{0}` and
    // `size_t{1}`.
    for (const size_t capacity : {size_t{0}, size_t{1}, output.size() / 2, output.size() - 1}) {
      SCOPED_TRACE((encoding ? "encoding, capacity " : "decoding, capacity ") + std::to_string(capacity));
      MemorySource source{&input};
      MemorySink sink;
      sink.Capacity = capacity;
      const vorn_reader reader = source.Reader();
      const vorn_writer writer = sink.Writer();
      vorn_stream_info info{};
      const vorn_status status = encoding
                                     ? vorn_encode(nullptr, &settings, nullptr, &reader, &writer, nullptr, &info)
                                     : vorn_decode(nullptr, &settings, nullptr, &reader, &writer, nullptr, &info);
      EXPECT_EQ(status, VORN_WRITE_FAILED);
      EXPECT_EQ(sink.CallsAfterRefusal, 0);
      // Bytes that were offered and refused must not be counted, so the total has to equal what
      // the sink really kept.
      EXPECT_EQ(info.bytes_out, sink.Data.size());
      EXPECT_TRUE(std::equal(sink.Data.begin(), sink.Data.end(), output.begin()));
      // Stopped at the refusal, not at the input's end.
      if (!encoding && capacity + 2 * 65536 < output.size()) {
        EXPECT_LT(info.bytes_in, input.size());
      }
    }
  }
}

TEST(LibraryStreams, ProgressCallbackCancels) {
  const vorn_settings settings = vorn_default_settings();
  struct Cancel {
    int Calls = 0;
    // Returns the number of calls so far, which is 1 and so already nonzero the first time: the
    // stream is cancelled at its first report. Counting instead of returning a constant lets the
    // test see whether another report follows.
    static int Report(void* opaque, uint64_t, uint64_t) { return ++static_cast<Cancel*>(opaque)->Calls; }
  } cancel;
  const vorn_progress progress{&Cancel::Report, &cancel};
  MemorySource source{&Alice()};
  MemorySink sink;
  const vorn_reader reader = source.Reader();
  const vorn_writer writer = sink.Writer();
  vorn_stream_info info{};
  EXPECT_EQ(vorn_encode(nullptr, &settings, nullptr, &reader, &writer, &progress, &info), VORN_CANCELLED);
  EXPECT_EQ(cancel.Calls, 1);
  EXPECT_LT(info.bytes_in, Alice().size());
  // Whatever the sink received before the cancel must be counted, and nothing beyond it.
  EXPECT_EQ(info.bytes_out, sink.Data.size());

  const Bytes stream = Encode(Alice(), settings);
  MemorySource compressed{&stream};
  const vorn_reader streamReader = compressed.Reader();
  // Set back so that the check for exactly one report holds for the decoding run alone. The sink
  // is shared with the encoding run and is not examined again.
  cancel.Calls = 0;
  EXPECT_EQ(vorn_decode(nullptr, &settings, nullptr, &streamReader, &writer, &progress, &info), VORN_CANCELLED);
  EXPECT_EQ(cancel.Calls, 1);
}

// After a cancel, bytes_in is what the engine had taken when it stopped:
// the count the cancelling report was told, never more than the reader
// supplied, and less when the engine stopped inside a piece (bytes read
// ahead and not coded are not counted). Noise escapes often enough for the
// engine's own reports to fall inside a piece.
TEST(LibraryStreams, CancelledStreamCountsTheBytesItTook) {
  const vorn_settings settings = Settings(4, 1, 0);
  // At 65536 bytes to a piece this takes at least three reads (65536, 65536 and 18928), so there
  // are reports both at piece borders and between them.
  Bytes noise(150000);
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so each run sees the same noise and the
  // report positions stay put. The unsigned product wraps modulo 2^32 by definition, and the top
  // byte is taken because the low bits of such a generator repeat after short periods.
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  const Bytes stream = Encode(noise, settings);
  struct StopAt {
    // Counted from 1: the report with this number cancels, and those before it let the stream go
    // on.
    int At;
    // Must be the source the stream reads from, as its Next is what tells how much has been handed
    // over.
    const MemorySource* Source;
    int Calls = 0;
    uint64_t Told = 0;
    size_t Supplied = 0;  // what the reader had handed over at the stop
    static int Report(void* opaque, uint64_t in, uint64_t) {
      auto& self = *static_cast<StopAt*>(opaque);
      // With At = 2, the first call gives 1 < 2 and returns 0; the second gives 2 < 2, which is
      // false, so the numbers are noted and the stream is cancelled.
      if (++self.Calls < self.At) return 0;
      self.Told = in;
      // Taken inside the callback, at the moment of the stop. Reading Next after the call has
      // returned could include bytes fetched later.
      self.Supplied = self.Source->Next;
      return 1;
    }
  };
  struct Case {
    bool Encoding;
    int At;
    // True when the engine stopped with bytes still unused from the piece it had been given, so
    // that bytes_in is below what the reader supplied. These expectations depend on the noise, the
    // settings and the piece size together; changing one can move the reports.
    bool InsideAPiece;
  } const cases[] = {
      {true, 1, false}, {true, 2, true}, {true, 3, false}, {false, 1, false}, {false, 2, true}, {false, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.Encoding ? "encoding, stop at report " : "decoding, stop at report ") + std::to_string(c.At));
    MemorySource source{c.Encoding ? &noise : &stream};
    // Large pieces make the difference visible: with small ones the engine would seldom have much
    // read ahead when a report comes.
    source.Piece = 65536;
    StopAt stop{c.At, &source};
    const vorn_progress progress{&StopAt::Report, &stop};
    MemorySink sink;
    const vorn_reader reader = source.Reader();
    const vorn_writer writer = sink.Writer();
    vorn_stream_info info{};
    const vorn_status status = c.Encoding
                                   ? vorn_encode(nullptr, &settings, nullptr, &reader, &writer, &progress, &info)
                                   : vorn_decode(nullptr, &settings, nullptr, &reader, &writer, &progress, &info);
    EXPECT_EQ(status, VORN_CANCELLED);
    EXPECT_EQ(info.bytes_in, stop.Told);
    // Compares two truth values, so it checks both directions: cases marked true must have taken
    // less than was supplied, and cases marked false must have taken exactly as much.
    EXPECT_EQ(info.bytes_in < stop.Supplied, c.InsideAPiece) << info.bytes_in << " of " << stop.Supplied;
    // The first report comes before any input is taken. Together with the check above, which wants
    // nothing left over in these cases, it means the reader had supplied nothing yet either.
    if (c.At == 1) {
      EXPECT_EQ(info.bytes_in, 0u);
    }
    EXPECT_EQ(info.bytes_out, sink.Data.size());
  }
}

TEST(LibraryStreams, FailingReaderIsReported) {
  const vorn_settings settings = vorn_default_settings();
  // Made before the loops because the decoding runs need a sound stream: only the reader's failure
  // may be to blame for the status.
  const Bytes stream = Encode(Alice(), settings);
  // Also when the writer then refuses the bytes that close the stream: the
  // read failed first.
  for (const size_t capacity : {SIZE_MAX, size_t{0}}) {
    for (const bool encoding : {true, false}) {
      MemorySource source{encoding ? &Alice() : &stream};
      // With pieces of at most 1000 bytes, several reads succeed before one fails, so the failure
      // meets a stream that is under way and not one that has yet to start.
      source.FailAt = 5000;
      MemorySink sink;
      sink.Capacity = capacity;
      const vorn_reader reader = source.Reader();
      const vorn_writer writer = sink.Writer();
      const vorn_status status = encoding
                                     ? vorn_encode(nullptr, &settings, nullptr, &reader, &writer, nullptr, nullptr)
                                     : vorn_decode(nullptr, &settings, nullptr, &reader, &writer, nullptr, nullptr);
      EXPECT_EQ(status, VORN_READ_FAILED) << (encoding ? "encoding" : "decoding") << ", capacity " << capacity;
    }
  }
}

// ---- Models -------------------------------------------------------------------

TEST(LibraryModels, ModelsAreCheckedAndUsedOnlyUpToTheirOrder) {
  const Bytes modelBytes = ReadBytes(GoldenFile("model-lcet10-o8-s64.mdl"));
  ModelHandle model;
  ASSERT_EQ(vorn_model_from_bytes(modelBytes.data(), modelBytes.size(), &model.Raw), VORN_OK);
  EXPECT_EQ(vorn_model_order(model.Raw), 8);
  // A null model is answered with -1, a value no loaded model here has, so callers can ask without
  // checking first.
  EXPECT_EQ(vorn_model_order(nullptr), -1);

  // Order 6 is below the model's 8: coded as without a model.
  const Bytes sample(Alice().begin(), Alice().begin() + 20000);
  EXPECT_TRUE(Encode(sample, Settings(6, 10, 0), model.Raw) == Encode(sample, Settings(6, 10, 0)));
  // The counterpart that gives the line above its meaning: at order 8 the model must change the
  // stream. A library that ignored models altogether would pass the equality check alone.
  EXPECT_FALSE(Encode(sample, Settings(8, 10, 0), model.Raw) == Encode(sample, Settings(8, 10, 0)));

  // An order-2 model of every pair of bytes, each followed by one symbol:
  // about 98,000 units, more than a one-megabyte block holds. Refused
  // before a byte is written, and used in two megabytes.
  Bytes full = {2, 255};
  // The whole model comes to 2 + 512 + 256 * (1 + 512 + 768) = 328450 bytes, well below a
  // megabyte. Its size as bytes would therefore fit; only the built form is too large, so the
  // refusal has to rest on the built size.
  for (int a = 0; a < 256; ++a) full.insert(full.end(), {static_cast<uint8_t>(a == 0 ? 0xC0 : 0x80), static_cast<uint8_t>(a)});
  for (int a = 0; a < 256; ++a) {
    full.push_back(255);
    for (int b = 0; b < 256; ++b) full.insert(full.end(), {static_cast<uint8_t>(b == 0 ? 0xC0 : 0x80), static_cast<uint8_t>(b)});
    for (int b = 0; b < 256; ++b) full.insert(full.end(), {0, 0x01, 'e'});
  }
  ModelHandle large;
  ASSERT_EQ(vorn_model_from_bytes(full.data(), full.size(), &large.Raw), VORN_OK);
  EXPECT_EQ(vorn_model_order(large.Raw), 2);
  MemorySource source{&sample};
  MemorySink sink;
  const vorn_reader reader = source.Reader();
  const vorn_writer writer = sink.Writer();
  const vorn_settings small = Settings(2, 1, 0);
  EXPECT_EQ(vorn_encode(nullptr, &small, large.Raw, &reader, &writer, nullptr, nullptr), VORN_UNUSABLE_MODEL);
  // Filled in by hand with the least a valid member needs, a one-letter name and settings. The
  // rest stays zero.
  vorn_member_header member{};
  member.name[0] = 'a';
  member.name_size = 1;
  member.settings = small;
  EXPECT_EQ(vorn_write_member(nullptr, &member, large.Raw, &reader, &writer, nullptr, nullptr), VORN_UNUSABLE_MODEL);
  // One sink serves both refused calls, so this single check shows that neither a stream nor a
  // member header got out before the model was turned down.
  EXPECT_TRUE(sink.Data.empty());
  const vorn_settings enough = Settings(2, 2, 0);
  Buffer restored;
  const Bytes stream = Encode(sample, enough, large.Raw);
  EXPECT_EQ(vorn_decode_buffer(nullptr, &enough, large.Raw, stream.data(), stream.size(), 0, &restored.Raw, nullptr),
            VORN_OK);
  EXPECT_TRUE(restored.Copy() == sample);

  // Each entry must be refused for its form alone. The two that change the length by one byte show
  // that the records have to end exactly where the data ends, with neither a shortage nor a
  // remainder.
  struct Case {
    const char* Name;
    Bytes Data;
  } const cases[] = {
      {"empty", {}},
      {"depth only", {0}},
      {"cut short", Bytes(modelBytes.begin(), modelBytes.end() - 1)},
      {"one byte too many", [&] { Bytes b = modelBytes; b.push_back(0); return b; }()},
      {"depth below the records", [&] { Bytes b = modelBytes; b[0] = 2; return b; }()},
  };
  for (const Case& c : cases) {
    // Starts as a non-null value so that the null found afterwards must have been written by the
    // failing call. It is a bare pointer and not a ModelHandle, whose destructor would try to free
    // this made-up address if the call left it in place.
    vorn_model* refused = reinterpret_cast<vorn_model*>(1);
    EXPECT_EQ(vorn_model_from_bytes(c.Data.data(), c.Data.size(), &refused), VORN_UNUSABLE_MODEL) << c.Name;
    EXPECT_EQ(refused, nullptr) << c.Name;
  }
}

// ---- Archives -----------------------------------------------------------------

vorn_member_header Member(const std::string& name, const vorn_settings& settings) {
  vorn_member_header member{};
  // Copies without a length check, so the name has to fit the header's array. Since the header
  // starts zeroed, a shorter name is followed by a zero byte; name_size is what states its length.
  std::memcpy(member.name, name.data(), name.size());
  member.name_size = name.size();
  member.dos_time = 0x6B2D;
  member.dos_date = 0x5A21;
  member.attributes = VORN_ATTRIBUTE_ARCHIVE | VORN_ATTRIBUTE_READ_ONLY;
  member.settings = settings;
  return member;
}

// An archive here is its members end to end: each call appends a header, a name and a stream to
// the one sink, with nothing before the first or after the last. The tests that edit bytes by
// offset count on this.
Bytes WriteArchive(const std::vector<std::pair<vorn_member_header, Bytes>>& members) {
  MemorySink archive;
  for (const auto& [member, content] : members) {
    MemorySource source{&content};
    const vorn_reader reader = source.Reader();
    const vorn_writer writer = archive.Writer();
    vorn_stream_info info{};
    const size_t before = archive.Data.size();
    EXPECT_EQ(vorn_write_member(nullptr, &member, nullptr, &reader, &writer, nullptr, &info), VORN_OK);
    // The count covers header and name as well as the coded bytes, and starts afresh with each
    // member.
    EXPECT_EQ(info.bytes_out, archive.Data.size() - before);
  }
  return archive.Data;
}

// Content may be only the front part of a member: Walk records a member even when decoding it
// failed, so compare the bytes before treating it as whole.
struct WalkedMember {
  vorn_member_header Header;
  Bytes Content;
};

// Walks the archive, restoring every member except those named in `skip`;
// returns the status that ended the walk.
vorn_status Walk(const Bytes& archive, std::vector<WalkedMember>& members, const std::string& skip = "") {
  MemorySource source{&archive};
  const vorn_reader reader = source.Reader();
  vorn_archive_reader* walker = nullptr;
  // EXPECT is used because this function returns a value, which rules out ASSERT.
  EXPECT_EQ(vorn_archive_reader_create(&reader, nullptr, &walker), VORN_OK);
  vorn_status status = VORN_OK;
  for (;;) {
    WalkedMember member{};
    int found = 0;
    status = vorn_archive_next_member(walker, &member.Header, &found);
    // Two ways out: an error, or VORN_OK with `found` at 0, which is the regular end of the
    // archive. A member whose header or name was at fault is dropped here even if `found` is 1, so
    // it does not appear in `members`.
    if (status != VORN_OK || !found) break;
    const std::string name(reinterpret_cast<const char*>(member.Header.name), member.Header.name_size);
    if (name == skip) continue;  // skipped by the next call
    MemorySink sink;
    const vorn_writer writer = sink.Writer();
    status = vorn_archive_decode_member(walker, &writer, nullptr, nullptr);
    member.Content = sink.Data;
    // Recorded before the status is looked at, so that a caller can see how much of a damaged or
    // cut member was restored.
    members.push_back(member);
    if (status != VORN_OK) break;
  }
  vorn_archive_reader_free(walker);
  return status;
}

TEST(LibraryArchives, MembersWrittenAreWalkedWithTheirHeaders) {
  // The third member is empty and the second is a single byte, so the walk also has to get past
  // streams that restore next to nothing. Their settings are the highest values allowed (16, 256,
  // 2) and the lowest (2, 1, 0).
  const Bytes first(Alice().begin(), Alice().begin() + 50000), second = {'x'}, third = {};
  const Bytes archive = WriteArchive({{Member("first.txt", Settings(6, 3, 1)), first},
                                      {Member("two", Settings(16, 256, 2)), second},
                                      {Member("3", Settings(2, 1, 0)), third}});
  // The program's header for the first member, byte for byte.
  const Bytes start = {0x8F, 0xAF, 0xAC, 0x84, 0x21, 0, 0, 0, 0x25, 0x80, 0x09, 0x40, 0x2D, 0x6B, 0x21, 0x5A};
  // Some fields can be read off the literal: the last four bytes are the time 0x6B2D and the date
  // 0x5A21, low byte first; the low half of byte 8 is the order less one (6 gives 5); the top two
  // bits of byte 11 are the method (1 gives 0x40).
  EXPECT_TRUE(std::equal(start.begin(), start.end(), archive.begin()));

  std::vector<WalkedMember> members;
  ASSERT_EQ(Walk(archive, members), VORN_OK);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_TRUE(members[0].Content == first);
  EXPECT_TRUE(members[1].Content == second);
  EXPECT_TRUE(members[2].Content == third);
  EXPECT_EQ(members[1].Header.name_size, 3u);
  // Compared as a C string, which works only because the library leaves a zero byte behind the
  // name it read.
  EXPECT_STREQ(reinterpret_cast<const char*>(members[1].Header.name), "two");
  EXPECT_EQ(members[1].Header.settings.order, 16);
  EXPECT_EQ(members[1].Header.settings.memory_mb, 256);
  EXPECT_EQ(members[1].Header.settings.method, 2);
  EXPECT_EQ(members[1].Header.dos_time, 0x6B2D);
  EXPECT_EQ(members[1].Header.dos_date, 0x5A21);
  // The archive and read-only flags joined, as Member sets them.
  EXPECT_EQ(members[1].Header.attributes, 0x21u);

  // A member passed over is decoded into nothing; the next one still comes.
  members.clear();
  // Passing over the first member proves more than passing over the last would: its stream has to
  // be run through to find where the next header begins.
  ASSERT_EQ(Walk(archive, members, "first.txt"), VORN_OK);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_TRUE(members[0].Content == second);
}

TEST(LibraryArchives, DamagedAndCutArchivesEndTheWalkWithTheirStatus) {
  const Bytes content(Alice().begin(), Alice().begin() + 5000);
  const Bytes archive = WriteArchive({{Member("a.txt", Settings(4, 1, 0)), content},
                                      {Member("b.txt", Settings(4, 1, 0)), content}});
  // Both members have names of five letters, the same settings and the same content, so they are
  // equally long and the second starts exactly halfway. From there the header takes 16 bytes, the
  // name offsets 16 to 20, and the stream starts at 21. Changing one member alone would break
  // every offset below.
  const size_t second = archive.size() / 2;  // the members are alike
  // Works on a copy, so each case starts from the sound archive and differs from it in one byte.
  auto changed = [&](size_t at, uint8_t value) {
    Bytes bytes = archive;
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    const char* Name;
    Bytes Archive;
    vorn_status Expected;
    size_t Restored;  // members restored whole before the walk ended
  } const cases[] = {
      {"signature", changed(second, 0x8E), VORN_DAMAGED_INPUT, 1},
      {"variant", changed(second + 9, 0x70), VORN_DAMAGED_INPUT, 1},
      {"order field 0", changed(second + 8, 0x00 | (archive[second + 8] & 0xF0)), VORN_DAMAGED_INPUT, 1},
      {"method 3", changed(second + 11, 0xC0), VORN_DAMAGED_INPUT, 1},
      {"slash in the name", changed(second + 16, '/'), VORN_DAMAGED_INPUT, 1},
      {"backslash in the name", changed(16, '\\'), VORN_DAMAGED_INPUT, 0},
      {"zero in the name", changed(17, 0), VORN_DAMAGED_INPUT, 0},
      {"cut in the name", Bytes(archive.begin(), archive.begin() + second + 18), VORN_TRUNCATED_INPUT, 1},
      {"cut one byte short of the name's end", Bytes(archive.begin(), archive.begin() + second + 20),
       VORN_TRUNCATED_INPUT, 1},
      // Only the end right at a member boundary ends the archive.
      {"cut one byte into a header", Bytes(archive.begin(), archive.begin() + second + 1), VORN_TRUNCATED_INPUT, 1},
      {"cut fifteen bytes into a header", Bytes(archive.begin(), archive.begin() + second + 15),
       VORN_TRUNCATED_INPUT, 1},
      {"fifteen bytes of the first header alone", Bytes(archive.begin(), archive.begin() + 15),
       VORN_TRUNCATED_INPUT, 0},
      {"a cut header of a wrong variant", [&] {
         // Ten bytes, so the wrong variant at offset 9 is the last one present. A header that is
         // both cut and wrong counts as damaged: what can be read already rules out a member.
         Bytes bytes(archive.begin(), archive.begin() + second + 10);
         bytes[second + 9] = 0x70;
         return bytes;
       }(), VORN_DAMAGED_INPUT, 1},
      {"a cut header of order 1", [&] {
         Bytes bytes(archive.begin(), archive.begin() + second + 9);
         // Clears the low half of the byte, the order field. It stores the order less one, so 0
         // stands for order 1, which is below the smallest allowed.
         bytes[second + 8] &= 0xF0;
         return bytes;
       }(), VORN_DAMAGED_INPUT, 1},
      {"a cut header of method 3", [&] {
         Bytes bytes(archive.begin(), archive.begin() + second + 12);
         // Sets both method bits at offset 11, the last byte kept, giving 3 where 2 is the highest
         // method.
         bytes[second + 11] |= 0xC0;
         return bytes;
       }(), VORN_DAMAGED_INPUT, 1},
      {"fifteen stray bytes behind the last member", [&] {
         Bytes bytes = archive;
         // The byte 0x8F is how a real header begins, so the first one passes and the second,
         // where 0xAF belongs, gives the damage away.
         bytes.insert(bytes.end(), 15, 0x8F);
         return bytes;
       }(), VORN_DAMAGED_INPUT, 2},
      {"one stray byte behind the last member", [&] {
         Bytes bytes = archive;
         // Compare the cut one byte into a header: there the lone byte is a true header's first
         // and the status is truncated, while 'x' cannot begin a header and so is damage.
         bytes.push_back('x');
         return bytes;
       }(), VORN_DAMAGED_INPUT, 2},
      // Their "name" would run past the end: damage all the same.
      {"stray bytes behind the last member", [&] {
         Bytes bytes = archive;
         bytes.insert(bytes.end(), 20, 'x');
         return bytes;
       }(), VORN_DAMAGED_INPUT, 2},
      // The coder's last byte is read but not needed for the last symbols.
      {"cut in the stream", Bytes(archive.begin(), archive.end() - 1), VORN_TRUNCATED_INPUT, 2},
      {"cut early in the stream", Bytes(archive.begin(), archive.end() - 100), VORN_TRUNCATED_INPUT, 1},
  };
  for (const Case& c : cases) {
    std::vector<WalkedMember> members;
    EXPECT_EQ(Walk(c.Archive, members), c.Expected) << c.Name;
    // Counts only members whose content is complete. In the case cut by one byte both are,
    // although the walk ends as truncated; in the case cut by a hundred the second is recorded but
    // falls short.
    size_t whole = 0;
    for (const WalkedMember& member : members) whole += member.Content == content;
    EXPECT_EQ(whole, c.Restored) << c.Name;
  }
  // The call that meets the cut says so at once: inside the header there
  // is no member to name, inside the name the member is named as far as it
  // came.
  struct Cut {
    // The lengths fall around the end of the 16-byte header: 7 and 15 stop inside it, 16 right
    // behind it with none of the name, and 18 and 20 leave two and four of the name's five
    // letters.
    size_t Length;
    int Found;
    size_t NameSize;
  } const cuts[] = {{7, 0, 0}, {15, 0, 0}, {16, 1, 0}, {18, 1, 2}, {20, 1, 4}};
  for (const Cut& cut : cuts) {
    const Bytes bytes(archive.begin(), archive.begin() + cut.Length);
    MemorySource source{&bytes};
    const vorn_reader reader = source.Reader();
    vorn_archive_reader* walker = nullptr;
    ASSERT_EQ(vorn_archive_reader_create(&reader, nullptr, &walker), VORN_OK);
    vorn_member_header header{};
    // This value and the 7 in `found` are ones the call would not produce here, so the checks show
    // that both are written even when the call fails.
    header.name_size = 99;
    int found = 7;
    EXPECT_EQ(vorn_archive_next_member(walker, &header, &found), VORN_TRUNCATED_INPUT) << "cut at " << cut.Length;
    EXPECT_EQ(found, cut.Found) << "cut at " << cut.Length;
    EXPECT_EQ(header.name_size, cut.NameSize) << "cut at " << cut.Length;
    // A walker that has failed stays failed: the second call gives the same status and does not
    // try to read on from the middle of a member.
    EXPECT_EQ(vorn_archive_next_member(walker, &header, &found), VORN_TRUNCATED_INPUT) << "cut at " << cut.Length;
    vorn_archive_reader_free(walker);
  }
  // A name of ".." comes back as read, for the message, with the status.
  Bytes dots = WriteArchive({{Member("ab", Settings(4, 1, 0)), content}});
  // The name starts at offset 16, right behind the header. It is written as "ab" and altered
  // afterwards because vorn_write_member refuses ".." itself.
  dots[16] = dots[17] = '.';
  MemorySource source{&dots};
  const vorn_reader reader = source.Reader();
  vorn_archive_reader* walker = nullptr;
  ASSERT_EQ(vorn_archive_reader_create(&reader, nullptr, &walker), VORN_OK);
  vorn_member_header header{};
  int found = 0;
  EXPECT_EQ(vorn_archive_next_member(walker, &header, &found), VORN_DAMAGED_INPUT);
  EXPECT_EQ(found, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(header.name), "..");
  EXPECT_EQ(vorn_archive_next_member(walker, &header, &found), VORN_DAMAGED_INPUT);
  // The earlier failure is reported ahead of anything else: with no writer given, the answer is
  // still the archive's damage and not a bad argument.
  EXPECT_EQ(vorn_archive_decode_member(walker, nullptr, nullptr, nullptr), VORN_DAMAGED_INPUT);
  vorn_archive_reader_free(walker);
  // Behind bytes that are no member header no name is read.
  dots[0] = 0;
  MemorySource notHeader{&dots};
  const vorn_reader notHeaderReader = notHeader.Reader();
  ASSERT_EQ(vorn_archive_reader_create(&notHeaderReader, nullptr, &walker), VORN_OK);
  // The header variable still holds the name and size from the walk before, so the size of 0 below
  // has to come from this call.
  EXPECT_EQ(vorn_archive_next_member(walker, &header, &found), VORN_DAMAGED_INPUT);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(header.name_size, 0u);
  vorn_archive_reader_free(walker);
}

// A model's size is weighed against the memory only when the stream would
// use it. One byte under, at and over a megabyte: deeper than the stream's
// order, each is passed over and the stream is the one without a model;
// otherwise none fits a one-megabyte block (built, each record takes more
// than its bytes), and each is refused before anything is written, by
// every call that takes a model.
TEST(LibraryModels, OrderIsWeighedBeforeSize) {
  const Bytes sample(Alice().begin(), Alice().begin() + 20000);
  // The model made below has order 7. Order 6 lies beneath it, so the model is passed over; at
  // order 7 it would be used, so its size counts. Both have one megabyte, leaving the order as the
  // only difference.
  const vorn_settings shallow = Settings(6, 1, 0), deep = Settings(7, 1, 0);
  const Bytes withoutModel = Encode(sample, shallow);
  // That is 1048575, 1048576 and 1048577 bytes, so a comparison that is off by one, or done on the
  // byte count alone, would treat the three differently.
  for (const size_t size : {(size_t{1} << 20) - 1, size_t{1} << 20, (size_t{1} << 20) + 1}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const Bytes bytes = ModelOfExactly(size);
    // The helper's length is checked first, because the test means nothing if the model misses the
    // intended size by a byte.
    ASSERT_EQ(bytes.size(), size);
    ModelHandle model;
    ASSERT_EQ(vorn_model_from_bytes(bytes.data(), bytes.size(), &model.Raw), VORN_OK);
    ASSERT_EQ(vorn_model_order(model.Raw), 7);

    Buffer passedOver;
    ASSERT_EQ(vorn_encode_buffer(nullptr, &shallow, model.Raw, sample.data(), sample.size(), &passedOver.Raw, nullptr),
              VORN_OK);
    EXPECT_TRUE(passedOver.Copy() == withoutModel);
    Buffer restored;
    EXPECT_EQ(vorn_decode_buffer(nullptr, &shallow, model.Raw, withoutModel.data(), withoutModel.size(), 0,
                                 &restored.Raw, nullptr),
              VORN_OK);
    EXPECT_TRUE(restored.Copy() == sample);
    MemorySource source{&sample};
    MemorySink archive;
    const vorn_reader reader = source.Reader();
    const vorn_writer writer = archive.Writer();
    vorn_member_header member = Member("a", shallow);
    EXPECT_EQ(vorn_write_member(nullptr, &member, model.Raw, &reader, &writer, nullptr, nullptr), VORN_OK);
    // Skips the 16-byte header and the one-letter name "a"; what follows must be the plain stream.
    // A longer name in the line above would shift this offset.
    EXPECT_TRUE(Bytes(archive.Data.begin() + 17, archive.Data.end()) == withoutModel);

    Buffer refused;
    EXPECT_EQ(vorn_encode_buffer(nullptr, &deep, model.Raw, sample.data(), sample.size(), &refused.Raw, nullptr),
              VORN_UNUSABLE_MODEL);
    // The stream was made at order 6 and does not belong to these settings. That does no harm,
    // since the model has to be refused before any of it is decoded.
    EXPECT_EQ(vorn_decode_buffer(nullptr, &deep, model.Raw, withoutModel.data(), withoutModel.size(), 0,
                                 &refused.Raw, nullptr),
              VORN_UNUSABLE_MODEL);
    // A fresh source and sink: the first source has been read to its end, and the first sink
    // already holds a member, which would hide whether this call wrote something.
    MemorySource again{&sample};
    MemorySink none;
    const vorn_reader againReader = again.Reader();
    const vorn_writer noneWriter = none.Writer();
    member.settings = deep;
    EXPECT_EQ(vorn_write_member(nullptr, &member, model.Raw, &againReader, &noneWriter, nullptr, nullptr),
              VORN_UNUSABLE_MODEL);
    // Both refused buffer calls shared this buffer, so one look covers them.
    EXPECT_EQ(refused.Raw.size, 0u);
    EXPECT_TRUE(none.Data.empty());
  }
}

// A reader that claims more bytes than it was given room for is a failed
// reader, whichever call it serves: nothing of its claim is used.
TEST(LibraryStreams, ReaderClaimingMoreThanItsBufferFails) {
  const vorn_settings settings = Settings(4, 1, 0);
  const Bytes stream = Encode(Alice(), settings);
  const Bytes archive = WriteArchive({{Member("a.txt", settings), Alice()}});
  struct Overclaim {
    MemorySource Honest;
    int LieAt;  // the call that claims one byte more than its capacity
    int Calls = 0;
    static int Read(void* opaque, uint8_t* buffer, size_t capacity, size_t* got) {
      auto& self = *static_cast<Overclaim*>(opaque);
      // The honest read comes first and stays within the capacity, so the test itself does not
      // overrun the buffer. Only the reported count is then changed, and the return value still
      // says success, leaving the count as the one sign of trouble.
      const int result = MemorySource::Read(&self.Honest, buffer, capacity, got);
      if (++self.Calls == self.LieAt) *got = capacity + 1;
      return result;
    }
  };
  // The first read meets a call that has nothing yet; the third comes when earlier reads have been
  // accepted.
  for (const int lieAt : {1, 3}) {
    // The loop variable is a std::string made from each literal, so the comparisons below look at
    // the text and not at pointers.
    for (const std::string call : {"encode", "decode", "archive"}) {
      SCOPED_TRACE(call + ", lying at read " + std::to_string(lieAt));
      Overclaim source{MemorySource{call == "encode" ? &Alice() : call == "decode" ? &stream : &archive}, lieAt};
      const vorn_reader reader{&Overclaim::Read, &source};
      MemorySink sink;
      const vorn_writer writer = sink.Writer();
      vorn_status status = VORN_OK;
      if (call == "encode") {
        status = vorn_encode(nullptr, &settings, nullptr, &reader, &writer, nullptr, nullptr);
      } else if (call == "decode") {
        status = vorn_decode(nullptr, &settings, nullptr, &reader, &writer, nullptr, nullptr);
      } else {
        vorn_archive_reader* walker = nullptr;
        ASSERT_EQ(vorn_archive_reader_create(&reader, nullptr, &walker), VORN_OK);
        vorn_member_header header{};
        int found = 0;
        // The lie may fall into the header's reading or into the stream's, depending on the read
        // it strikes. Either call has to report it, so the status is taken from whichever fails
        // first.
        status = vorn_archive_next_member(walker, &header, &found);
        if (status == VORN_OK) status = vorn_archive_decode_member(walker, &writer, nullptr, nullptr);
        vorn_archive_reader_free(walker);
      }
      EXPECT_EQ(status, VORN_READ_FAILED);
    }
  }
}

// ---- Arguments and helpers ----------------------------------------------------

TEST(LibraryArguments, BadArgumentsAreRefusedWithoutTouchingAnything) {
  const vorn_settings good = vorn_default_settings();
  const Bytes input = {'a'};
  MemorySource source{&input};
  MemorySink sink;
  const vorn_reader reader = source.Reader();
  const vorn_writer writer = sink.Writer();
  // The struct is there but its function pointer is null, which is a different mistake from
  // passing no reader at all; the table tries both for the reader.
  const vorn_reader noRead{nullptr, nullptr};
  const vorn_writer noWrite{nullptr, nullptr};
  Buffer out;
  // Null data together with a nonzero last field contradict each other. It stays outside the
  // Buffer wrapper, so nothing tries to free it.
  vorn_buffer broken{nullptr, 0, 10};
  // The calls run while the table is being built, and the lambdas are invoked on the spot, so Got
  // already holds each status when the loop below compares them. Cases that need a changed struct
  // alter their own copy and leave `good` as it is for the next.
  struct Case {
    const char* Name;
    vorn_status Got;
  } const cases[] = {
      {"order 1", [&] { vorn_settings s = good; s.order = 1; return vorn_encode(nullptr, &s, nullptr, &reader, &writer, nullptr, nullptr); }()},
      {"order 17", [&] { vorn_settings s = good; s.order = 17; return vorn_decode(nullptr, &s, nullptr, &reader, &writer, nullptr, nullptr); }()},
      {"memory 0", [&] { vorn_settings s = good; s.memory_mb = 0; return vorn_encode_buffer(nullptr, &s, nullptr, "a", 1, &out.Raw, nullptr); }()},
      {"memory 257", [&] { vorn_settings s = good; s.memory_mb = 257; return vorn_decode_buffer(nullptr, &s, nullptr, "a", 1, 0, &out.Raw, nullptr); }()},
      {"method 3", [&] { vorn_settings s = good; s.method = 3; return vorn_encode_buffer(nullptr, &s, nullptr, "a", 1, &out.Raw, nullptr); }()},
      {"no settings", vorn_encode(nullptr, nullptr, nullptr, &reader, &writer, nullptr, nullptr)},
      {"no reader", vorn_encode(nullptr, &good, nullptr, nullptr, &writer, nullptr, nullptr)},
      {"no read function", vorn_decode(nullptr, &good, nullptr, &noRead, &writer, nullptr, nullptr)},
      {"no write function", vorn_encode(nullptr, &good, nullptr, &reader, &noWrite, nullptr, nullptr)},
      {"null input with a size", vorn_encode_buffer(nullptr, &good, nullptr, nullptr, 5, &out.Raw, nullptr)},
      {"no output buffer", vorn_encode_buffer(nullptr, &good, nullptr, "a", 1, nullptr, nullptr)},
      {"inconsistent buffer", vorn_encode_buffer(nullptr, &good, nullptr, "a", 1, &broken, nullptr)},
      {"null model out", vorn_model_from_bytes("x", 1, nullptr)},
      {"null model bytes", [] { vorn_model* m; return vorn_model_from_bytes(nullptr, 3, &m); }()},
      {"null coder out", vorn_coder_create(nullptr)},
      {"member name empty", [&] { vorn_member_header m = Member("", good); return vorn_write_member(nullptr, &m, nullptr, &reader, &writer, nullptr, nullptr); }()},
      {"member name with a slash", [&] { vorn_member_header m = Member("a/b", good); return vorn_write_member(nullptr, &m, nullptr, &reader, &writer, nullptr, nullptr); }()},
      {"member name ..", [&] { vorn_member_header m = Member("..", good); return vorn_write_member(nullptr, &m, nullptr, &reader, &writer, nullptr, nullptr); }()},
      {"member name too long", [&] { vorn_member_header m = Member("a", good); m.name_size = 260; return vorn_write_member(nullptr, &m, nullptr, &reader, &writer, nullptr, nullptr); }()},
      {"member settings", [&] { vorn_member_header m = Member("a", good); m.settings.order = 0; return vorn_write_member(nullptr, &m, nullptr, &reader, &writer, nullptr, nullptr); }()},
      {"no member", vorn_write_member(nullptr, nullptr, nullptr, &reader, &writer, nullptr, nullptr)},
      {"no archive reader out", vorn_archive_reader_create(&reader, nullptr, nullptr)},
      {"no archive source", [] { vorn_archive_reader* r; return vorn_archive_reader_create(nullptr, nullptr, &r); }()},
      {"next without a reader", [] { vorn_member_header h; int f; return vorn_archive_next_member(nullptr, &h, &f); }()},
      {"decode before a header", [&] {
         // Creating the walker must succeed without reading anything: `source` is shared by the
         // whole table and is expected to be untouched at the end.
         vorn_archive_reader* r = nullptr;
         (void)vorn_archive_reader_create(&reader, nullptr, &r);
         const vorn_status status = vorn_archive_decode_member(r, nullptr, nullptr, nullptr);
         vorn_archive_reader_free(r);
         return status;
       }()},
      {"dos words with no date", [] { int64_t t; return vorn_dos_to_unix_time(0, 0, &t); }()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, VORN_BAD_ARGUMENT) << c.Name;
  EXPECT_TRUE(sink.Data.empty());
  // Source, sink and output buffer served all the cases above, so these three checks hold for
  // every one of them: nothing was written, read or stored on the way to a refusal.
  EXPECT_EQ(source.Next, 0u);
  EXPECT_EQ(out.Raw.size, 0u);
}

TEST(LibraryArguments, SettingsClampAsTheSwitchesDo) {
  // Between them the two calls push each setting past both of its ends: order 40 to 16 and 1 to 2,
  // memory 0 to 1 and 1000 to 256, method -1 to 0 and 7 to 2.
  const vorn_settings clamped = vorn_clamp_settings(vorn_settings{40, 0, -1});
  EXPECT_EQ(clamped.order, 16);
  EXPECT_EQ(clamped.memory_mb, 1);
  EXPECT_EQ(clamped.method, 0);
  const vorn_settings high = vorn_clamp_settings(vorn_settings{1, 1000, 7});
  EXPECT_EQ(high.order, 2);
  EXPECT_EQ(high.memory_mb, 256);
  EXPECT_EQ(high.method, 2);
  const vorn_settings defaults = vorn_default_settings();
  EXPECT_EQ(defaults.order, 4);
  EXPECT_EQ(defaults.memory_mb, 10);
  EXPECT_EQ(defaults.method, 0);
}

TEST(LibraryArguments, StatusesVersionNamesAndTimes) {
  // Relies on the statuses being consecutive with VORN_OUTPUT_FULL as the last. One added behind
  // it would need the loop's end moved, or its missing text would go unnoticed.
  for (int status = VORN_OK; status <= VORN_OUTPUT_FULL; ++status) {
    EXPECT_STRNE(vorn_status_string(static_cast<vorn_status>(status)), "unknown status") << status;
  }
  EXPECT_STREQ(vorn_status_string(VORN_OUTPUT_FULL), "the output limit was reached");
  EXPECT_STREQ(vorn_status_string(static_cast<vorn_status>(99)), "unknown status");
  EXPECT_STREQ(vorn_version_string(), VORN_VERSION_STRING);
  // Two decimal digits each for minor and patch: a version 1.2.3 would give 10203. Numbers compare
  // in version order as long as both stay below 100.
  EXPECT_EQ(VORN_VERSION_NUMBER, VORN_VERSION_MAJOR * 10000 + VORN_VERSION_MINOR * 100 + VORN_VERSION_PATCH);

  // The size excludes the literal's closing zero, which would otherwise count as part of the name.
  EXPECT_TRUE(vorn_is_plain_name(reinterpret_cast<const uint8_t*>("a.txt"), 5));
  EXPECT_FALSE(vorn_is_plain_name(reinterpret_cast<const uint8_t*>("."), 1));
  EXPECT_FALSE(vorn_is_plain_name(nullptr, 0));

  uint16_t time = 0, date = 0;
  vorn_unix_to_dos_time(1700000000, &time, &date);  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(date, ((2023 - 1980) << 9) | (11 << 5) | 14);
  // DOS time keeps seconds in steps of two, so 20 is stored as 10. The chosen moment has an even
  // second, which is why converting back gives the same value exactly; an odd one could not
  // survive the trip.
  EXPECT_EQ(time, (22 << 11) | (13 << 5) | 10);
  int64_t seconds = 0;
  ASSERT_EQ(vorn_dos_to_unix_time(time, date, &seconds), VORN_OK);
  EXPECT_EQ(seconds, 1700000000);
}

}  // namespace
