#include "tests/literal_oracle.h"

#include <cmath>

namespace {
constexpr int RingSize = 16384;
constexpr double R = 1.0, S = -0.4, T = 0.5, P = 0.0;
constexpr double K = 0.23;  // 1.0 / K is the double nearest to 1/0.23

double Payoff(int own, int other) {
  if (own == 1) return other == 1 ? R : S;
  return other == 1 ? T : P;
}
}  // namespace

LiteralOracle::LiteralOracle(std::uint64_t counter)
    : base_(static_cast<std::int64_t>(counter) + 1 - RingSize),
      counter_(counter),
      cells_(Side * Side) {
  std::vector<std::int32_t> seeded(RingSize);
  double value = 2593.0;
  for (int i = 0; i < RingSize; ++i) {
    value = std::fmod(value * 16807.0, 2147483647.0);
    seeded[i] = static_cast<std::int32_t>(value);
  }
  for (std::int64_t k = base_; k <= static_cast<std::int64_t>(counter_); ++k) {
    history_.push_back(seeded[((k % RingSize) + RingSize) % RingSize]);
  }
  for (int x = 0; x < Side; ++x) {
    for (int y = 0; y < Side; ++y) {
      Draw();
      const double u = Draw() / 2147483648.0;
      cells_[x * Side + y] = u < 0.01 ? 1 : 0;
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
  const int x = Draw() % Side;
  const int y = Draw() % Side;
  const int own = cells_[x * Side + y];
  const int other = 1 - own;
  const int parity = (x + y) % 2;
  (void)parity;  // both sublattices share the same payoffs
  const int xs[4] = {(x + 1) % Side, x, (x + Side - 1) % Side, x};
  const int ys[4] = {y, (y + 1) % Side, y, (y + Side - 1) % Side};
  double current = 0.0, switched = 0.0;
  for (int n = 0; n < 4; ++n) {
    const int s = cells_[xs[n] * Side + ys[n]];
    current += Payoff(own, s);
    switched += Payoff(other, s);
  }
  const double gain = switched - current;
  const double p = 1.0 / (std::exp(-gain * (1.0 / K)) + 1.0);
  const double u = Draw() / 2147483648.0;
  if (u < p) cells_[x * Side + y] = other;
}

void LiteralOracle::Step() {
  for (int i = 0; i < Side * Side; ++i) Update();
}

int LiteralOracle::CountC() const {
  int count = 0;
  for (const int cell : cells_) count += cell;
  return count;
}
