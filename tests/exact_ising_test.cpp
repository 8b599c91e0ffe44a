#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "model/exact_ising.h"
#include "model/simulation.h"

namespace {

using coordgame::ExactAverages;
using coordgame::ExactFourByFour;
using coordgame::Measurement;
using coordgame::Parameters;
using coordgame::QuantityCount;
using coordgame::Simulation;

// The z-scores of a measured summary against exact averages: the seven
// quantities, then chi, the Binder cumulant and the payoff fluctuation.
std::vector<double> ZScores(const Measurement::Summary& measured, const ExactAverages& exact) {
  std::vector<double> z;
  for (int q = 0; q < QuantityCount; ++q) {
    z.push_back((measured.quantity[q].mean - exact.mean[q]) / measured.quantity[q].error);
  }
  z.push_back((measured.chi.mean - exact.derived.chi) / measured.chi.error);
  z.push_back((measured.binder.mean - exact.derived.binder) / measured.binder.error);
  z.push_back((measured.payoffFluctuation.mean - exact.derived.payoffFluctuation) /
              measured.payoffFluctuation.error);
  return z;
}

double Largest(const std::vector<double>& z) {
  double largest = 0.0;
  for (const double v : z) largest = std::max(largest, std::abs(v));
  return largest;
}

Measurement::Summary MeasuredRun(const Parameters& p, std::int64_t steps) {
  Simulation s(p);
  s.BuildInitialState();
  for (int step = 0; step < 1000; ++step) s.Step();
  Measurement m(p.side, p.noise);
  for (std::int64_t step = 0; step < steps; ++step) {
    s.Step();
    m.Record(s);
  }
  return m.Summarise();
}

// Long runs on the 4 x 4 lattice agree with the exact enumeration within four
// standard errors in every quantity, on the zero-field line and off it, for
// ferromagnetic and antiferromagnetic couplings. The same runs held against
// the enumeration of a wrong table (T and S exchanged, which changes the
// field) fail, so the comparison can fail.
TEST(ExactFourByFourTest, LongRunsAgreeAndAWrongTableDoesNot) {
  struct Case {
    double temptation, sucker, noise;
  };
  const Case cases[] = {
      {0.6, -0.4, 0.5},   // J = 0.2, h = 0
      {0.5, -0.4, 0.6},   // J = 0.225, h = 0.1
      {0.2, -0.1, 1.5},   // J = 0.225, h = 0.7
      {1.1, 0.4, 0.7},    // J = -0.125, h = 0.3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "T " << c.temptation << ", S " << c.sucker << ", K "
                                    << c.noise);
    Parameters p;
    p.side = 4;
    p.temptation = c.temptation;
    p.sucker = c.sucker;
    p.noise = c.noise;
    p.initialC = 0.5;
    const Measurement::Summary measured = MeasuredRun(p, 200000);
    ASSERT_TRUE(measured.converged);

    double table[8];
    coordgame::FillPayoffs(table, c.temptation, c.sucker);
    const std::vector<double> right = ZScores(measured, ExactFourByFour(table, c.noise));
    EXPECT_LT(Largest(right), 4.0);

    coordgame::FillPayoffs(table, c.sucker, c.temptation);
    EXPECT_GT(Largest(ZScores(measured, ExactFourByFour(table, c.noise))), 4.0);
  }
}

// The enumeration of the game against one of the Ising energy
// E = -J sum_pairs s s' - h sum s at temperature K, with J and h from
// IsingOf: the mapping stated in exact_ising.h.
TEST(ExactFourByFourTest, IsTheIsingModelOfTheMapping) {
  for (const auto [temptation, sucker, noise] :
       {std::array{0.6, -0.4, 0.45}, std::array{0.3, 0.2, 0.8}, std::array{1.5, -1.0, 2.0}}) {
    const coordgame::IsingCoupling ising = coordgame::IsingOf(temptation, sucker);
    double weights = 0.0, m = 0.0, m2 = 0.0;
    for (std::uint32_t state = 0; state < (1U << 16); ++state) {
      const auto spin = [&](int x, int y) {
        return ((state >> (((x + 4) % 4) * 4 + (y + 4) % 4)) & 1U) != 0 ? 1.0 : -1.0;
      };
      double energy = 0.0, magnetisation = 0.0;
      for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 4; ++y) {
          energy -= ising.j * spin(x, y) * (spin(x + 1, y) + spin(x, y + 1)) + ising.h * spin(x, y);
          magnetisation += spin(x, y) / 16.0;
        }
      }
      const double w = std::exp(-energy / noise);
      weights += w;
      m += w * magnetisation;
      m2 += w * magnetisation * magnetisation;
    }
    double table[8];
    coordgame::FillPayoffs(table, temptation, sucker);
    const ExactAverages exact = ExactFourByFour(table, noise);
    EXPECT_NEAR(exact.mean[static_cast<int>(coordgame::Quantity::M)], m / weights, 1e-12);
    EXPECT_NEAR(exact.mean[static_cast<int>(coordgame::Quantity::M2)], m2 / weights, 1e-12);
  }
}

TEST(OnsagerTest, CriticalNoiseAndSpontaneousOrder) {
  EXPECT_NEAR(coordgame::OnsagerCriticalNoise(0.2), 0.453837, 1e-6);
  EXPECT_NEAR(coordgame::OnsagerCriticalNoise(1.0), 2.269185, 1e-6);
  // Yang's |m| at K = 2 J, and its limits.
  EXPECT_NEAR(coordgame::OnsagerMagnetisation(1.0, 2.0), 0.911319, 1e-6);
  EXPECT_NEAR(coordgame::OnsagerMagnetisation(0.2, 0.05), 1.0, 1e-9);
  EXPECT_EQ(coordgame::OnsagerMagnetisation(0.2, 0.46), 0.0);
  EXPECT_LT(coordgame::OnsagerMagnetisation(0.2, 0.4538), 0.5);
}

}  // namespace
