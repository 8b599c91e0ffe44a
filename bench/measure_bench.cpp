// What measuring every step costs: one step of a side-128 simulation without
// and with a measurement of its state, in two states, and the scan alone.
// Both variants of a state run repeatedly in random interleaving (unless the
// command line says otherwise), so that a shared machine's load falls on both
// alike; a summary prints the ratio of their medians of CPU time (on a shared
// machine a thread's wall time counts the other processes' turns too).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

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

void BM_Step(benchmark::State& state) {
  const coordgame::Parameters p = StateParameters(state.range(0));
  coordgame::Simulation simulation(p);
  simulation.BuildInitialState();
  for (int step = 0; step < WarmUpSteps; ++step) simulation.Step();
  coordgame::Measurement measurement(p.side, p.noise);
  const bool measure = state.range(1) != 0;
  for (auto _ : state) {
    simulation.Step();
    if (measure) measurement.Record(simulation);
  }
  benchmark::DoNotOptimize(measurement.Count());
  state.counters["c_share"] =
      static_cast<double>(simulation.CSites()) / static_cast<double>(simulation.Sites());
}
BENCHMARK(BM_Step)
    ->ArgNames({"state", "measure"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The scan alone, on a lattice of domains.
void BM_Observe(benchmark::State& state) {
  const coordgame::Parameters p = StateParameters(0);
  coordgame::Simulation simulation(p);
  simulation.BuildInitialState();
  for (int step = 0; step < WarmUpSteps; ++step) simulation.Step();
  for (auto _ : state) benchmark::DoNotOptimize(coordgame::Observe(simulation));
}
BENCHMARK(BM_Observe)->Unit(benchmark::kMicrosecond);

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (single || median) {
        microseconds_[run.run_name.function_name + "/" + run.run_name.args] =
            run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nSummary (CPU time, medians when repeated), side %d:\n", Side);
    for (const auto& [state, name] : {std::pair{0, "domains"}, std::pair{1, "invaded"}}) {
      const std::string stem = "BM_Step/state:" + std::to_string(state) + "/measure:";
      const double plain = Find(stem + "0"), measured = Find(stem + "1");
      if (plain > 0 && measured > 0) {
        std::printf("  %-8s step %8.1f us, measured %8.1f us: +%.1f %%\n", name, plain, measured,
                    100.0 * (measured / plain - 1.0));
      }
    }
    if (const double scan = Find("BM_Observe/"); scan > 0) {
      std::printf("  one scan (Observe) %8.2f us\n", scan);
    }
    std::fflush(stdout);
  }

 private:
  double Find(const std::string& name) const {
    const auto found = microseconds_.find(name);
    return found == microseconds_.end() ? 0.0 : found->second;
  }
  std::map<std::string, double> microseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions unless the command line chooses its own.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=9";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  bool chosen = false;
  for (int i = 1; i < argc; ++i) chosen = chosen || std::string(argv[i]).starts_with("--benchmark_repetitions");
  if (!chosen) {
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
