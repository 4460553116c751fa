// The job threads of vornz.
#include "vornz/job_pool.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/file_output.h"
#include "vornz/job.h"

namespace vorn {

ThreadShare ShareThreads(const VornzOptions& options, bool usesStdin, bool writesStdout, size_t jobs) {
  const int threads = std::max(1, options.Threads == 0 ? UsableProcessorCount() : options.Threads);
  ThreadShare share;
  share.FileThreads = writesStdout || usesStdin ? 1 : std::max(1, std::min<int>(threads, static_cast<int>(jobs)));
  // Archives of the Vorn program are one stream per file, and only files
  // at once make use of threads for them.
  share.BlockThreads = options.Format == VornzFormat::Archive && options.Mode == VornzMode::Compress
                           ? 1
                           : std::max(1, threads / share.FileThreads);
  return share;
}

WorkerTools::~WorkerTools() {
  vorn_frame_encoder_free(Encoder);
  vorn_frame_decoder_free(Decoder);
  vorn_coder_free(Coder);
}

void WorkerTools::HaveBuffers(size_t piece, size_t room) {
  if (Piece.size() < piece) Piece.resize(piece);
  if (Room.size() < room) Room.resize(room);
}

void RunJobs(RunState& run, const std::vector<Input>& inputs, ThreadShare share) {
  std::atomic<size_t> nextJob{0};
  auto work = [&] {
    // Kept from one file to the next: the models' memory and the coding
    // threads are set up once per worker, not once per file.
    WorkerTools tools;
    tools.BlockThreads = share.BlockThreads;
    if (vorn_coder_create(&tools.Coder) != VORN_OK) tools.Coder = nullptr;
    for (size_t index = nextJob++; index < inputs.size(); index = nextJob++) {
      Job(run, index, inputs[index], tools).Execute();
    }
  };
  std::vector<std::thread> workers;
  for (int worker = 1; worker < share.FileThreads; ++worker) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
}

}  // namespace vorn
