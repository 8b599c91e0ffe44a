/*
 * Plays a two-strategy lattice game in which 1 is C and 0 is D. The constructor fills the draw
 * history and sets the cells from it; Step then repeats Update, which changes at most one cell.
 * All randomness after seeding passes through Draw, which advances counter_ and appends to
 * history_ together, so an extra, missing or reordered draw shifts all later results.
 */
#include "tests/literal_oracle.h"

#include <cmath>

namespace {
constexpr int RingSize = 16384;
constexpr double R = 1.0, P = 0.0;
}  // namespace

double LiteralOracle::Payoff(int own, int other) const {
  if (own == 1) return other == 1 ? R : game_.S;
  return other == 1 ? game_.T : P;
}

LiteralOracle::LiteralOracle(const Game& game, std::uint64_t counter)
    : game_(game),
      base_(static_cast<std::int64_t>(counter) + 1 - RingSize),
      counter_(counter),
      cells_(static_cast<std::size_t>(game.side) * game.side) {
  std::vector<std::int32_t> seeded(RingSize);
  double value = game.seed;
  for (int i = 0; i < RingSize; ++i) {
    value = std::fmod(value * 16807.0, 2147483647.0);
    seeded[i] = static_cast<std::int32_t>(value);
  }
  // With counter 0, k runs from -16383 to 0. C++ keeps the sign of a negative remainder, so
  // RingSize is added back: k = -1 reads seeded[16383].
  for (std::int64_t k = base_; k <= static_cast<std::int64_t>(counter_); ++k) {
    history_.push_back(seeded[((k % RingSize) + RingSize) % RingSize]);
  }
  const int side = game.side;
  for (int x = 0; x < side; ++x) {
    for (int y = 0; y < side; ++y) {
      // The first of a site's two draws is discarded but must still be made to keep the sequence
      // aligned.
      Draw();
      const double u = Draw() / 2147483648.0;
      cells_[x * side + y] = u < game.c0 ? 1 : 0;
    }
  }
}

std::int32_t LiteralOracle::Draw() {
  ++counter_;
  const std::int64_t c = static_cast<std::int64_t>(counter_);
  auto at = [&](std::int64_t lag) { return history_[c - lag - base_]; };
  const std::int32_t v = at(471) ^ at(1586) ^ at(6988) ^ at(9689);
  history_.push_back(v);
  return v;
}

void LiteralOracle::Update() {
  const int side = game_.side;
  const int x = Draw() % side;
  const int y = Draw() % side;
  const int own = cells_[x * side + y];
  const int other = 1 - own;
  // Both sublattices share the same payoffs, so the parity changes nothing.
  const int xs[4] = {(x + 1) % side, x, (x + side - 1) % side, x};
  const int ys[4] = {y, (y + 1) % side, y, (y + side - 1) % side};
  double current = 0.0, switched = 0.0;
  for (int n = 0; n < 4; ++n) {
    const int s = cells_[xs[n] * side + ys[n]];
    current += Payoff(own, s);
    switched += Payoff(other, s);
  }
  const double gain = switched - current;
  // A D among four D at the defaults has gain 4 * -0.4 = -1.6, so p is about 0.00095; zero gain
  // gives 0.5.
  const double p = 1.0 / (std::exp(-gain * (1.0 / game_.K)) + 1.0);
  const double u = Draw() / 2147483648.0;
  if (u < p) cells_[x * side + y] = other;
}

void LiteralOracle::Step() {
  for (int i = 0; i < game_.side * game_.side; ++i) Update();
}

int LiteralOracle::CountC() const {
  int count = 0;
  for (const int cell : cells_) count += cell;
  return count;
}
