#include "run/worker_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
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
  std::exception_ptr failure;                   // guarded by mutex; the first only

  // An exception leaving a thread's function would end the process
  // (std::terminate): it is kept for the calling thread instead, and the
  // other workers are stopped.
  const auto fail = [&] {
    std::lock_guard lock(mutex);
    if (!failure) failure = std::current_exception();
    cancel = true;
  };
  const auto worker = [&](int slot) {
    try {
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
    } catch (...) {
      fail();
    }
    std::lock_guard lock(mutex);
    --workersLeft;
    changed.notify_one();
  };
  std::vector<std::thread> workers;
  try {
    workers.reserve(static_cast<std::size_t>(threads));
    try {
      for (int slot = 0; slot < threads; ++slot) workers.emplace_back(worker, slot);
    } catch (const std::system_error&) {
      // No thread for the rest (address space, a process limit): the threads
      // that started do the work; with none, the caller hears why.
      if (workers.empty()) throw;
      std::lock_guard lock(mutex);
      workersLeft -= threads - static_cast<int>(workers.size());
    }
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
  } catch (...) {
    // No thread for the rest (memory, a process limit), or a failure on this
    // thread: the workers started end before it goes on.
    cancel = true;
    for (std::thread& thread : workers) thread.join();
    throw;
  }
  for (std::thread& thread : workers) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace coordgame
