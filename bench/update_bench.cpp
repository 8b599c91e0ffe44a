// The update rule's cost: the reference update against the production kernel
// on the same kind of state, one step's worth per iteration, and what that
// means for a whole run; the kernel on instances of other sides; what a host
// that listens costs. After the usual table a summary prints the ratios and
// the run estimate from the medians (or the single runs) of this very run.

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include <string>
#include <utility>
#include <vector>

#include "bench/kernel_instance.h"
#include "bench/update_summary.h"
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
  state.SetLabel(coordgame::VectorPathName(coordgame::BestVectorPath()));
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

// --- the kernel against its own draws and against memory, at every side ---

using coordgame::VectorPath;

// Updates per iteration of the benchmarks below, whatever the side.
constexpr std::int64_t ChunkUpdates = std::int64_t{1} << 20;

// The sides of the no-cliff check: every power of two from 4 to the largest
// side, the window's, and from 512 on a side between each two (the area
// doubles from one to the next), where the caches end one after the other.
constexpr std::int32_t CliffSides[] = {4,    8,    16,   32,   64,   128,  256,
                                       420,  512,  724,  1024, 1448, 2048, 2896,
                                       4096, 5793, 8192, 11585, 16384};

// The kernel at side range(0) on path range(1) (-1: the best the machine has),
// with the mixed-site map when range(2) is 1 (as every Simulation runs it).
void BM_Kernel(benchmark::State& state) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  const VectorPath path = state.range(1) < 0 ? coordgame::BestVectorPath()
                                             : static_cast<VectorPath>(state.range(1));
  if (!coordgame::VectorPathAvailable(path)) {
    state.SkipWithError("path not available on this machine");
    return;
  }
  coordgame::bench::KernelInstance instance(side, path, state.range(2) != 0);
  const std::int64_t before = allocations;
  for (auto _ : state) instance.Run(ChunkUpdates);
  SetUpdateCounters(state, ChunkUpdates, before, std::int64_t{side} * side);
  state.SetLabel(coordgame::VectorPathName(path));
}
// Sides at which the best path also runs without the map, for the summary's
// ratio of the two: those where the 16-lane path screens from it
// (KernelMapFromSide); below, it runs the same loops either way.
constexpr std::int32_t UnmappedSides[] = {8192, 16384};
BENCHMARK(BM_Kernel)
    ->ArgNames({"side", "path", "map"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (const std::int32_t side : CliffSides) b->Args({side, -1, 1});
      for (const std::int32_t side : UnmappedSides) b->Args({side, -1, 0});
      for (const std::int32_t side : {LatticeSide, 4096}) {
        b->Args({side, static_cast<int>(VectorPath::Plain), 1});
        b->Args({side, static_cast<int>(VectorPath::Avx2), 1});
      }
    })
    ->Unit(benchmark::kMillisecond);

// What the kernel's draws cost alone: the generator making three draws per
// update in blocks, as fast as it goes (no copies), on the best path. Its
// t/update is the time of three draws.
void BM_DrawsOfUpdates(benchmark::State& state) {
  std::vector<std::int32_t> ring(RandomRingSize);
  coordgame::SeedRing(ring.data(), StartSeed);
  std::uint32_t counter = 0;
  const coordgame::CoordinateDivisor divisor(LatticeSide);
  const std::int64_t before = allocations;
  for (auto _ : state) {
    for (std::int64_t done = 0; done < 3 * ChunkUpdates; done += RandomBlockSize) {
      coordgame::AdvanceRing(ring.data(), counter, RandomBlockSize, nullptr, nullptr, divisor);
    }
    benchmark::DoNotOptimize(ring.data());
  }
  SetUpdateCounters(state, ChunkUpdates, before);
}
BENCHMARK(BM_DrawsOfUpdates)->Unit(benchmark::kMillisecond);

// The floor memory sets: one random byte read per update from an array of
// side range(0) squared bytes (the kernel's codes), each address known and
// prefetched PrefetchAhead reads before. The addresses come from Streams
// 64-bit multiplicative generators taken in turn, so that no chain of
// dependent multiplies sets the pace instead of memory (one generator
// measured 1.3 ns per read at side 420, its multiply's latency); each address
// waits in a ring from its prefetch to its read.
void BM_RandomReadFloor(benchmark::State& state) {
  constexpr std::uint32_t PrefetchAhead = 64;
  constexpr int Streams = 4;
  const auto side = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t size = side * side;
  const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size]());
  std::uint64_t streams[Streams] = {1, 2, 3, 4};
  std::uint64_t waiting[PrefetchAhead];
  auto next = [&](std::uint32_t i) {
    std::uint64_t& x = streams[i % Streams];
    x = x * 6364136223846793005u + 1442695040888963407u;
    return (x >> 32) * size >> 32;
  };
  for (std::uint32_t i = 0; i < PrefetchAhead; ++i) {
    waiting[i] = next(i);
    __builtin_prefetch(bytes.get() + waiting[i]);
  }
  std::uint32_t sum = 0;
  const std::int64_t before = allocations;
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < ChunkUpdates; i += Streams) {
#pragma GCC unroll 4
      for (std::uint32_t k = i; k < i + Streams; ++k) {
        std::uint64_t& slot = waiting[k % PrefetchAhead];
        sum += bytes[slot];
        slot = next(k);
        __builtin_prefetch(bytes.get() + slot);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  SetUpdateCounters(state, ChunkUpdates, before, static_cast<std::int64_t>(size));
}
// From side 256 on, where the codes leave the first-level cache, at every
// side of the no-cliff check: the kernel's steps from side to side are held
// against the floor's own.
constexpr std::int32_t FloorFromSide = 256;
BENCHMARK(BM_RandomReadFloor)
    ->ArgName("side")
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (const std::int32_t side : CliffSides) {
        if (side >= FloorFromSide) b->Arg(side);
      }
    })
    ->Unit(benchmark::kMillisecond);

// What the 16-lane path's decision reads costs alone: per batch of 16
// updates, the codes at 16 random sites of an array of side range(0) squared
// bytes gathered at once, each looked up in the thresholds (one permute) and
// compared with a draw, as the kernel decides a batch. The sites and draws
// come from a table made before timing, so no arithmetic forms them; the
// table (64 KiB) is read in order. Added to the draws' own time, it is what
// the kernel's draws and decisions cost apart, before any batch is formed.
__attribute__((target("avx512f"))) void GatherCodes(benchmark::State& state,
                                                    const std::uint8_t* codes,
                                                    const std::uint32_t* sites,
                                                    const std::uint32_t* draws,
                                                    std::size_t batches) {
  alignas(64) std::uint32_t thresholds[32];
  for (std::uint32_t i = 0; i < 32; ++i) thresholds[i] = i << 26;
  const __m512i low = _mm512_load_si512(thresholds);
  const __m512i high = _mm512_load_si512(thresholds + 16);
  std::int64_t accepted = 0;
  for (auto _ : state) {
    for (std::int64_t done = 0; done < ChunkUpdates; done += 16 * static_cast<std::int64_t>(batches)) {
      for (std::size_t b = 0; b < batches; ++b) {
        const __m512i site = _mm512_load_si512(sites + 16 * b);
        const __m512i code =
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, site, codes, 1);
        const __m512i threshold = _mm512_permutex2var_epi32(low, code, high);
        accepted += __builtin_popcount(
            _mm512_cmplt_epu32_mask(_mm512_load_si512(draws + 16 * b), threshold));
      }
    }
  }
  benchmark::DoNotOptimize(accepted);
}

void BM_CodeGatherFloor(benchmark::State& state) {
  if (!coordgame::VectorPathAvailable(VectorPath::Avx512)) {
    state.SkipWithError("path not available on this machine");
    return;
  }
  constexpr std::size_t Batches = 512;
  const auto side = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t size = side * side;
  std::vector<std::uint8_t> codes(size + coordgame::KernelCodePadding);
  struct alignas(64) Lane {
    std::uint32_t value[16];
  };
  std::vector<Lane> sites(Batches);
  std::vector<Lane> draws(Batches);
  std::uint64_t x = 1;
  for (std::size_t b = 0; b < Batches; ++b) {
    for (int lane = 0; lane < 16; ++lane) {
      x = x * 6364136223846793005u + 1442695040888963407u;
      sites[b].value[lane] = static_cast<std::uint32_t>((x >> 32) * size >> 32);
      draws[b].value[lane] = static_cast<std::uint32_t>(x >> 33);
      codes[sites[b].value[lane]] = static_cast<std::uint8_t>(x & 31);
    }
  }
  const std::int64_t before = allocations;
  GatherCodes(state, codes.data(), sites[0].value, draws[0].value, Batches);
  SetUpdateCounters(state, ChunkUpdates, before, static_cast<std::int64_t>(size));
}
BENCHMARK(BM_CodeGatherFloor)->ArgName("side")->Arg(LatticeSide)->Unit(benchmark::kMillisecond);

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

// The figures a reader compares.
class SummaryReporter : public coordgame::bench::UpdateSummaryReporter {
 private:
  void PrintSummary() const override {
    const double reference = Find("BM_ReferenceUpdate");
    const double step = Find("BM_ProductionStep");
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
    PrintKernelTargets(step, invaded);
    const double quiet = Find("BM_InstanceStepHost/host:0");
    const double listening = Find("BM_InstanceStepHost/host:1");
    if (quiet > 0 && listening > 0) {
      std::printf("  no host %8.2f, listening host %8.2f ns/update: %.3fx\n", quiet, listening,
                  listening / quiet);
    }
  }

  // The kernel against its draws, large sides against the window's and
  // against memory, every side against its neighbours, each path's figures.
  void PrintKernelTargets(double step, double invaded) const {
    auto kernel = [this](std::int32_t side, int path, int map = 1) {
      return Find("BM_Kernel/side:" + std::to_string(side) + "/path:" + std::to_string(path) +
                  "/map:" + std::to_string(map));
    };
    const double draws = Find("BM_DrawsOfUpdates");
    if (draws > 0) {
      std::printf("  three draws, in blocks%7.2f ns/update\n", draws);
      for (const auto& [what, ns] : {std::pair{"production step", step},
                                     std::pair{"invaded lattice", invaded},
                                     std::pair{"kernel, all D, 420", kernel(LatticeSide, -1)}}) {
        if (ns > 0) std::printf("  %-20s %5.2fx its draws (target <= 2.0)\n", what, ns / draws);
      }
      // The draws and the decision's read of the codes, timed apart: the
      // kernel measured to pay the two one after the other, so their sum is
      // what it costs before anything else, and its ratio to the draws what
      // the target above meets on this machine.
      if (const double gather = Find("BM_CodeGatherFloor/side:" + std::to_string(LatticeSide));
          gather > 0) {
        std::printf("  draws + gathering the codes alone: %.2f + %.2f ns = %.2fx the draws\n", draws,
                    gather, (draws + gather) / draws);
      }
    }
    const double base = kernel(LatticeSide, -1);
    if (base <= 0) return;
    // Each side against the one before it (the target) and against half its
    // side, next to the floor of its size and the floor's own step.
    auto floorOf = [this](std::int32_t side) {
      return Find("BM_RandomReadFloor/side:" + std::to_string(side));
    };
    std::printf("  kernel per side, all D, ns/update: against the side before (target <= 1.3) and\n"
                "  half the side; the prefetched random read of its size and its own step:\n");
    std::int32_t before = 0;
    for (const std::int32_t side : CliffSides) {
      const double ns = kernel(side, -1);
      if (ns <= 0) continue;
      std::printf("    side %5d %8.2f", side, ns);
      if (const double last = kernel(before, -1); before > 0 && last > 0) {
        std::printf("   %.2fx%s", ns / last, ns / last > 1.3 ? " over" : "     ");
      } else {
        std::printf("%14s", "");
      }
      if (const double half = kernel(side / 2, -1); side % 2 == 0 && half > 0) {
        std::printf("   %.2fx", ns / half);
      } else {
        std::printf("%8s", "");
      }
      if (const double floor = floorOf(side); floor > 0) {
        std::printf("   floor %6.2f", floor);
        if (const double last = floorOf(before); before > 0 && last > 0) {
          std::printf("   %.2fx", floor / last);
        }
      }
      std::printf("\n");
      before = side;
    }
    if (const double large = kernel(4096, -1); large > 0) {
      std::printf("  side 4096 / side 420:   %.2fx (target <= 1.5)\n", large / base);
    }
    // Against memory: where the kernel is near its floor, the floor's own
    // growth with the side bounds what any kernel reaches.
    for (const std::int32_t side : {LatticeSide, 4096, 16384}) {
      const double floor = Find("BM_RandomReadFloor/side:" + std::to_string(side));
      if (const double ns = kernel(side, -1); ns > 0 && floor > 0) {
        std::printf("  side %5d / prefetched random read of its size (%.2f ns): %.2fx%s\n", side,
                    floor, ns / floor, side == 16384 ? " (target <= 1.3)" : "");
      }
    }
    for (const std::int32_t side : UnmappedSides) {
      const double unmapped = kernel(side, -1, 0);
      if (const double ns = kernel(side, -1); ns > 0 && unmapped > 0) {
        std::printf("  side %5d without the map %7.2f ns/update: with it %.2fx\n", side, unmapped,
                    ns / unmapped);
      }
    }
    for (const std::int32_t side : {LatticeSide, 4096}) {
      for (const VectorPath path : {VectorPath::Plain, VectorPath::Avx2}) {
        if (const double ns = kernel(side, static_cast<int>(path)); ns > 0) {
          std::printf("  %-6s path, side %5d %7.2f ns/update\n", coordgame::VectorPathName(path),
                      side, ns);
        }
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return coordgame::bench::RunWithSummary(argc, argv, reporter);
}
