// The generator: draws one at a time (NextRandom, as the reference update
// makes them) against blocks made side by side (AdvanceRandom, as the kernel
// makes them), in time per draw.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "window_model/random_table.h"

namespace {

// Draws per iteration: one ring's worth.
constexpr std::int64_t Draws = RandomRingSize;

// Seconds per draw, printed with its SI prefix ("120ps").
void SetDrawCounter(benchmark::State& state) {
  state.counters["t/draw"] =
      benchmark::Counter(static_cast<double>(state.iterations() * Draws),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DrawOneAtATime(benchmark::State& state) {
  SeedRandom(StartSeed);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < Draws; ++i) benchmark::DoNotOptimize(NextRandom());
  }
  state.SetItemsProcessed(state.iterations() * Draws);
  SetDrawCounter(state);
}
BENCHMARK(BM_DrawOneAtATime);

// AdvanceRandom in blocks of state.range(0) draws, with or without the copies
// (draws and coordinates) the kernel reads.
void BM_DrawInBlocks(benchmark::State& state) {
  SeedRandom(StartSeed);
  const auto block = static_cast<std::uint32_t>(state.range(0));
  const bool copy = state.range(1) != 0;
  static std::int32_t draws[RandomRingSize];
  static std::int32_t coordinates[RandomRingSize];
  for (auto _ : state) {
    for (std::int64_t done = 0; done < Draws; done += block) {
      if (copy) {
        AdvanceRandom(block, draws, coordinates);
      } else {
        AdvanceRandom(block);
      }
    }
    benchmark::DoNotOptimize(RandomTable);
  }
  state.SetItemsProcessed(state.iterations() * Draws);
  SetDrawCounter(state);
}
BENCHMARK(BM_DrawInBlocks)
    ->ArgNames({"block", "copy"})
    ->Args({471, 0})
    ->Args({471, 1})
    ->Args({16384, 0});

}  // namespace

BENCHMARK_MAIN();
