// The threaded encoder's workers: a fixed set of threads that run one job on
// every worker at a time, and the count of processors this process may use.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelp::lh1 {

// The processors this process may run on (its affinity mask), at least 1;
// the machine's count when the mask cannot be read.
unsigned UsableCpus();

// Workers for an encoder: `requested` when not 0, else one less than the
// usable processors, at most `cap`; 0 when there is only one processor.
unsigned EncoderWorkers(unsigned requested, unsigned usable, unsigned cap);

class WorkerPool {
 public:
  ~WorkerPool() { Stop(); }

  // Starts n threads; false (and none running) when that fails.
  bool Start(unsigned n);
  unsigned Size() const { return static_cast<unsigned>(threads_.size()); }

  // Calls job(i) on worker i, for every worker; returns at once.
  void Run(std::function<void(unsigned)> job);
  // Waits until every worker has finished the job.
  void Wait();

 private:
  void Stop();
  void Loop(unsigned i);

  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::function<void(unsigned)> job_;
  uint64_t generation_ = 0;
  unsigned pending_ = 0;
  bool stop_ = false;
};

}  // namespace kelp::lh1
