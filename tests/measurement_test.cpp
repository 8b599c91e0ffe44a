#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/measurement.h"
#include "model/simulation.h"

namespace {

using coordgame::BinningSeries;
using coordgame::Estimate;
using coordgame::Measurement;
using coordgame::Observe;
using coordgame::Parameters;
using coordgame::Quantity;
using coordgame::Simulation;

// x_t = phi x_(t-1) + e_t, e_t standard normal, started in its stationary
// distribution (variance 1 / (1 - phi^2)).
BinningSeries Ar1(double phi, std::int64_t n, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  BinningSeries series;
  double x = normal(engine) / std::sqrt(1.0 - phi * phi);
  for (std::int64_t t = 0; t < n; ++t) {
    series.Add(x);
    x = phi * x + normal(engine);
  }
  return series;
}

// For AR(1), tau = phi / (1 - phi) and the variance of the mean of n samples
// is, to order 1/n^2, (1 + 2 tau) / ((1 - phi^2) n). With 2^20 samples the
// plateau level holds a few thousand blocks, so the estimated error scatters
// by about 2 % and tau by twice that; the tolerances are about three times
// those, with room for the plateau's residual bias.
TEST(BinningSeriesTest, RecoversErrorAndTauOfAr1Series) {
  constexpr std::int64_t n = 1 << 20;
  for (const double phi : {0.0, 0.5, 0.9, 0.97}) {
    const double tau = phi / (1.0 - phi);
    const double error = std::sqrt((1.0 + 2.0 * tau) / ((1.0 - phi * phi) * n));
    const Estimate e = Ar1(phi, n, 7).Result();
    SCOPED_TRACE(phi);
    EXPECT_NEAR(e.error, error, 0.08 * error);
    EXPECT_NEAR(e.tau, tau, 0.15 * tau + 0.05);
    EXPECT_NEAR(e.independent, n / (1.0 + 2.0 * tau), 0.15 * n / (1.0 + 2.0 * tau));
    EXPECT_NEAR(e.mean, 0.0, 4.0 * error);
    EXPECT_TRUE(e.converged);
  }
}

// A series shorter than the plateau needs says so: its error is a lower bound.
TEST(BinningSeriesTest, ShortSeriesAreNotConverged) {
  struct Case {
    double phi;
    std::int64_t n;
  };
  for (const Case c : {Case{0.99, 2000}, Case{0.9, 400}, Case{0.5, 20}}) {
    SCOPED_TRACE(c.phi);
    const Estimate e = Ar1(c.phi, c.n, 11).Result();
    EXPECT_FALSE(e.converged);
    EXPECT_LT(e.tau, c.phi / (1.0 - c.phi));
  }
}

TEST(BinningSeriesTest, ConstantAndTinySeries) {
  BinningSeries constant;
  for (int i = 0; i < 3; ++i) constant.Add(0.25);
  const Estimate e = constant.Result();
  EXPECT_EQ(e.mean, 0.25);
  EXPECT_EQ(e.error, 0.0);
  EXPECT_EQ(e.tau, 0.0);
  EXPECT_TRUE(e.converged);

  BinningSeries one;
  one.Add(1.0);
  EXPECT_FALSE(one.Result().converged);
  EXPECT_FALSE(BinningSeries().Result().converged);
}

// An ordered lattice gives U = 2/3 and no susceptibility; independent sites
// give U = 2 / (3 L^2) (nearly 0): here every site is redrawn with
// probability 1/2 by updates at an enormous noise.
Measurement::Summary MeasureEveryStep(const Parameters& p, int steps) {
  Simulation s(p);
  s.BuildInitialState();
  Measurement m(p.side, p.noise);
  for (int step = 0; step < steps; ++step) {
    s.Step();
    m.Record(s);
  }
  return m.Summarise();
}

TEST(MeasurementTest, BinderCumulantLimits) {
  Parameters ordered;
  ordered.side = 8;
  ordered.initialC = 1.0;
  ordered.noise = 1e-3;
  const Measurement::Summary s = MeasureEveryStep(ordered, 100);
  EXPECT_DOUBLE_EQ(s.binder.mean, 2.0 / 3.0);
  EXPECT_EQ(s.chi.mean, 0.0);
  EXPECT_EQ(s.quantity[static_cast<int>(Quantity::C)].mean, 1.0);

  Parameters hot;
  hot.side = 16;
  hot.initialC = 0.5;
  hot.noise = 1e9;
  const Measurement::Summary r = MeasureEveryStep(hot, 20000);
  EXPECT_TRUE(r.converged);
  EXPECT_NEAR(r.binder.mean, 2.0 / (3.0 * 256), 4.0 * r.binder.error);
  EXPECT_LT(r.binder.error, 0.05);
  // <m^2> = 1 / L^2 for independent sites.
  EXPECT_NEAR(r.quantity[static_cast<int>(Quantity::M2)].mean, 1.0 / 256,
              4.0 * r.quantity[static_cast<int>(Quantity::M2)].error);
}

// The observables of a known lattice: a checkerboard of C and D has every
// pair a C-D pair, so every site earns 4 S (C) or 4 T (D).
TEST(MeasurementTest, ObservesAKnownLattice) {
  Parameters p;
  p.side = 6;
  p.temptation = 0.75;
  p.sucker = -0.5;
  Simulation s(p);
  s.BuildInitialState();
  auto* cells = const_cast<std::int16_t*>(s.Cells());
  for (int x = 0; x < 6; ++x) {
    for (int y = 0; y < 6; ++y) cells[x * 6 + y] = static_cast<std::int16_t>((x + y) % 2);
  }
  s.CellsChanged();
  const coordgame::Observation o = Observe(s);
  EXPECT_EQ(o[static_cast<int>(Quantity::C)], 0.5);
  EXPECT_EQ(o[static_cast<int>(Quantity::M)], 0.0);
  EXPECT_EQ(o[static_cast<int>(Quantity::CdPairs)], 1.0);
  EXPECT_DOUBLE_EQ(o[static_cast<int>(Quantity::Payoff)], 2.0 * (0.75 - 0.5));

  // One C site in a D lattice: 4 C-D pairs of 72, the C earns 4 S and its
  // four neighbours T each.
  for (int i = 0; i < 36; ++i) cells[i] = 0;
  cells[0] = 1;
  s.CellsChanged();
  const coordgame::Observation one = Observe(s);
  EXPECT_DOUBLE_EQ(one[static_cast<int>(Quantity::M)], 2.0 / 36 - 1.0);
  EXPECT_DOUBLE_EQ(one[static_cast<int>(Quantity::M4)], std::pow(2.0 / 36 - 1.0, 4));
  EXPECT_DOUBLE_EQ(one[static_cast<int>(Quantity::CdPairs)], 4.0 / 72);
  EXPECT_DOUBLE_EQ(one[static_cast<int>(Quantity::Payoff)], (4 * -0.5 + 4 * 0.75) / 36);
}

// Runs that agree combine their errors; runs that disagree by more than
// their errors (settled in different states) get the spread's error.
TEST(MeasurementTest, EnsembleOfRunsTakesTheLargerError) {
  const auto run = [](double mean, double error, bool converged) {
    Measurement::Summary s;
    for (Estimate& e : s.quantity) e = {mean, error, 2.0, 100.0, converged};
    s.binder = {mean, error, 0.0, 100.0, converged};
    s.samples = 1000;
    s.independent = 100.0;
    s.converged = converged;
    return s;
  };
  struct Case {
    const char* name;
    std::vector<Measurement::Summary> runs;
    double mean, error;
    bool converged;
  };
  const Case cases[] = {
      {"one run is itself", {run(0.5, 0.01, false)}, 0.5, 0.01, false},
      {"agreeing runs", {run(0.50, 0.02, true), run(0.51, 0.02, true)}, 0.505, std::sqrt(0.0008) / 2,
       true},
      {"runs in two states", {run(0.0, 0.001, true), run(1.0, 0.001, true)}, 0.5, 0.5, true},
      {"one run not converged", {run(0.5, 0.01, true), run(0.5, 0.01, false)}, 0.5,
       std::sqrt(0.0002) / 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Measurement::Summary e = coordgame::CombineRuns(c.runs);
    const Estimate& q = e.quantity[static_cast<int>(Quantity::C)];
    EXPECT_DOUBLE_EQ(q.mean, c.mean);
    EXPECT_DOUBLE_EQ(q.error, c.error);
    EXPECT_DOUBLE_EQ(e.binder.error, c.error);
    EXPECT_EQ(e.converged, c.converged);
    EXPECT_EQ(e.samples, 1000 * static_cast<std::int64_t>(c.runs.size()));
  }
}

// Observe's flat scan in chunks against a literal count, site by site over
// the four neighbours, on random lattices of odd and even sides, with one
// chunk and with several (side 200: 40,000 sites).
TEST(MeasurementTest, ObservesRandomLatticesAsTheLiteralCount) {
  std::mt19937 engine(5);
  for (const std::int32_t side : {5, 64, 181, 200}) {
    SCOPED_TRACE(side);
    Parameters p;
    p.side = side;
    p.temptation = 0.7;
    p.sucker = -0.3;
    Simulation s(p);
    s.BuildInitialState();
    auto* cells = const_cast<std::int16_t*>(s.Cells());
    std::bernoulli_distribution c(0.3);
    for (std::int64_t i = 0; i < s.Sites(); ++i) cells[i] = c(engine) ? 1 : 0;
    s.CellsChanged();

    const auto at = [&](std::int32_t x, std::int32_t y) {
      return cells[std::int64_t{(x + side) % side} * side + (y + side) % side];
    };
    std::int64_t cSites = 0, unlike = 0;  // unlike: ordered pairs, each C-D pair twice
    double payoff = 0.0;
    for (std::int32_t x = 0; x < side; ++x) {
      for (std::int32_t y = 0; y < side; ++y) {
        cSites += at(x, y);
        for (const int t : {at(x + 1, y), at(x, y + 1), at(x - 1, y), at(x, y - 1)}) {
          unlike += at(x, y) != t;
          payoff += s.Payoffs()[at(x, y) * 2 + t];
        }
      }
    }
    const double n = static_cast<double>(s.Sites());
    const coordgame::Observation o = Observe(s);
    EXPECT_EQ(o[static_cast<int>(Quantity::C)], static_cast<double>(cSites) / n);
    EXPECT_EQ(o[static_cast<int>(Quantity::CdPairs)], static_cast<double>(unlike / 2) / (2.0 * n));
    EXPECT_NEAR(o[static_cast<int>(Quantity::Payoff)], payoff / n, 1e-12);
  }
}

// A window that does not suit the run is named with what is allowed; the
// number of samples counts both ends.
TEST(MeasurementWindowTest, SamplesAndErrors) {
  using coordgame::MeasurementWindow;
  struct Case {
    MeasurementWindow window;
    std::int64_t steps, samples;
    const char* error;
  };
  const Case cases[] = {
      {{0, 1}, 10, 11, ""},
      {{10, 5}, 1000, 199, ""},
      {{998, 2}, 1000, 2, ""},
      {{0, 0}, 10, 0, "--measure-every is 0; it must be a whole number of at least 1"},
      {{600, 1}, 500, 0, "--measure-from is 600; it must be a step from 0 to --steps (500)"},
      {{-1, 1}, 500, 0, "--measure-from is -1; it must be a step from 0 to --steps (500)"},
      {{499, 5}, 500, 1,
       "the measurement window holds 1 step (--measure-from 499, --measure-every 5, --steps 500); "
       "it must hold at least 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(c.window.Samples(c.steps), c.samples);
    EXPECT_EQ(coordgame::MeasurementWindowError(c.window, c.steps), c.error);
  }
  EXPECT_EQ(coordgame::MeasurementWindowError({0, 0}, 10, {"from", "every", "steps"}),
            "every is 0; it must be a whole number of at least 1");
  const MeasurementWindow window{10, 5};
  EXPECT_FALSE(window.Measures(5));
  EXPECT_TRUE(window.Measures(10));
  EXPECT_FALSE(window.Measures(12));
  EXPECT_TRUE(window.Measures(15));
}

// The columns and the values of a summary line up, names as documented.
TEST(MeasurementTest, ColumnsNameEveryValue) {
  const std::vector<std::string> names = coordgame::MeasurementColumnNames();
  Parameters p;
  p.side = 8;
  const Measurement::Summary s = MeasureEveryStep(p, 50);
  const std::vector<double> values = coordgame::MeasurementColumnValues(s);
  ASSERT_EQ(names.size(), values.size());
  ASSERT_EQ(names.size(), 3U * coordgame::QuantityCount + 8);
  EXPECT_EQ(names[0], "c_mean");
  EXPECT_EQ(names[7], "abs_m_err");
  EXPECT_EQ(values[7], s.quantity[static_cast<int>(Quantity::AbsM)].error);
  EXPECT_EQ(names[3 * coordgame::QuantityCount + 2], "binder");
  EXPECT_EQ(values[3 * coordgame::QuantityCount + 2], s.binder.mean);
  EXPECT_EQ(names.back(), "converged");
  EXPECT_EQ(values.back(), s.converged ? 1.0 : 0.0);
}

}  // namespace
