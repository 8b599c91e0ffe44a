#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/simulation.h"
#include "tests/literal_oracle.h"
#include "window_model/update.h"

namespace {

using coordgame::Parameters;
using coordgame::ParameterError;
using coordgame::Simulation;
using coordgame::SimulationHost;

// --- parameters ---

TEST(ParametersTest, ValidSetsHaveNoError) {
  struct Case {
    const char* name;
    Parameters p;
  };
  auto with = [](auto change) {
    Parameters p;
    change(p);
    return p;
  };
  const Case cases[] = {
      {"defaults", {}},
      {"smallest side", with([](Parameters& p) { p.side = 4; })},
      {"largest side", with([](Parameters& p) { p.side = 16384; })},
      {"payoffs at their bounds", with([](Parameters& p) { p.temptation = 1e6, p.sucker = -1e6; })},
      {"smallest noise", with([](Parameters& p) { p.noise = 1e-300; })},
      {"largest noise", with([](Parameters& p) { p.noise = 1.7e308; })},
      {"no C", with([](Parameters& p) { p.initialC = 0.0; })},
      {"all C", with([](Parameters& p) { p.initialC = 1.0; })},
      {"seed ends", with([](Parameters& p) { p.seed = 1; })},
      {"seed ends", with([](Parameters& p) { p.seed = 2147483646; })},
  };
  for (const Case& c : cases) EXPECT_EQ(ParameterError(c.p), "") << c.name;
}

// Each invalid value gives one sentence naming the parameter, showing the
// value and saying what is allowed; a constructor refuses the set with it.
TEST(ParametersTest, InvalidSetsAreNamedWithTheValueAndTheRange) {
  struct Case {
    Parameters p;
    const char* sentence;
  };
  auto with = [](auto change) {
    Parameters p;
    change(p);
    return p;
  };
  const Case cases[] = {
      {with([](Parameters& p) { p.side = 3; }), "side is 3; it must be a whole number from 4 to 16384"},
      {with([](Parameters& p) { p.side = 16385; }), "side is 16385; it must be a whole number from 4 to 16384"},
      {with([](Parameters& p) { p.temptation = NAN; }),
       "temptation T is nan; it must be a finite number from -1000000 to 1000000"},
      {with([](Parameters& p) { p.sucker = -INFINITY; }),
       "sucker's payoff S is -inf; it must be a finite number from -1000000 to 1000000"},
      {with([](Parameters& p) { p.sucker = 1000000.5; }),
       "sucker's payoff S is 1000000.5; it must be a finite number from -1000000 to 1000000"},
      {with([](Parameters& p) { p.noise = 0.0; }), "noise K is 0; it must be a finite number of at least 1e-300"},
      {with([](Parameters& p) { p.noise = -0.23; }), "noise K is -0.23; it must be a finite number of at least 1e-300"},
      {with([](Parameters& p) { p.noise = INFINITY; }), "noise K is inf; it must be a finite number of at least 1e-300"},
      {with([](Parameters& p) { p.initialC = 1.0000000000000002; }),
       "initial C share is 1.0000000000000002; it must be a number from 0 to 1"},
      {with([](Parameters& p) { p.initialC = -0.0001; }),
       "initial C share is -0.0001; it must be a number from 0 to 1"},
      {with([](Parameters& p) { p.seed = 0; }), "seed is 0; it must be a whole number from 1 to 2147483646"},
      {with([](Parameters& p) { p.seed = 2147483647; }),
       "seed is 2147483647; it must be a whole number from 1 to 2147483646"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParameterError(c.p), c.sentence);
    try {
      Simulation s(c.p);
      ADD_FAILURE() << "constructed with " << c.sentence;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), c.sentence);
    }
  }
}

TEST(ParametersTest, InverseNoiseAndPayoffsAreTheWindowsForTheDefaults) {
  // 1.0 / 0.23 in double is exactly the window's constant, to the last bit.
  const volatile double noise = 0.23;
  EXPECT_EQ(1.0 / noise, 4.3478260869565215);
  EXPECT_EQ(Simulation().InverseNoise(), InverseNoise);

  Parameters p;
  p.temptation = 1.3;
  p.sucker = -0.7;
  const Simulation s(p);
  const double expected[8] = {0.0, 1.3, -0.7, 1.0, 0.0, 1.3, -0.7, 1.0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.Payoffs()[i], expected[i]) << "entry " << i;
}

// --- against the literal oracle ---

LiteralOracle::Game GameOf(const Parameters& p) {
  return {p.side, p.temptation, p.sucker, p.noise, p.initialC, p.seed};
}

std::string Describe(const Parameters& p) {
  return "side " + std::to_string(p.side) + " T " + std::to_string(p.temptation) + " S " +
         std::to_string(p.sucker) + " K " + std::to_string(p.noise) + " c0 " +
         std::to_string(p.initialC) + " seed " + std::to_string(p.seed);
}

// The parameter sets every comparison runs: an odd side, the smallest sides,
// a noise so small that every threshold clamps to 0 or 2^31, a noise so large
// that every update is close to a coin toss, no C and all C at the start,
// both ends of the seed range, payoffs other than the window's.
std::vector<Parameters> ParameterTable() {
  std::vector<Parameters> table;
  auto add = [&](auto change) {
    Parameters p;
    change(p);
    table.push_back(p);
  };
  add([](Parameters& p) { p.side = 421; });
  add([](Parameters& p) { p.side = 4, p.initialC = 0.5; });
  add([](Parameters& p) { p.side = 5, p.initialC = 0.5, p.seed = 77; });
  add([](Parameters& p) { p.side = 64, p.noise = 0.001, p.initialC = 0.5; });
  add([](Parameters& p) { p.side = 64, p.noise = 1e6, p.initialC = 0.3; });
  add([](Parameters& p) { p.side = 33, p.initialC = 0.0; });
  add([](Parameters& p) { p.side = 33, p.initialC = 1.0; });
  add([](Parameters& p) { p.side = 100, p.seed = 1, p.initialC = 0.2; });
  add([](Parameters& p) { p.side = 100, p.seed = 2147483646, p.initialC = 0.2; });
  add([](Parameters& p) { p.side = 210, p.temptation = 1.3, p.sucker = -0.1, p.noise = 0.5, p.initialC = 0.4; });
  // T = 1, S = 0: every gain is 0 and every p exactly 1/2.
  add([](Parameters& p) { p.side = 50, p.temptation = 1.0, p.sucker = 0.0, p.initialC = 0.5; });
  return table;
}

// Remembers everything a simulation tells its host.
class RecordingHost : public SimulationHost {
 public:
  struct Paint {
    std::int32_t x, y, strategy;
    bool operator==(const Paint&) const = default;
  };
  void DrawSite(std::int32_t x, std::int32_t y, std::int32_t strategy) override {
    painted.push_back({x, y, strategy});
  }
  void RunStarted(const Parameters& parameters) override { started.push_back(parameters); }
  void StepEnded(std::int64_t step, std::int64_t cSites) override {
    steps.push_back(step);
    counts.push_back(cSites);
  }
  std::vector<Paint> painted;
  std::vector<Parameters> started;
  std::vector<std::int64_t> steps;
  std::vector<std::int64_t> counts;
};

std::int64_t Scan(const Simulation& s) {
  std::int64_t count = 0;
  for (std::int64_t i = 0; i < s.Sites(); ++i) count += s.Cells()[i];
  return count;
}

// A fresh instance's initial state and first steps cell for cell against the
// oracle, its kept C count against a scan, and the events its host hears.
TEST(SimulationTest, RunsMatchTheLiteralOracle) {
  constexpr int Steps = 2;
  for (const Parameters& p : ParameterTable()) {
    SCOPED_TRACE(Describe(p));
    RecordingHost host;
    Simulation s(p, &host);
    LiteralOracle oracle(GameOf(p));
    s.BuildInitialState();
    EXPECT_EQ(host.started, std::vector<Parameters>{p});
    for (int step = 0; step <= Steps; ++step) {
      SCOPED_TRACE("after step " + std::to_string(step));
      if (step > 0) {
        oracle.Step();
        s.Step();
      }
      ASSERT_EQ(s.StepsDone(), step);
      ASSERT_EQ(s.DrawCounter(), oracle.Counter());
      ASSERT_EQ(s.CSites(), oracle.CountC());
      ASSERT_EQ(s.CSites(), Scan(s));
      for (int x = 0; x < p.side; ++x) {
        for (int y = 0; y < p.side; ++y) {
          ASSERT_EQ(s.Cells()[x * p.side + y], oracle.Cell(x, y)) << "site " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(host.steps, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(host.counts.back(), oracle.CountC());
  }
}

// The kernel against the literal update, both on the instance, from the same
// initial state in calls of many sizes: the same cells, draws, C count and
// repaints after every call.
TEST(SimulationTest, KernelMatchesTheLiteralUpdate) {
  for (const Parameters& p : ParameterTable()) {
    SCOPED_TRACE(Describe(p));
    RecordingHost kernelHost, literalHost;
    Simulation kernel(p, &kernelHost), literal(p, &literalHost);
    kernel.BuildInitialState();
    literal.BuildInitialState();
    const std::int64_t sites = kernel.Sites();
    for (const std::int64_t n : {std::int64_t{1}, std::int64_t{156}, std::int64_t{158},
                                 std::int64_t{5000}, sites, 3 * sites + 7}) {
      SCOPED_TRACE(std::to_string(n) + " updates");
      kernel.UpdateSites(n);
      for (std::int64_t i = 0; i < n; ++i) literal.UpdateSite();
      ASSERT_EQ(kernel.DrawCounter(), literal.DrawCounter());
      ASSERT_EQ(kernel.CSites(), literal.CSites());
      ASSERT_EQ(kernel.CSites(), Scan(kernel));
      ASSERT_TRUE(std::equal(kernel.Cells(), kernel.Cells() + sites, literal.Cells()));
      ASSERT_EQ(kernelHost.painted.size(), literalHost.painted.size());
      ASSERT_TRUE(kernelHost.painted == literalHost.painted);
    }
  }
}

// Only the top-left min(side, 200) square is painted, column by column.
TEST(SimulationTest, PaintsTheVisibleCornerOfAnySide) {
  for (const std::int32_t side : {4, 199, 201}) {
    SCOPED_TRACE(side);
    Parameters p;
    p.side = side;
    RecordingHost host;
    Simulation s(p, &host);
    s.BuildInitialState();
    const std::int32_t visible = std::min(side, 200);
    ASSERT_EQ(host.painted.size(), static_cast<std::size_t>(visible * visible));
    EXPECT_EQ(host.painted.back(), (RecordingHost::Paint{visible - 1, visible - 1,
                                                         s.Cells()[(visible - 1) * side + visible - 1]}));
    for (int step = 0; step < 3; ++step) s.Step();
    for (const RecordingHost::Paint& paint : host.painted) {
      ASSERT_LT(paint.x, visible);
      ASSERT_LT(paint.y, visible);
    }
  }
}

// Two instances on two threads at once give what each gives alone: they
// share no mutable state, with each other or with the default simulation.
TEST(SimulationTest, InstancesOnTwoThreadsMatchEachAlone) {
  constexpr int Steps = 12;
  Parameters a;
  Parameters b;
  b.side = 421;
  b.temptation = 0.9;
  b.seed = 99;
  b.initialC = 0.3;
  auto run = [](const Parameters& p, std::vector<std::int64_t>& counts) {
    RecordingHost host;
    Simulation s(p, &host);
    s.BuildInitialState();
    for (int step = 0; step < Steps; ++step) s.Step();
    counts = host.counts;
  };
  std::vector<std::int64_t> aloneA, aloneB, togetherA, togetherB;
  run(a, aloneA);
  run(b, aloneB);
  std::thread first([&] { run(a, togetherA); });
  std::thread second([&] { run(b, togetherB); });
  first.join();
  second.join();
  EXPECT_EQ(togetherA, aloneA);
  EXPECT_EQ(togetherB, aloneB);
  EXPECT_NE(aloneA, aloneB);
  // The default parameters' instance is the window's first run.
  EXPECT_EQ(std::vector<std::int64_t>(aloneA.begin(), aloneA.begin() + 3),
            (std::vector<std::int64_t>{932, 534, 362}));
}

// A second BuildInitialState goes on from the instance's draw counter, as the
// window's second Start does; a fresh instance always starts from 0.
TEST(SimulationTest, CounterGoesOnAcrossInitialStatesOfOneInstance) {
  Parameters p;
  p.side = 40;
  p.initialC = 0.5;
  Simulation s(p);
  s.BuildInitialState();
  const std::vector<std::int16_t> first(s.Cells(), s.Cells() + s.Sites());
  s.Step();
  EXPECT_EQ(s.DrawCounter(), 5u * 1600);
  s.BuildInitialState();
  EXPECT_EQ(s.StepsDone(), 0);
  EXPECT_EQ(s.DrawCounter(), 7u * 1600);
  EXPECT_FALSE(std::equal(first.begin(), first.end(), s.Cells()));
  EXPECT_EQ(s.CSites(), Scan(s));

  Simulation fresh(p);
  fresh.BuildInitialState();
  EXPECT_TRUE(std::equal(first.begin(), first.end(), fresh.Cells()));
}

}  // namespace
