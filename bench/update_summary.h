#pragma once

// What the benchmarks that end in a summary of ratios share: the console
// table, with each run's time per update (its "t/update" counter) kept for
// the summary printed after the table, and the main that runs them.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace coordgame::bench {

class UpdateSummaryReporter : public benchmark::ConsoleReporter {
 public:
  UpdateSummaryReporter()
      : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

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
    std::printf("\nSummary (medians when repeated):\n");
    PrintSummary();
    std::fflush(stdout);
  }

 protected:
  // The figures a reader compares, from Find.
  virtual void PrintSummary() const = 0;

  // Nanoseconds per update of the benchmark `name` ("BM_OneThread/side:1024"):
  // its median when repeated, 0 when it did not run or failed.
  double Find(const std::string& name) const {
    const auto found = nsPerUpdate_.find(name);
    return found == nsPerUpdate_.end() ? 0.0 : found->second;
  }

 private:
  std::map<std::string, double> nsPerUpdate_;
};

// The main of such a benchmark.
inline int RunWithSummary(int argc, char** argv, UpdateSummaryReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace coordgame::bench
