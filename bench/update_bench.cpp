// The update rule's cost: the reference update against the production kernel
// on the same kind of state, one step's worth per iteration, and what that
// means for a whole run. After the usual table a summary prints the ratio and
// the run estimate from the medians (or the single runs) of this very run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>

#include <unistd.h>
#include <string>
#include <vector>

#include "kernel.h"
#include "lattice.h"
#include "random.h"
#include "run_control.h"
#include "update.h"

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
                       std::int64_t allocationsBefore) {
  state.counters["allocs/iter"] = static_cast<double>(allocations - allocationsBefore) /
                                  static_cast<double>(state.iterations());
  const double updates = static_cast<double>(state.iterations() * updatesPerIteration);
  state.SetItemsProcessed(static_cast<std::int64_t>(updates));
  // Seconds per update: printed with its SI prefix, as "1.23ns".
  state.counters["t/update"] =
      benchmark::Counter(updates, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["steps/s"] = benchmark::Counter(updates / SiteCount, benchmark::Counter::kIsRate);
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

// The kernel on its own state for side state.range(0), default payoffs, from
// 1% C scattered and 20 warm-up steps: one step per iteration. Side 420 here
// is the figure the other sides are held to (within 1.3x).
void BM_KernelSide(benchmark::State& state) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  const std::size_t sites = static_cast<std::size_t>(side) * side;
  std::vector<std::int16_t> cells(sites);
  std::vector<std::uint8_t> codes(sites + coordgame::CodePadding);
  std::vector<std::int32_t> next(side), prev(side), ring(RandomRingSize);
  std::uint32_t counter = 0;
  for (std::int32_t i = 0; i < side; ++i) {
    next[i] = (i + 1) % side;
    prev[i] = (i + side - 1) % side;
  }
  for (std::size_t i = 0; i < sites; ++i) cells[i] = (i * 2654435761u >> 9) % 100 == 0;
  SeedRandom(StartSeed);
  std::copy(RandomTable, RandomTable + RandomRingSize, ring.begin());
  coordgame::KernelState k;
  k.side = side;
  k.divisor = coordgame::CoordinateDivisor(side);
  k.cells = cells.data();
  k.codes = codes.data();
  k.next = next.data();
  k.prev = prev.data();
  k.ring = ring.data();
  k.counter = &counter;
  k.visibleSide = 0;
  k.path = coordgame::CurrentVectorPath();
  FillPayoffTable();
  coordgame::SetThresholds(k, PayoffTable, InverseNoise);
  coordgame::BuildCodes(k);
  for (int step = 0; step < WarmUpSteps; ++step) coordgame::RunKernel(k, std::int64_t{side} * side);
  const std::int64_t before = allocations;
  for (auto _ : state) coordgame::RunKernel(k, std::int64_t{side} * side);
  SetUpdateCounters(state, std::int64_t{side} * side, before);
  state.SetLabel(coordgame::VectorPathName(k.path));
}
BENCHMARK(BM_KernelSide)->ArgName("side")->Arg(64)->Arg(420)->Arg(421)->Arg(1024)
    ->Unit(benchmark::kMillisecond);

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
        nsPerUpdate_[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] = found->second.value * 1e9;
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
    if (const double base = Find("BM_KernelSide/side:420"); base > 0) {
      for (const char* side : {"64", "421", "1024"}) {
        const double t = Find(std::string("BM_KernelSide/side:") + side);
        if (t > 0) std::printf("  side %-5s             %8.2f ns/update   %.2fx the side 420 figure\n", side, t, t / base);
      }
    }
    if (step > 0) {
      const double stepSeconds = step * 1e-9 * SiteCount;
      std::printf("  one step              %8.3f ms           %.0f steps/s\n", stepSeconds * 1e3,
                  1.0 / stepSeconds);
      std::printf("  whole run (%d steps), estimated: %.0f s\n", MaxSteps, stepSeconds * MaxSteps);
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
