#pragma once

// The kernel on a lattice of its own, for the benchmarks that time it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/kernel.h"
#include "model/random.h"
#include "model/simulation.h"
#include "window_model/update.h"

namespace coordgame::bench {

// Updates the warm-up makes at most.
inline constexpr std::int64_t MaxWarmUp = std::int64_t{1} << 26;

// A lattice of side L in a kernel state of its own, on the path a benchmark
// chooses: the window's game, all D at the start (so every side starts from
// the same state, which a large lattice could not reach by the window's 20
// steps in a benchmark's time), warmed up by one step but at most 2^26
// updates (a quarter step at side 16,384). All D with the window's noise is
// the ordered state the window's run spends its first thousands of steps in.
class KernelInstance {
 public:
  // With `map`, the state has the mixed-site map a Simulation gives it (from
  // KernelMapFromSide on).
  KernelInstance(std::int32_t side, VectorPath path, bool map)
      : sites_(static_cast<std::size_t>(side) * static_cast<std::size_t>(side)),
        cells_(new std::int16_t[sites_]()),
        codes_(new std::uint8_t[sites_ + KernelCodePadding]()),
        mixed_(new std::uint32_t[static_cast<std::size_t>(
            KernelMixedWords(static_cast<std::int64_t>(sites_)))]()),
        next_(static_cast<std::size_t>(side)),
        prev_(static_cast<std::size_t>(side)),
        ring_(RandomRingSize) {
    for (std::int32_t i = 0; i < side; ++i) {
      next_[i] = (i + 1) % side;
      prev_[i] = (i + side - 1) % side;
    }
    SeedRing(ring_.data(), StartSeed);
    FillPayoffs(payoffs_, 0.5, -0.4);
    state_ = {.side = side,
              .divisor = CoordinateDivisor(side),
              .cells = cells_.get(),
              .codes = codes_.get(),
              .mixed = map && side >= KernelMapFromSide ? mixed_.get() : nullptr,
              .next = next_.data(),
              .prev = prev_.data(),
              .ring = ring_.data(),
              .counter = &counter_,
              .payoffs = payoffs_,
              .inverseNoise = InverseNoise,
              .path = path};
    RunKernel(state_, std::min(static_cast<std::int64_t>(sites_), MaxWarmUp));
  }
  // The state points into the instance: it stays where it was made.
  KernelInstance(const KernelInstance&) = delete;
  KernelInstance& operator=(const KernelInstance&) = delete;

  void Run(std::int64_t updates) { RunKernel(state_, updates); }

  KernelState& State() { return state_; }

  // The same codes, ring and draw counter: the same run from here on.
  bool SameAs(const KernelInstance& other) const {
    return counter_ == other.counter_ &&
           std::equal(codes_.get(), codes_.get() + sites_, other.codes_.get()) &&
           ring_ == other.ring_;
  }

 private:
  std::size_t sites_;
  std::unique_ptr<std::int16_t[]> cells_;
  std::unique_ptr<std::uint8_t[]> codes_;
  std::unique_ptr<std::uint32_t[]> mixed_;
  std::vector<std::int32_t> next_;
  std::vector<std::int32_t> prev_;
  std::vector<std::int32_t> ring_;
  std::uint32_t counter_ = 0;
  double payoffs_[8] = {};
  KernelState state_;
};

}  // namespace coordgame::bench
