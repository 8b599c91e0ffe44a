/*
 * Computes reference values for the game as an Ising model: its coupling and field, exact averages
 * on a small lattice and closed formulas for the infinite one. ExactFourByFour makes two passes:
 * the first stores each configuration's potential and observables and finds the largest potential,
 * the second weighs them relative to it.
 */
#include "model/exact_ising.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace coordgame {

// Temptation 0.5 and sucker -0.4 give j = 0.9 / 4 = 0.225 and h = 0.1.
IsingCoupling IsingOf(double temptation, double sucker) {
  return {(1.0 - sucker - temptation) / 4.0, 1.0 + sucker - temptation};
}

ExactAverages ExactFourByFour(const double* payoffs, double noise) {
  constexpr int side = 4, sites = side * side, states = 1 << sites;
  // Adding side before the remainder wraps -1 to 3; in C++ -1 % 4 is -1.
  const auto cell = [](std::uint32_t state, int x, int y) {
    return static_cast<int>((state >> (((x + side) % side) * side + (y + side) % side)) & 1U);
  };
  const double P = payoffs[0], T = payoffs[1], S = payoffs[2], R = payoffs[3];

  struct State {
    double phi;
    Observation o;
  };
  std::vector<State> all(states);
  double largest = -INFINITY;
  for (std::uint32_t state = 0; state < states; ++state) {
    int cSites = 0, ccPairs = 0, cdPairs = 0;
    double payoff = 0.0;
    for (int x = 0; x < side; ++x) {
      for (int y = 0; y < side; ++y) {
        const int own = cell(state, x, y);
        cSites += own;
        // Looking only right and below counts each of the 32 pairs once, hence the division by 2 *
        // sites.
        const int right = cell(state, x, y + 1), below = cell(state, x + 1, y);
        ccPairs += own * right + own * below;
        cdPairs += (own != right) + (own != below);
        for (const int t : {below, right, cell(state, x - 1, y), cell(state, x, y - 1)}) {
          payoff += payoffs[own * 2 + t];
        }
      }
    }
    const double m = (2.0 * cSites - sites) / sites;
    State& s = all[state];
    s.phi = (R - S - T + P) * ccPairs + 4.0 * (S - P) * cSites;
    s.o = {double(cSites) / sites, m, std::abs(m), m * m, m * m * m * m,
           cdPairs / (2.0 * sites), payoff / sites};
    largest = std::max(largest, s.phi);
  }

  double weights = 0.0, payoff2 = 0.0;
  Observation sum{};
  for (const State& s : all) {
    // The largest phi contributes exactly 1, so weights cannot be zero when dividing.
    const double w = std::exp((s.phi - largest) / noise);
    weights += w;
    for (int q = 0; q < QuantityCount; ++q) sum[q] += w * s.o[q];
    const double p = s.o[static_cast<int>(Quantity::Payoff)];
    payoff2 += w * p * p;
  }
  ExactAverages exact;
  for (int q = 0; q < QuantityCount; ++q) exact.mean[q] = sum[q] / weights;
  const auto at = [&](Quantity q) { return exact.mean[static_cast<int>(q)]; };
  exact.derived = Derive(at(Quantity::M2), at(Quantity::AbsM), at(Quantity::M4),
                         at(Quantity::Payoff), payoff2 / weights, sites, noise);
  return exact;
}

double OnsagerCriticalNoise(double coupling) {
  return 2.0 * coupling / std::log(1.0 + std::sqrt(2.0));
}

double OnsagerMagnetisation(double coupling, double noise) {
  // Above the critical noise sinh is below 1, and pow would get a negative base and return NaN.
  if (noise >= OnsagerCriticalNoise(coupling)) return 0.0;
  return std::pow(1.0 - std::pow(std::sinh(2.0 * coupling / noise), -4.0), 0.125);
}

}  // namespace coordgame
