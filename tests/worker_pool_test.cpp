#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

#include "run/worker_pool.h"

namespace coordgame {
namespace {

// An exception on a worker would end the process from its thread; the pool
// stops the others and throws it on the calling thread, after taking every
// result made before it, so that the caller can say so in one line.
TEST(WorkerPoolTest, AWorkersExceptionReachesTheCallerAfterTheOthersEnd) {
  std::atomic<bool> cancel = false;
  std::int64_t next = 0;
  std::vector<std::int64_t> taken;
  std::atomic<int> working = 0;
  const auto run = [&] {
    RunOnWorkers(
        3, [&] { return next < 100 ? next++ : -1; },
        [&](int, std::int64_t item) -> std::function<void()> {
          ++working;
          if (item == 5) {
            --working;
            throw std::bad_alloc();
          }
          --working;
          return [&taken, item] { taken.push_back(item); };
        },
        [](bool) {}, cancel, 1);
  };
  EXPECT_THROW(run(), std::bad_alloc);
  EXPECT_TRUE(cancel);
  EXPECT_EQ(working, 0) << "a worker still ran after the pool returned";
  EXPECT_LT(taken.size(), 100u);
  for (const std::int64_t item : taken) EXPECT_NE(item, 5);
}

}  // namespace
}  // namespace coordgame
