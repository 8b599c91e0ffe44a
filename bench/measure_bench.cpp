// What measuring every step costs: steps of a side-128 simulation without
// and with a measurement of its state, in alternating blocks (so on the same
// kind of state and under the same load of a shared machine), timed in CPU
// time of the thread; and the scan alone. The counters give both steps in
// microseconds and the cost in per cent.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>

#include "model/measurement.h"
#include "model/simulation.h"

namespace {

constexpr std::int32_t Side = 128;

// range(0): 0 for a lattice of domains near the ordering transition (the zero
// field line at K = 0.45, half C at the start: many C-D pairs, the kernel's
// costliest case), 1 for the default game long after C has invaded (nearly
// uniform, the kernel's cheapest case, so the scan weighs most).
coordgame::Parameters StateParameters(std::int64_t state) {
  coordgame::Parameters p;
  p.side = Side;
  if (state == 0) {
    p.temptation = 0.6;
    p.sucker = -0.4;
    p.noise = 0.45;
    p.initialC = 0.5;
  }
  return p;
}

constexpr int WarmUpSteps = 2000;

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// One iteration is a block of plain steps and a block of measured steps of
// the same simulation, in alternating order. (Two simulations stepped side by
// side, one measured, differed by 5 % with the measurement switched off:
// their memory, not their work, differed. Blocks keep the cache effect of a
// scan inside the measured block, but for its first step.)
constexpr int BlockSteps = 32;

void BM_MeasureCost(benchmark::State& state) {
  const coordgame::Parameters p = StateParameters(state.range(0));
  coordgame::Simulation simulation(p);
  simulation.BuildInitialState();
  for (int step = 0; step < WarmUpSteps; ++step) simulation.Step();
  coordgame::Measurement measurement(p.side, p.noise);
  double plainSeconds = 0.0, measuredSeconds = 0.0;
  const auto block = [&](double& seconds, bool measure) {
    const double start = ThreadSeconds();
    for (int step = 0; step < BlockSteps; ++step) {
      simulation.Step();
      if (measure) measurement.Record(simulation);
    }
    seconds += ThreadSeconds() - start;
  };
  bool plainFirst = true;
  for (auto _ : state) {
    block(plainFirst ? plainSeconds : measuredSeconds, !plainFirst);
    block(plainFirst ? measuredSeconds : plainSeconds, plainFirst);
    plainFirst = !plainFirst;
  }
  benchmark::DoNotOptimize(measurement.Count());
  const auto steps = static_cast<double>(state.iterations()) * BlockSteps;
  state.counters["step_us"] = 1e6 * plainSeconds / steps;
  state.counters["measured_us"] = 1e6 * measuredSeconds / steps;
  state.counters["cost_%"] = 100.0 * (measuredSeconds / plainSeconds - 1.0);
  state.counters["c_share"] =
      static_cast<double>(simulation.CSites()) / static_cast<double>(simulation.Sites());
}
BENCHMARK(BM_MeasureCost)->ArgName("state")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The scan alone, on a lattice of domains.
void BM_Observe(benchmark::State& state) {
  const coordgame::Parameters p = StateParameters(0);
  coordgame::Simulation simulation(p);
  simulation.BuildInitialState();
  for (int step = 0; step < WarmUpSteps; ++step) simulation.Step();
  for (auto _ : state) benchmark::DoNotOptimize(coordgame::Observe(simulation));
}
BENCHMARK(BM_Observe)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
