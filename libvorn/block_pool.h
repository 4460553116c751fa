// The threads that code a frame's blocks. Each worker keeps one coder, so a
// model block is set up once per worker and serves every block after it,
// frame after frame. With one thread there are no workers: a job runs on
// the calling thread at once, with the caller's coder or one of the pool's.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vorn/vorn.h"

namespace vorn {

class BlockPool {
 public:
  // One job: Work runs once, on some worker, with that worker's coder.
  struct Job {
    std::function<void(vorn_coder*)> Work;
    bool Done = false;  // guarded by the pool's lock
  };

  // `threads` 0 means one per core. Throws std::bad_alloc (or
  // std::system_error when no thread can be started).
  BlockPool(int threads, vorn_coder* callerCoder);
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  int Threads() const { return ThreadCount; }
  // How many jobs a user of the pool keeps in flight: enough that no worker
  // waits while the caller emits one block, few enough to bound memory.
  size_t JobsInFlight() const { return Workers.empty() ? 1 : 2 * Workers.size(); }
  // With a coder given by the caller, one thread uses it.
  void SetCallerCoder(vorn_coder* coder) { CallerCoder = coder; }

  void Submit(const std::shared_ptr<Job>& job);
  bool IsDone(const Job& job);
  void Wait(const Job& job);

 private:
  void RunWorker();
  vorn_coder* InlineCoder();

  int ThreadCount;
  vorn_coder* CallerCoder;
  vorn_coder* OwnCoder = nullptr;
  std::mutex Lock;
  std::condition_variable Queued, Finished;
  std::deque<std::shared_ptr<Job>> Queue;
  bool Stopping = false;
  std::vector<std::thread> Workers;
};

// 0 becomes the number of cores.
int ThreadsToUse(int threads);

}  // namespace vorn
