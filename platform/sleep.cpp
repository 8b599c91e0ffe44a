/*
 * Waits in short slices against a fixed steady-clock deadline, flushing the canvases before the
 * first slice and after each one.
 */
#include "platform/sleep.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/canvas.h"

void Sleep(std::int32_t milliseconds) {
  using Clock = std::chrono::steady_clock;
  constexpr auto Slice = std::chrono::milliseconds(16);
  // A negative wait becomes zero, leaving one flush.
  const auto end = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
  TCanvas::FlushAll();
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    std::this_thread::sleep_for(std::min<Clock::duration>(Slice, end - now));
    TCanvas::FlushAll();
  }
}
