// The threaded encoder's worker threads and processor count.
#include "engine/codec_pool.h"

#include <sched.h>

#include <algorithm>

namespace kelp::lh1 {

unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned EncoderWorkers(unsigned requested, unsigned usable, unsigned cap) {
  if (requested != 0) return requested;
  if (usable < 2) return 0;
  // The calling thread works too, so one processor is left to it: 4 usable gives 3 workers.
  return std::min(usable - 1, cap);
}

bool WorkerPool::Start(unsigned n) {
  try {
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this, i] { Loop(i); });
  } catch (...) {
    // Joins the threads already started; destroying a joinable std::thread would terminate the
    // process.
    Stop();
    return false;
  }
  return true;
}

// Call Wait between two runs: workers read job_ without the lock, and pending_ is overwritten
// here.
void WorkerPool::Run(std::function<void(unsigned)> job) {
  std::lock_guard<std::mutex> lock(mu_);
  job_ = std::move(job);
  pending_ = Size();
  ++generation_;
  wake_.notify_all();
}

void WorkerPool::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  done_.wait(lock, [this] { return pending_ == 0; });
}

void WorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock so that a worker about to sleep cannot miss it.
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void WorkerPool::Loop(unsigned i) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      // Comparing generations lets a worker that was not yet waiting at the notify still take the
      // job, once.
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    job_(i);
    std::lock_guard<std::mutex> lock(mu_);
    if (--pending_ == 0) done_.notify_all();
  }
}

}  // namespace kelp::lh1
