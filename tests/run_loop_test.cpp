#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/measurement.h"
#include "run/run_loop.h"

namespace {

using namespace coordgame;

// Remembers every step's C count.
class Counts : public RunHooks {
 public:
  void Point(std::int64_t step, std::int64_t cSites) override {
    if (step >= static_cast<std::int64_t>(c.size())) c.resize(step + 1);
    c[step] = cSites;
  }
  std::vector<std::int64_t> c;
};

// The loop measures exactly the window's steps, step 0 included when the
// window starts there, and nothing when it is given no measurement.
TEST(RunLoopTest, MeasuresTheWindowsSteps) {
  struct Case {
    MeasurementWindow window;
    std::int64_t samples;
  };
  for (const Case c : {Case{{0, 1}, 41}, Case{{10, 5}, 7}, Case{{40, 3}, 1}}) {
    SCOPED_TRACE(c.window.from);
    Parameters p;
    p.side = 8;
    p.initialC = 0.5;
    p.noise = 1.0;
    Simulation simulation(p);
    simulation.BuildInitialState();
    RecordPlan plan;
    plan.steps = 40;
    plan.window = c.window;
    Counts hooks;
    Measurement measurement(p.side, p.noise);
    ASSERT_EQ(RunSteps(simulation, plan, hooks, &measurement), RunEnd::Complete);
    EXPECT_EQ(measurement.Count(), c.samples);
    double sum = 0.0;
    for (std::int64_t step = c.window.from; step <= plan.steps; step += c.window.every) {
      sum += static_cast<double>(hooks.c[step]) / 64.0;
    }
    EXPECT_DOUBLE_EQ(measurement.Summarise().quantity[static_cast<int>(Quantity::C)].mean,
                     sum / static_cast<double>(c.samples));
  }
}

}  // namespace
