// The update rule's cost: the reference update against the production kernel
// on the same kind of state, one step's worth per iteration, and what that
// means for a whole run; the kernel on instances of other sides; what a host
// that listens costs. After the usual table a summary prints the ratios and
// the run estimate from the medians (or the single runs) of this very run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>

#include <unistd.h>
#include <string>
#include <vector>

#include "model/kernel.h"
#include "model/random.h"
#include "model/simulation.h"
#include "window_model/lattice.h"
#include "window_model/run_control.h"
#include "window_model/update.h"

// Every allocation of the process is counted, so that the step benchmark can
// show that the kernel allocates nothing.
namespace {
std::int64_t allocations = 0;
}  // namespace

// Replacing the global allocation functions: memory from this operator new is
// released by the matching operator delete below, both over malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Steps after the start before the state is typical of a run: the initial 1%
// of C has died down to its steady few hundred sites by then.
constexpr int WarmUpSteps = 20;

void StartOfRun() {
  BuildInitialState();
  FillPayoffTable();
}

void SteadyState() {
  StartOfRun();
  for (int step = 0; step < WarmUpSteps; ++step) UpdateSites(SiteCount);
}

// Per-update and per-step rates, in a form the summary reads back, and the
// allocations made since `allocationsBefore`, per iteration.
void SetUpdateCounters(benchmark::State& state, std::int64_t updatesPerIteration,
                       std::int64_t allocationsBefore, std::int64_t sitesPerStep = SiteCount) {
  state.counters["allocs/iter"] = static_cast<double>(allocations - allocationsBefore) /
                                  static_cast<double>(state.iterations());
  const double updates = static_cast<double>(state.iterations() * updatesPerIteration);
  state.SetItemsProcessed(static_cast<std::int64_t>(updates));
  // Seconds per update: printed with its SI prefix, as "1.23ns".
  state.counters["t/update"] =
      benchmark::Counter(updates, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["steps/s"] =
      benchmark::Counter(updates / static_cast<double>(sitesPerStep), benchmark::Counter::kIsRate);
}

void BM_ReferenceUpdate(benchmark::State& state) {
  SteadyState();
  const std::int64_t before = allocations;
  for (auto _ : state) {
    for (std::int32_t i = 0; i < SiteCount; ++i) UpdateSite();
  }
  SetUpdateCounters(state, SiteCount, before);
}
BENCHMARK(BM_ReferenceUpdate)->Unit(benchmark::kMillisecond);

// The kernel one update per call: what the per-call work (threshold check,
// one block of three draws) costs on top of the update.
void BM_ProductionSingleUpdates(benchmark::State& state) {
  SteadyState();
  const std::int64_t before = allocations;
  for (auto _ : state) {
    for (std::int32_t i = 0; i < SiteCount; ++i) UpdateSites(1);
  }
  SetUpdateCounters(state, SiteCount, before);
}
BENCHMARK(BM_ProductionSingleUpdates)->Unit(benchmark::kMillisecond);

// One running step, as RunLoop makes it.
void BM_ProductionStep(benchmark::State& state) {
  SteadyState();
  const std::int64_t before = allocations;
  for (auto _ : state) UpdateSites(SiteCount);
  SetUpdateCounters(state, SiteCount, before);
}
BENCHMARK(BM_ProductionStep)->Unit(benchmark::kMillisecond);

// The first steps of a run, from the initial state: the busiest part, where
// the 1% of C sites switch back nearly at once.
constexpr int FirstSteps = 5;
void BM_ProductionFirstSteps(benchmark::State& state) {
  const std::int64_t before = allocations;
  for (auto _ : state) {
    state.PauseTiming();
    StartOfRun();
    state.ResumeTiming();
    for (int step = 0; step < FirstSteps; ++step) UpdateSites(SiteCount);
  }
  SetUpdateCounters(state, std::int64_t{FirstSteps} * SiteCount, before);
}
BENCHMARK(BM_ProductionFirstSteps)->Unit(benchmark::kMillisecond);

// One step of an instance of side state.range(0), in its steady state, as
// coordgame-batch makes it. Up to a side of about 1,000 the neighbourhood
// codes (one byte a site) stay in the caches of one core; beyond, every
// update is a cache miss, and the figure shows what memory costs.
void BM_InstanceStep(benchmark::State& state) {
  coordgame::Parameters parameters;
  parameters.side = static_cast<std::int32_t>(state.range(0));
  coordgame::Simulation simulation(parameters);
  simulation.BuildInitialState();
  for (int step = 0; step < WarmUpSteps; ++step) simulation.Step();
  const std::int64_t before = allocations;
  for (auto _ : state) simulation.Step();
  SetUpdateCounters(state, simulation.Sites(), before, simulation.Sites());
  state.SetLabel(coordgame::VectorPathName(coordgame::CurrentVectorPath()));
}
BENCHMARK(BM_InstanceStep)
    ->ArgName("side")
    ->Arg(64)
    ->Arg(420)
    ->Arg(421)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);

// One step of the window's run long after C has invaded: the lattice all C
// but for short-lived D sites. Nearly all of a whole run's 500,000 steps look
// like this, so its figure, not the early one, sets the run's time.
// The simulation is made once and goes on stepping across the calls the
// library makes to size its iterations: it stays invaded.
constexpr int InvadedAfterSteps = 4000;
void BM_InstanceStepInvaded(benchmark::State& state) {
  static coordgame::Simulation& simulation = [] () -> coordgame::Simulation& {
    static coordgame::Simulation invaded;
    invaded.BuildInitialState();
    for (int step = 0; step < InvadedAfterSteps; ++step) invaded.Step();
    return invaded;
  }();
  const std::int64_t before = allocations;
  for (auto _ : state) simulation.Step();
  SetUpdateCounters(state, simulation.Sites(), before);
  state.counters["c_share"] =
      static_cast<double>(simulation.CSites()) / static_cast<double>(simulation.Sites());
}
BENCHMARK(BM_InstanceStepInvaded)->Unit(benchmark::kMillisecond);

// One step of a lattice of small domains: a symmetric game (T = 0, S = -1,
// neither strategy dominates), half C at the start and a low noise, so the
// domains coarsen slowly and after 20 steps about a quarter of the sites
// have a neighbour of the other strategy. The opposite of the invaded
// lattice, and the costliest case for the kernel's shortcut for uniform
// neighbourhoods.
void BM_InstanceStepDomains(benchmark::State& state) {
  coordgame::Parameters parameters;
  parameters.temptation = 0.0;
  parameters.sucker = -1.0;
  parameters.noise = 0.05;
  parameters.initialC = 0.5;
  coordgame::Simulation simulation(parameters);
  simulation.BuildInitialState();
  for (int step = 0; step < WarmUpSteps; ++step) simulation.Step();
  const std::int64_t before = allocations;
  for (auto _ : state) simulation.Step();
  SetUpdateCounters(state, simulation.Sites(), before);
}
BENCHMARK(BM_InstanceStepDomains)->Unit(benchmark::kMillisecond);

// A host that listens to everything: counts the repaints and the step ends.
class CountingHost : public coordgame::SimulationHost {
 public:
  void DrawSite(std::int32_t, std::int32_t, std::int32_t) override { ++paints; }
  void StepEnded(std::int64_t, std::int64_t cSites) override { last = cSites; }
  std::int64_t paints = 0;
  std::int64_t last = 0;
};

// The window's run on an instance, without a host (range 0) and with one that
// listens to every repaint and step end (range 1): the events cost nothing
// measurable, as repaints come only with switches in the visible corner.
void BM_InstanceStepHost(benchmark::State& state) {
  CountingHost host;
  coordgame::Simulation simulation({}, state.range(0) != 0 ? &host : nullptr);
  simulation.BuildInitialState();
  for (int step = 0; step < WarmUpSteps; ++step) simulation.Step();
  const std::int64_t before = allocations;
  for (auto _ : state) simulation.Step();
  benchmark::DoNotOptimize(host.last);
  SetUpdateCounters(state, simulation.Sites(), before);
}
BENCHMARK(BM_InstanceStepHost)->ArgName("host")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The console table, then the figures a reader compares.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!single && !median) continue;
      const auto found = run.counters.find("t/update");
      if (found != run.counters.end()) {
        std::string name = run.run_name.function_name;
        if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
        nsPerUpdate_[name] = found->second.value * 1e9;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const double reference = Find("BM_ReferenceUpdate");
    const double step = Find("BM_ProductionStep");
    std::printf("\nSummary (medians when repeated):\n");
    if (reference > 0 && step > 0) {
      std::printf("  reference update      %8.2f ns/update\n", reference);
      std::printf("  production, per step  %8.2f ns/update   %.1fx faster than the reference\n",
                  step, reference / step);
    }
    if (const double single = Find("BM_ProductionSingleUpdates"); single > 0) {
      std::printf("  production, 1 a call  %8.2f ns/update\n", single);
    }
    if (const double first = Find("BM_ProductionFirstSteps"); first > 0) {
      std::printf("  first %d steps of a run%7.2f ns/update\n", FirstSteps, first);
    }
    if (step > 0) {
      const double stepSeconds = step * 1e-9 * SiteCount;
      std::printf("  one step              %8.3f ms           %.0f steps/s\n", stepSeconds * 1e3,
                  1.0 / stepSeconds);
    }
    // A whole run is the invaded lattice's steps but for its first few
    // thousand; without that figure, the early step's stands in.
    const double invaded = Find("BM_InstanceStepInvaded");
    if (invaded > 0) {
      std::printf("  invaded lattice       %8.2f ns/update\n", invaded);
    }
    if (const double perUpdate = invaded > 0 ? invaded : step; perUpdate > 0) {
      std::printf("  whole run (%d steps), estimated: %.0f s\n", MaxSteps,
                  perUpdate * 1e-9 * SiteCount * MaxSteps);
    }
    if (const double base = Find("BM_InstanceStep/side:420"); base > 0) {
      std::printf("  instances, per side (ratio to side 420):\n");
      for (const int side : {64, 420, 421, 1024, 4096}) {
        const double ns = Find("BM_InstanceStep/side:" + std::to_string(side));
        if (ns > 0) std::printf("    side %5d          %8.2f ns/update   %.2fx\n", side, ns, ns / base);
      }
    }
    const double quiet = Find("BM_InstanceStepHost/host:0");
    const double listening = Find("BM_InstanceStepHost/host:1");
    if (quiet > 0 && listening > 0) {
      std::printf("  no host %8.2f, listening host %8.2f ns/update: %.3fx\n", quiet, listening,
                  listening / quiet);
    }
    std::fflush(stdout);
  }

 private:
  double Find(const std::string& name) const {
    const auto found = nsPerUpdate_.find(name);
    return found == nsPerUpdate_.end() ? 0.0 : found->second;
  }

  std::map<std::string, double> nsPerUpdate_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
