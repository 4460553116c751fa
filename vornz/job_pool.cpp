// The job threads of vornz.
#include "vornz/job_pool.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/file_output.h"
#include "vornz/job.h"

namespace vorn {

int ThreadCount(const VornzOptions& options, bool usesStdin, bool writesStdout, size_t jobs) {
  int threads = options.Threads == 0 ? UsableProcessorCount() : options.Threads;
  if (writesStdout || usesStdin) threads = 1;
  return std::max(1, std::min<int>(threads, static_cast<int>(jobs)));
}

void RunJobs(RunState& run, const std::vector<Input>& inputs, int threads) {
  std::atomic<size_t> nextJob{0};
  auto work = [&] {
    vorn_coder* coder = nullptr;
    if (vorn_coder_create(&coder) != VORN_OK) coder = nullptr;
    for (size_t index = nextJob++; index < inputs.size(); index = nextJob++) {
      Job(run, index, inputs[index], coder).Execute();
    }
    vorn_coder_free(coder);
  };
  std::vector<std::thread> workers;
  for (int worker = 1; worker < threads; ++worker) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
}

}  // namespace vorn
