#include "libvorn/block_pool.h"

#include <algorithm>

namespace vorn {

int ThreadsToUse(int threads) {
  if (threads > 0) return threads;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

BlockPool::BlockPool(int threads, vorn_coder* callerCoder)
    : ThreadCount(ThreadsToUse(threads)), CallerCoder(callerCoder) {
  if (ThreadCount == 1) return;
  try {
    Workers.reserve(static_cast<size_t>(ThreadCount));
    for (int i = 0; i < ThreadCount; ++i) Workers.emplace_back([this] { RunWorker(); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> hold(Lock);
      Stopping = true;
    }
    Queued.notify_all();
    for (std::thread& worker : Workers) worker.join();
    throw;
  }
}

BlockPool::~BlockPool() {
  {
    std::lock_guard<std::mutex> hold(Lock);
    Stopping = true;
  }
  Queued.notify_all();
  for (std::thread& worker : Workers) worker.join();
  vorn_coder_free(OwnCoder);
}

vorn_coder* BlockPool::InlineCoder() {
  if (CallerCoder != nullptr) return CallerCoder;
  // A coder that cannot be had leaves the job to make its own, which then
  // reports the lack of memory itself.
  if (OwnCoder == nullptr && vorn_coder_create(&OwnCoder) != VORN_OK) OwnCoder = nullptr;
  return OwnCoder;
}

size_t BlockPool::JobsInFlight(uint64_t blockBytes) const {
  if (Workers.empty()) return 1;
  // At most eight each: the queue is scanned whole for the dearest job.
  const uint64_t perWorker = std::clamp<uint64_t>(InFlightBytesPerWorker / std::max<uint64_t>(blockBytes, 1), 2, 8);
  return static_cast<size_t>(perWorker) * Workers.size();
}

void BlockPool::Submit(const std::shared_ptr<Job>& job) {
  if (Workers.empty()) {
    vorn_coder* coder = InlineCoder();
    while (!job->Work(coder)) {
    }
    job->Done = true;
    return;
  }
  {
    std::lock_guard<std::mutex> hold(Lock);
    job->Order = Submitted++;
    Queue.push_back(job);
  }
  Queued.notify_one();
}

std::shared_ptr<BlockPool::Job> BlockPool::TakeNext() {
  // The queue holds at most a few jobs per worker: a scan is cheap beside
  // a block's coding. An urgent job is above every cost.
  const auto key = [](const Job& job) { return job.Urgent ? UINT64_MAX : job.Cost; };
  auto next = Queue.begin();
  for (auto it = Queue.begin(); it != Queue.end(); ++it) {
    if (key(**it) > key(**next) || (key(**it) == key(**next) && (*it)->Order < (*next)->Order)) next = it;
  }
  std::shared_ptr<Job> job = std::move(*next);
  Queue.erase(next);
  return job;
}

bool BlockPool::IsDone(const Job& job) {
  if (Workers.empty()) return job.Done;
  std::lock_guard<std::mutex> hold(Lock);
  return job.Done;
}

void BlockPool::Wait(const Job& job) {
  if (Workers.empty()) return;
  std::unique_lock<std::mutex> hold(Lock);
  Finished.wait(hold, [&] { return job.Done; });
}

void BlockPool::WaitFirst(Job& job) {
  if (Workers.empty()) return;
  std::unique_lock<std::mutex> hold(Lock);
  job.Urgent = true;
  Finished.wait(hold, [&] { return job.Done; });
}

bool BlockPool::Await(Job& job, Waiting wait) {
  if (wait == Waiting::First) {
    WaitFirst(job);
  } else if (wait == Waiting::Yes) {
    Wait(job);
  } else if (!IsDone(job)) {
    return false;
  }
  return true;
}

void BlockPool::RunWorker() {
  vorn_coder* coder = nullptr;
  if (vorn_coder_create(&coder) != VORN_OK) coder = nullptr;
  std::unique_lock<std::mutex> hold(Lock);
  for (;;) {
    Queued.wait(hold, [&] { return Stopping || !Queue.empty(); });
    // Jobs still queued at the end are dropped: their owner is gone.
    if (Stopping) break;
    std::shared_ptr<Job> job = TakeNext();
    hold.unlock();
    const bool finished = job->Work(coder);
    hold.lock();
    if (!finished) {
      // The rest keeps the job's place among equal costs.
      Queue.push_back(std::move(job));
      continue;
    }
    job->Done = true;
    Finished.notify_all();
  }
  hold.unlock();
  vorn_coder_free(coder);
}

}  // namespace vorn
