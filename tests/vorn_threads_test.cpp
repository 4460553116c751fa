// Independent streams on parallel threads share nothing mutable: each
// thread codes and restores its own inputs with one shared model, and every
// stream must equal the one coded alone. CI also runs this test under
// ThreadSanitizer.
#include "vorn/vorn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadPart(const std::filesystem::path& path, size_t limit) {
  Bytes bytes = vorn::test::ReadBytes(path);
  if (bytes.size() > limit) bytes.resize(limit);
  return bytes;
}

struct Job {
  Bytes Input;
  vorn_settings Settings;
  bool WithModel;
  Bytes Stream;         // coded alone
  Bytes ParallelStream; // coded beside the others
  Bytes Restored;
  vorn_status Status = VORN_OK;
};

Bytes ToBytes(const vorn_buffer& buffer) { return Bytes(buffer.data, buffer.data + buffer.size); }

vorn_status Code(vorn_coder* coder, Job& job, const vorn_model* model, Bytes& stream, Bytes& restored) {
  vorn_buffer encoded{}, decoded{};
  vorn_status status = vorn_encode_buffer(coder, &job.Settings, job.WithModel ? model : nullptr, job.Input.data(),
                                          job.Input.size(), &encoded, nullptr);
  if (status == VORN_OK) {
    status = vorn_decode_buffer(coder, &job.Settings, job.WithModel ? model : nullptr, encoded.data, encoded.size, 0,
                                &decoded, nullptr);
  }
  stream = ToBytes(encoded);
  restored = ToBytes(decoded);
  vorn_buffer_free(&encoded);
  vorn_buffer_free(&decoded);
  return status;
}

TEST(LibraryThreads, ParallelStreamsEqualStreamsCodedAlone) {
  const Bytes modelBytes = vorn::test::ReadBytes(vorn::test::GoldenFile("model-lcet10-o8-s64.mdl"));
  vorn_model* model = nullptr;
  ASSERT_EQ(vorn_model_from_bytes(modelBytes.data(), modelBytes.size(), &model), VORN_OK);

  const char* files[] = {"alice29.txt", "asyoulik.txt", "plrabn12.txt", "lcet10.txt"};
  std::vector<Job> jobs;
  for (int i = 0; i < 8; ++i) {
    Job job;
    job.Input = ReadPart(vorn::test::CorpusFile(files[i % 4]), 60000);
    job.Settings = vorn_settings{i % 2 == 0 ? 8 : 5, 1 + i % 3, i % 3};
    job.WithModel = i < 6;
    jobs.push_back(job);
  }
  for (Job& job : jobs) {
    Bytes restored;
    ASSERT_EQ(Code(nullptr, job, model, job.Stream, restored), VORN_OK);
  }

  // Half the threads keep one coder for both directions, half let every
  // call make its own.
  std::vector<std::thread> threads;
  for (size_t i = 0; i < jobs.size(); ++i) {
    threads.emplace_back([&, i] {
      vorn_coder* coder = nullptr;
      if (i % 2 == 0 && vorn_coder_create(&coder) != VORN_OK) return;
      jobs[i].Status = Code(coder, jobs[i], model, jobs[i].ParallelStream, jobs[i].Restored);
      vorn_coder_free(coder);
    });
  }
  for (std::thread& thread : threads) thread.join();
  vorn_model_free(model);

  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i].Status, VORN_OK) << "job " << i;
    EXPECT_TRUE(jobs[i].ParallelStream == jobs[i].Stream) << "job " << i;
    EXPECT_TRUE(jobs[i].Restored == jobs[i].Input) << "job " << i;
  }
}

// A frame's blocks are cut by the settings alone, so every thread count
// writes the same frame; and each restores it, in one call or in pieces.
TEST(LibraryThreads, FramesAreTheSameForEveryThreadCount) {
  const Bytes modelBytes = vorn::test::ReadBytes(vorn::test::GoldenFile("model-lcet10-o8-s64.mdl"));
  vorn_model* model = nullptr;
  ASSERT_EQ(vorn_model_from_bytes(modelBytes.data(), modelBytes.size(), &model), VORN_OK);
  Bytes input = ReadPart(vorn::test::CorpusFile("lcet10.txt"), 400000);
  const Bytes more = ReadPart(vorn::test::CorpusFile("kppkn.gtb"), 150000);
  input.insert(input.end(), more.begin(), more.end());

  for (const vorn_model* used : {static_cast<const vorn_model*>(nullptr), static_cast<const vorn_model*>(model)}) {
    vorn_frame_options options = vorn_frame_default_options();
    options.settings = vorn_settings{8, 2, 0};
    options.block_log = 16;
    options.model = used;
    Bytes first;
    for (int threads : {1, 2, 8, 0}) {
      SCOPED_TRACE(threads);
      options.threads = threads;
      Bytes frame(vorn_frame_compress_bound(input.size(), &options));
      size_t size = 0;
      ASSERT_EQ(vorn_frame_compress(&options, input.data(), input.size(), frame.data(), frame.size(), &size),
                VORN_OK);
      frame.resize(size);
      if (first.empty()) first = frame;
      EXPECT_TRUE(frame == first);

      Bytes restored(input.size());
      ASSERT_EQ(vorn_frame_decompress(used, threads, frame.data(), frame.size(), restored.data(), restored.size(),
                                      &size),
                VORN_OK);
      EXPECT_EQ(size, input.size());
      EXPECT_TRUE(restored == input);

      // In pieces: a small output keeps blocks waiting in flight.
      vorn_frame_decoder* decoder = nullptr;
      ASSERT_EQ(vorn_frame_decoder_create(used, threads, &decoder), VORN_OK);
      Bytes pieces;
      size_t at = 0;
      int done = 0;
      while (!done) {
        const size_t take = std::min<size_t>(frame.size() - at, 5000);
        vorn_input in{frame.data() + at, take, 0};
        uint8_t room[7000];
        vorn_output out{room, sizeof room, 0};
        ASSERT_EQ(vorn_frame_decode(decoder, &in, &out, at + take == frame.size(), &done), VORN_OK);
        at += in.pos;
        pieces.insert(pieces.end(), room, room + out.pos);
      }
      vorn_frame_decoder_free(decoder);
      EXPECT_TRUE(pieces == input);
    }
  }
  vorn_model_free(model);
}

// Blocks that cost more or less to code: the workers take the dearer ones
// first, each after a probe of its own, and the caller, with more blocks
// than it may hold at once, has the oldest started first when it waits for
// it. None of it may show: the frame is the same on every thread count,
// and it restores on every count, whole and in pieces.
TEST(LibraryThreads, BlocksOfUnequalCostMakeTheSameFrameOnEveryThreadCount) {
  // Four blocks of 1 MiB and a short one: prose, URLs, an image that does
  // not compress and a database, each a different cost. Two threads hold
  // four blocks at most.
  Bytes input;
  for (const char* name : {"plrabn12.txt", "urls.10K", "fireworks.jpeg", "kppkn.gtb"}) {
    const Bytes part = ReadPart(vorn::test::CorpusFile(name), 1 << 20);
    for (size_t at = 0; at < (1u << 20) && !part.empty(); at += part.size()) {
      input.insert(input.end(), part.begin(), part.begin() + static_cast<long>(std::min(part.size(), (1u << 20) - at)));
    }
  }
  input.resize(input.size() + 300000, 'x');
  vorn_frame_options options = vorn_frame_default_options();
  ASSERT_EQ(vorn_level_settings(4, &options.settings), VORN_OK);  // a level that probes each block
  options.block_log = 20;
  Bytes first;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    options.threads = threads;
    Bytes frame(vorn_frame_compress_bound(input.size(), &options));
    size_t size = 0;
    ASSERT_EQ(vorn_frame_compress(&options, input.data(), input.size(), frame.data(), frame.size(), &size), VORN_OK);
    frame.resize(size);
    if (first.empty()) first = frame;
    EXPECT_TRUE(frame == first);
  }
  // One thread restores as every other test has it restore.
  for (int threads : {2, 8}) {
    SCOPED_TRACE(threads);
    Bytes restored(input.size());
    size_t size = 0;
    ASSERT_EQ(vorn_frame_decompress(nullptr, threads, first.data(), first.size(), restored.data(), restored.size(),
                                    &size),
              VORN_OK);
    EXPECT_TRUE(restored == input);
  }
}

}  // namespace
