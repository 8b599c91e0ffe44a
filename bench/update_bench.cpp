#include <benchmark/benchmark.h>

#include "lattice.h"
#include "update.h"

namespace {

// Updates on the first run's initial state, one step's worth per iteration.
void Prepare() {
  BuildInitialState();
  FillPayoffTable();
}

void BM_ReferenceUpdate(benchmark::State& state) {
  Prepare();
  for (auto _ : state) {
    for (std::int32_t i = 0; i < SiteCount; ++i) UpdateSite();
  }
  state.SetItemsProcessed(state.iterations() * SiteCount);
}
BENCHMARK(BM_ReferenceUpdate)->Unit(benchmark::kMillisecond);

void BM_ProductionStep(benchmark::State& state) {
  Prepare();
  for (auto _ : state) UpdateSites(SiteCount);
  state.SetItemsProcessed(state.iterations() * SiteCount);
}
BENCHMARK(BM_ProductionStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
