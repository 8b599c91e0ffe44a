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
  // The game, in the oracle's own words; the defaults are the window's run.
  struct Game {
    int side = 420;
    double T = 0.5, S = -0.4;  // R = 1 and P = 0 always
    double K = 0.23;           // the noise; c = 1.0 / K
    double c0 = 0.01;          // initial share of C
    std::int32_t seed = 2593;
  };

  // Seeds, then builds the initial state exactly as a Start does, starting
  // from the draw counter `counter`.
  explicit LiteralOracle(std::uint64_t counter = 0) : LiteralOracle(Game{}, counter) {}
  explicit LiteralOracle(const Game& game, std::uint64_t counter = 0);

  // One running step: side * side elementary updates.
  void Step();

  int Side() const { return game_.side; }
  int Cell(int x, int y) const { return cells_[x * game_.side + y]; }
  int CountC() const;
  std::uint64_t Counter() const { return counter_; }

 private:
  std::int32_t Draw();
  void Update();
  double Payoff(int own, int other) const;

  Game game_;
  // Every value the ring has held, oldest first: history_[k - base_] is the
  // value written by draw k, or the seeded value of ring position k mod 16,384
  // for the k the draws have not reached yet.
  std::vector<std::int32_t> history_;
  std::int64_t base_;
  std::uint64_t counter_;
  std::vector<int> cells_;
};
