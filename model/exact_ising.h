#pragma once

#include "model/measurement.h"

namespace coordgame {

// The game as an Ising model. Write a 2 x 2 payoff table as
// pi(s, t) = P + (S - P) s + (T - P) t + (R - S - T + P) s t for own strategy s
// and neighbour t (1 = C, 0 = D). A site's switch from D to C changes its total
// payoff over its four neighbours by 4 (S - P) + (R - S - T + P) n, n its C
// neighbours, and so does the same switch change the potential
//   Phi = (R - S - T + P) * (C-C pairs) + 4 (S - P) * (C sites).
// The update switches with probability 1 / (exp(-gain / K) + 1), the heat bath
// of Phi at temperature K, so the stationary state weighs a configuration
// with exp(Phi / K). With sigma = 2s - 1 and R = 1, P = 0, Phi is (up to a
// constant) -E of the Ising energy E = -J sum_pairs sigma sigma' - h sum sigma
// with
//   J = (1 - S - T) / 4,   h = 1 + S - T,
// at temperature K: the field vanishes on the line T = 1 + S.
struct IsingCoupling {
  double j = 0.0, h = 0.0;
};
IsingCoupling IsingOf(double temptation, double sucker);

// Exact stationary averages on the 4 x 4 periodic lattice at noise K > 0,
// from the Boltzmann weights exp(Phi / K) of all 65,536 configurations (the
// largest weight scaled to 1, so that no weight overflows). `payoffs` is a
// simulation's table, own * 2 + neighbour: P, T, S, R. Each configuration's
// payoff per site is summed site by site over the table, independently of
// Observe's shortcut, so that a test holding one against the other checks
// both.
struct ExactAverages {
  Observation mean{};  // <c>, <m>, <|m|>, <m^2>, <m^4>, <C-D pair share>, <payoff>
  Derived derived;     // chi, binder and the payoff fluctuation, exactly
};
ExactAverages ExactFourByFour(const double* payoffs, double noise);

// The zero-field Ising model on the infinite square lattice with coupling
// J > 0: the critical temperature K_c = 2J / ln(1 + sqrt 2) (Onsager) and
// the spontaneous |m| = (1 - sinh(2J / K)^-4)^(1/8) below it, 0 at and above
// it (Yang).
double OnsagerCriticalNoise(double coupling);
double OnsagerMagnetisation(double coupling, double noise);

}  // namespace coordgame
