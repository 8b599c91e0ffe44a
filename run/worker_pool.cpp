#include "run/worker_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace coordgame {

void RunOnWorkers(int threads, const std::function<std::int64_t()>& next,
                  const std::function<std::function<void()>(int slot, std::int64_t item)>& work,
                  const std::function<void(bool done)>& tick, std::atomic<bool>& cancel,
                  int tickMilliseconds) {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> finished;  // guarded by mutex
  int workersLeft = threads;                    // guarded by mutex

  const auto worker = [&](int slot) {
    while (!cancel) {
      std::int64_t item;
      {
        std::lock_guard lock(mutex);
        item = next();
      }
      if (item < 0) break;
      std::function<void()> take = work(slot, item);
      if (!take) {
        if (cancel) break;
        continue;
      }
      std::lock_guard lock(mutex);
      finished.push_back(std::move(take));
      changed.notify_one();
    }
    std::lock_guard lock(mutex);
    --workersLeft;
    changed.notify_one();
  };
  std::vector<std::thread> workers;
  for (int slot = 0; slot < threads; ++slot) workers.emplace_back(worker, slot);

  for (bool done = threads == 0; !done;) {
    std::deque<std::function<void()>> batch;
    {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::milliseconds(tickMilliseconds),
                       [&] { return !finished.empty() || workersLeft == 0; });
      batch.swap(finished);
      done = workersLeft == 0 && finished.empty();
    }
    for (const std::function<void()>& take : batch) take();
    tick(done);
  }
  for (std::thread& thread : workers) thread.join();
}

}  // namespace coordgame
