#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace coordgame {

// Runs a sweep's runs on worker threads and hands each finished one back to
// the calling thread, which alone writes files and reports: the workers
// compute, the caller takes results in the order they finish.
//
// - next() hands out the next item (under the pool's lock); -1 when none is left.
// - work(slot, item) runs on worker `slot` (0 ... threads - 1) and returns
//   what the calling thread is to do with the result (may be empty). A
//   worker that returns an empty function after `cancel` was set stops.
// - tick(done) runs on the calling thread after each batch of finished items and
//   at least every `tickMilliseconds` meanwhile: progress, looking for a stop
//   (it may set `cancel`, after which no worker takes a new item); `done`
//   on the last call, once every worker has ended.
// Threads that cannot be started (std::system_error: address space, a
// process limit) leave the work to those that did, on slots 0 ... started -
// 1; when none starts, that error is thrown before any item is taken.
// Returns once every worker has ended and every result has been taken. An
// exception thrown by next() or work() on a worker (std::bad_alloc, say)
// sets `cancel` and is thrown again here, after the other workers have
// ended and every result made before it has been taken; the process never
// aborts for it.
void RunOnWorkers(int threads, const std::function<std::int64_t()>& next,
                  const std::function<std::function<void()>(int slot, std::int64_t item)>& work,
                  const std::function<void(bool done)>& tick, std::atomic<bool>& cancel,
                  int tickMilliseconds = 100);

}  // namespace coordgame
