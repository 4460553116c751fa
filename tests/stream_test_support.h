// Helpers of the stream tests: corpus and generated inputs, and encoding
// and decoding whole inputs in memory with the decoder checked to take in
// exactly the encoder's bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "model/stream_coder.h"
#include "tests/test_files.h"

namespace vorn::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Counter {
  int Calls = 0;
  uint64_t LastPlain = 0, LastArchive = 0;
  static void Report(void* context, uint64_t plain, uint64_t archive, uint32_t) {
    auto* self = static_cast<Counter*>(context);
    ++self->Calls;
    self->LastPlain = plain;
    self->LastArchive = archive;
  }
  ProgressSink Sink() { return ProgressSink{&Counter::Report, this}; }
};

inline Bytes Encode(Model& model, const Bytes& input, int order, int megabytes, int method, Counter* counter = nullptr,
                    const PretrainedModel* pretrained = nullptr) {
  EXPECT_TRUE(model.Memory.ReserveBlock(megabytes));
  Bytes stream;
  ByteReader source{std::span<const uint8_t>(input)};
  {
    ByteWriter archive(stream);
    Counter none;
    EXPECT_EQ(EncodeStream(model, archive, source, order, method, pretrained, (counter ? counter : &none)->Sink()),
              Status::Ok);
    EXPECT_TRUE(archive.Flush());
  }
  return stream;
}

// Decodes and checks that exactly the stream's bytes were taken in.
inline Bytes Decode(Model& model, const Bytes& stream, int order, int megabytes, int method, Counter* counter = nullptr,
                    const PretrainedModel* pretrained = nullptr) {
  EXPECT_TRUE(model.Memory.ReserveBlock(megabytes));
  Bytes output;
  ByteReader archive{std::span<const uint8_t>(stream)};
  {
    ByteWriter out(output);
    Counter none;
    EXPECT_EQ(DecodeStream(model, out, archive, order, method, pretrained, (counter ? counter : &none)->Sink()),
              Status::Ok);
    EXPECT_TRUE(out.Flush());
  }
  EXPECT_FALSE(archive.WentPastEnd());
  EXPECT_EQ(archive.Position(), stream.size());
  return output;
}

// The model file of an empty training text: depth 0, the root alone, with
// escape value 64, a first drop of 63 and every later symbol at 1.
inline Bytes EmptyTextModel() {
  Bytes file = {0x00, 0xFF, 0x40, 0x00, 0x3F, 0x01};
  for (int symbol = 2; symbol < 256; ++symbol) {
    file.push_back(0x00);
    file.push_back(static_cast<uint8_t>(symbol));
  }
  return file;
}

// What each coder says when started on a short stream in the given block:
// the encoder on two bytes, the decoder on the empty input's stream.
inline std::pair<Status, Status> StartBothCoders(Model& model, int order, int megabytes,
                                                 const PretrainedModel* pretrained) {
  EXPECT_TRUE(model.Memory.ReserveBlock(megabytes));
  Bytes input = {'a', 'b'}, stream;
  ByteReader source{std::span<const uint8_t>(input)};
  ByteWriter archive(stream);
  const Status encoded = EncodeStream(model, archive, source, order, 0, pretrained, {});
  Bytes empty = {0xFF, 0x00, 0xFF, 0x00, 0x00}, output;
  ByteReader in{std::span<const uint8_t>(empty)};
  ByteWriter out(output);
  return {encoded, DecodeStream(model, out, in, order, 0, pretrained, {})};
}

// The named input: a corpus file, their concatenation, or a generated one.
inline const Bytes& Input(const std::string& name) {
  static std::map<std::string, Bytes> inputs;
  auto found = inputs.find(name);
  if (found != inputs.end()) return found->second;
  Bytes bytes;
  std::mt19937 random(12345);
  if (name == "empty") {
  } else if (name == "one-byte") {
    bytes = {'x'};
  } else if (name == "all-byte-values") {
    for (int round = 0; round < 3; ++round)
      for (int c = 0; c < 256; ++c) bytes.push_back(static_cast<uint8_t>(round == 1 ? 255 - c : c));
  } else if (name == "long-run") {
    bytes.assign(300000, 'a');
  } else if (name == "random") {
    for (int i = 0; i < 400000; ++i) bytes.push_back(static_cast<uint8_t>(random()));
  } else if (name == "repeated-text") {
    Bytes alice = ReadBytes(CorpusFile("alice29.txt"));
    for (int i = 0; i < 150; ++i) bytes.insert(bytes.end(), alice.begin() + 5000, alice.begin() + 8000);
  } else if (name == "concatenation") {
    for (const std::string& file : CorpusFiles()) {
      Bytes part = ReadBytes(CorpusFile(file));
      bytes.insert(bytes.end(), part.begin(), part.end());
    }
  } else {
    bytes = ReadBytes(CorpusFile(name));
  }
  return inputs[name] = std::move(bytes);
}

}  // namespace vorn::test
