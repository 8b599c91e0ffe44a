// A sweep's threads: four equal runs of the window's lattice (420 x 420, 40
// steps each, seeds 1 to 4) on one thread against two, in wall-clock time.
// After the table a line prints the ratio of the two from this very run; on a
// machine with two free cores it should be at least 1.7.

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <map>

#include "batch/sweep_run.h"

namespace coordgame {
namespace {

std::map<int, double> secondsByJobs;

void BM_FourRuns(benchmark::State& state) {
  static volatile std::sig_atomic_t noStop = 0;
  BatchPlan plan;
  plan.steps = 40;
  plan.axes.Of(coordgame::ParameterField::Seed) = {1, 2, 3, 4};
  plan.jobs = static_cast<int>(state.range(0));
  SweepConsole console(ProgressStyle::Off, stderr);
  for (auto _ : state) {
    if (RunSweep(plan, console, noStop) != ExitOk) state.SkipWithError("sweep failed");
  }
}
BENCHMARK(BM_FourRuns)->Arg(1)->Arg(2)->ArgName("jobs")->UseRealTime()->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const int jobs = run.benchmark_name().find("jobs:2") != std::string::npos ? 2 : 1;
      secondsByJobs[jobs] = run.GetAdjustedRealTime();
    }
  }
};

}  // namespace
}  // namespace coordgame

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  coordgame::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (coordgame::secondsByJobs.count(1) != 0 && coordgame::secondsByJobs.count(2) != 0) {
    std::printf("four runs: --jobs 2 is %.2fx as fast as --jobs 1\n",
                coordgame::secondsByJobs[1] / coordgame::secondsByJobs[2]);
  }
  benchmark::Shutdown();
}
