// What a checkpoint costs: making one (the bytes), making and writing one
// onto the disk right after a step of the same lattice, restoring a run from
// one. BM_StepThenCheckpoint/side:4096's counters answer the two questions:
// how long one checkpoint of a side-4096 lattice takes (checkpoint_ms, to be
// well under a second) and what share of a long run one every ten minutes
// costs (ppm_every_10_min, in millionths, to be under 10,000 = 1 %). Repeat
// (--benchmark_repetitions=5) on a noisy machine and read the medians.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "model/checkpoint.h"
#include "model/simulation.h"
#include "run/output_file.h"

namespace {

constexpr int WarmUpSteps = 2;
constexpr double CheckpointInterval = 600.0;  // seconds: every ten minutes

// A run at `side` a few steps in, one per side for the whole process (the
// side-4096 one takes seconds to build).
coordgame::Simulation& RunAt(std::int32_t side) {
  static std::map<std::int32_t, std::unique_ptr<coordgame::Simulation>> runs;
  std::unique_ptr<coordgame::Simulation>& run = runs[side];
  if (run == nullptr) {
    coordgame::Parameters parameters;
    parameters.side = side;
    run = std::make_unique<coordgame::Simulation>(parameters);
    run->BuildInitialState();
    for (int step = 0; step < WarmUpSteps; ++step) run->Step();
  }
  return *run;
}

std::int32_t Side(const benchmark::State& state) { return static_cast<std::int32_t>(state.range(0)); }

void BM_SaveCheckpoint(benchmark::State& state) {
  const coordgame::Simulation& run = RunAt(Side(state));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string checkpoint = coordgame::SaveCheckpoint(run);
    bytes = checkpoint.size();
    benchmark::DoNotOptimize(checkpoint.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

// A checkpoint made and written as the runner writes it: a temporary file
// beside the name, flushed to the disk, renamed into place.
bool WriteCheckpoint(const coordgame::Simulation& run, const char* path) {
  std::string error;
  return coordgame::WriteFileWhole(path, coordgame::SaveCheckpoint(run), error);
}

// One step, then one checkpoint written to the disk, each timed on its own,
// so that both are measured side by side on the same lattice in the same
// moments of a noisy machine. The counters are per iteration: the step, the
// checkpoint, their ratio, and the share of a run that one checkpoint every
// ten minutes costs.
void BM_StepThenCheckpoint(benchmark::State& state) {
  coordgame::Simulation& run = RunAt(Side(state));
  const char* path = "checkpoint_bench.tmp";
  using Clock = std::chrono::steady_clock;
  Clock::duration stepping{}, checkpointing{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    run.Step();
    const Clock::time_point stepped = Clock::now();
    if (!WriteCheckpoint(run, path)) {
      state.SkipWithError("cannot write checkpoint_bench.tmp in the working folder");
      break;
    }
    stepping += stepped - start;
    checkpointing += Clock::now() - stepped;
  }
  ::unlink(path);
  const double iterations = static_cast<double>(state.iterations());
  const double step = std::chrono::duration<double>(stepping).count() / iterations;
  const double checkpoint = std::chrono::duration<double>(checkpointing).count() / iterations;
  state.counters["step_ms"] = step * 1e3;
  state.counters["checkpoint_ms"] = checkpoint * 1e3;
  state.counters["checkpoint/step"] = checkpoint / step;
  // In millionths: the table prints small numbers with SI prefixes.
  state.counters["ppm_every_10_min"] = 1e6 * checkpoint / CheckpointInterval;
}

void BM_RestoreCheckpoint(benchmark::State& state) {
  const std::string checkpoint = coordgame::SaveCheckpoint(RunAt(Side(state)));
  for (auto _ : state) {
    std::string error;
    std::unique_ptr<coordgame::Simulation> restored = coordgame::RestoreCheckpoint(checkpoint, error);
    if (restored == nullptr) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(restored->Cells());
  }
}

#define CHECKPOINT_BENCHMARK(name) \
  BENCHMARK(name)->ArgName("side")->Arg(420)->Arg(4096)->Unit(benchmark::kMillisecond)
CHECKPOINT_BENCHMARK(BM_SaveCheckpoint);
CHECKPOINT_BENCHMARK(BM_StepThenCheckpoint);
CHECKPOINT_BENCHMARK(BM_RestoreCheckpoint);
#undef CHECKPOINT_BENCHMARK

}  // namespace

BENCHMARK_MAIN();
