#pragma once

#include <cstdint>
#include <vector>

// The whole model written out a second time, as plainly as the rules read and
// sharing no code with model/: the seed sequence by the floating-point
// remainder, the generator over an explicit history of draws, neighbours by
// modular arithmetic, the payoffs from their names. Slow on purpose; it is the
// reference the production code is held to.
class LiteralOracle {
 public:
  static constexpr int Side = 420;

  // Seeds, then builds the initial state exactly as a Start does, starting
  // from the draw counter `counter`.
  explicit LiteralOracle(std::uint64_t counter = 0);

  // One running step: Side * Side elementary updates.
  void Step();

  int Cell(int x, int y) const { return cells_[x * Side + y]; }
  int CountC() const;
  std::uint64_t Counter() const { return counter_; }

 private:
  std::int32_t Draw();
  void Update();

  // Every value the ring has held, oldest first: history_[k - base_] is the
  // value written by draw k, or the seeded value of ring position k mod 16,384
  // for the k the draws have not reached yet.
  std::vector<std::int32_t> history_;
  std::int64_t base_;
  std::uint64_t counter_;
  std::vector<int> cells_;
};
