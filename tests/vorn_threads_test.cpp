// Independent streams on parallel threads share nothing mutable: each
// thread codes and restores its own inputs with one shared model, and every
// stream must equal the one coded alone. CI also runs this test under
// ThreadSanitizer.
#include "vorn/vorn.h"

#include <gtest/gtest.h>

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

}  // namespace
