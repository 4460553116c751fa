// The threads that code a frame's blocks. Each worker keeps one coder, so a
// model block is set up once per worker and serves every block after it,
// frame after frame. With one thread there are no workers: a job runs on
// the calling thread at once, with the caller's coder or one of the pool's.
//
// Blocks of one frame can differ threefold in their cost (documentation
// against manual pages), and a frame of a few waves of blocks ends when its
// dearest last block does. So a worker starts the dearest job queued, as
// far as its owner could tell the cost, and a frame's cheap blocks fill the
// gaps at its end instead of leaving workers idle behind one long block.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vorn/vorn.h"

namespace vorn {

// How the owner of jobs takes its oldest one: only when done, waiting for
// it, or waiting with it started before all others (BlockPool::WaitFirst),
// when the owner has more work to hand out as soon as it is done.
enum class Waiting { No, Yes, First };

class BlockPool {
 public:
  // One job: Work runs, on some worker with that worker's coder, until it
  // returns true. A job that returns false has done a first part and set
  // Cost for the rest, and is queued again by that cost.
  struct Job {
    std::function<bool(vorn_coder*)> Work;
    // What the job is expected to cost, in any unit its owner keeps the same
    // for all its jobs; dearer jobs start first, equal ones in the order
    // they came. Set before Submit, or by Work for the rest of a job.
    uint64_t Cost = 0;
    // Guarded by the pool's lock: finished; waited for with WaitFirst; when
    // it was submitted.
    bool Done = false, Urgent = false;
    uint64_t Order = 0;
  };
  // The cost of a job's first part when that part is what tells the cost of
  // the rest: it runs before every job whose cost is known.
  static constexpr uint64_t FirstPart = UINT64_MAX - 1;

  // `threads` 0 means one per core. Throws std::bad_alloc (or
  // std::system_error when no thread can be started).
  BlockPool(int threads, vorn_coder* callerCoder);
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  int Threads() const { return ThreadCount; }
  // How many jobs over blocks of `blockBytes` a user of the pool keeps in
  // flight: enough that no worker waits while the caller emits one block,
  // and that a dear block at the front, which the caller must wait for
  // before it takes more, leaves the others something to start; few enough
  // to bound memory. Two per worker, or for blocks under 8 MiB as many as
  // hold 16 MiB of content per worker, up to eight: with smaller blocks two
  // each ran dry behind the front block.
  size_t JobsInFlight(uint64_t blockBytes) const;
  static constexpr uint64_t InFlightBytesPerWorker = uint64_t{16} << 20;
  // With a coder given by the caller, one thread uses it.
  void SetCallerCoder(vorn_coder* coder) { CallerCoder = coder; }

  void Submit(const std::shared_ptr<Job>& job);
  bool IsDone(const Job& job);
  void Wait(const Job& job);
  // Waits for `job`, which starts (or goes on) before every other: its
  // owner can take no more work until it is done, and a cheap job left
  // behind the dear ones would hold up all that follow it.
  void WaitFirst(Job& job);
  // Whether `job` is done, once waited for as `wait` says.
  bool Await(Job& job, Waiting wait);

 private:
  void RunWorker();
  vorn_coder* InlineCoder();
  // The queued job to start next: the dearest, and of those the oldest.
  std::shared_ptr<Job> TakeNext();

  int ThreadCount;
  vorn_coder* CallerCoder;
  vorn_coder* OwnCoder = nullptr;
  std::mutex Lock;
  std::condition_variable Queued, Finished;
  std::vector<std::shared_ptr<Job>> Queue;
  uint64_t Submitted = 0;
  bool Stopping = false;
  std::vector<std::thread> Workers;
};

// A block's cost for the pool's order, either way: a unit per byte of
// content and 40 per byte of its stream. What a coding spends its time on
// is the escapes to lower orders, which the stream's length follows: over
// the 16 blocks of 256 MiB of manual pages and documentation, times went
// with stream lengths at a correlation of 0.9, at 40 to 60 times the cost
// per byte of content.
constexpr uint64_t BlockCost(uint64_t content, uint64_t stream) { return content + 40 * stream; }

// 0 becomes the number of cores.
int ThreadsToUse(int threads);

}  // namespace vorn
