// Whether one run gains from a second core. The run is split the only way its
// order allows: one thread makes the draws, reduces them and forms each
// update's site and acceptance draw; the other decides the updates in order
// from the codes and switches. The split is exact (checked against the
// one-thread kernel after every benchmark), and it only pays if handing the
// eight bytes an update needs from one core to the other costs less than the
// forming it takes off the deciding core. BM_Handover measures that handover
// alone: the same queue, with nothing computed on either side.
//
// Not part of the kernel: on the machines measured so far the handover alone
// cost more than a whole update on one core, so the split ran slower.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "bench/kernel_instance.h"
#include "bench/update_summary.h"
#include "model/kernel.h"
#include "model/kernel_detail.h"  // the switch the deciding thread applies
#include "model/random.h"

namespace {

using coordgame::KernelState;

// Updates a block hands over: 432 draws, within one block of the generator.
constexpr std::uint32_t BlockUpdates = 144;
static_assert(3 * BlockUpdates <= RandomBlockSize);
constexpr std::uint64_t QueueBlocks = 64;
// Blocks per benchmark iteration: about a million updates.
constexpr std::uint64_t IterationBlocks = 7282;

using coordgame::bench::KernelInstance;

// The window's game on an all-D lattice of the given side, on the best path,
// with the mixed-site map a Simulation has.
KernelInstance Instance(std::int32_t side) {
  return KernelInstance(side, coordgame::BestVectorPath(), true);
}

// A single-producer, single-consumer queue of blocks; each side spins on the
// other's index.
struct alignas(64) Block {
  std::uint32_t site[BlockUpdates];
  std::uint32_t r[BlockUpdates];
};
struct Queue {
  Block blocks[QueueBlocks];
  alignas(64) std::atomic<std::uint64_t> produced{0};
  alignas(64) std::atomic<std::uint64_t> consumed{0};

  Block& ToFill(std::uint64_t b) {
    while (consumed.load(std::memory_order_acquire) + QueueBlocks <= b) {
    }
    return blocks[b % QueueBlocks];
  }
  void Filled(std::uint64_t b) { produced.store(b + 1, std::memory_order_release); }
  const Block& ToRead(std::uint64_t b) {
    while (produced.load(std::memory_order_acquire) <= b) {
    }
    return blocks[b % QueueBlocks];
  }
  void Read(std::uint64_t b) { consumed.store(b + 1, std::memory_order_release); }
};

// The forming thread: the generator's blocks, reduced, as sites and draws.
void Form(KernelState& s, Queue& queue, std::uint64_t blocks) {
  std::int32_t draws[3 * BlockUpdates];
  std::int32_t coordinates[3 * BlockUpdates];
  const auto side = static_cast<std::uint32_t>(s.side);
  for (std::uint64_t b = 0; b < blocks; ++b) {
    coordgame::AdvanceRing(s.ring, *s.counter, 3 * BlockUpdates, draws, coordinates, s.divisor,
                           s.path);
    Block& block = queue.ToFill(b);
    for (std::uint32_t k = 0; k < BlockUpdates; ++k) {
      block.site[k] = static_cast<std::uint32_t>(coordinates[3 * k]) * side +
                      static_cast<std::uint32_t>(coordinates[3 * k + 1]);
      block.r[k] = static_cast<std::uint32_t>(draws[3 * k + 2]);
    }
    queue.Filled(b);
  }
}

// The deciding thread: the updates in order, as the kernel's block loop
// decides them.
void Decide(KernelState& s, Queue& queue, std::uint64_t blocks) {
  const auto side = static_cast<std::uint32_t>(s.side);
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const Block& block = queue.ToRead(b);
    for (std::uint32_t k = 0; k < BlockUpdates; ++k) {
      const std::uint32_t site = block.site[k];
      if (block.r[k] < s.thresholds[s.codes[site]]) {
        const std::uint32_t x = site / side;
        coordgame::detail::Switch(s, x, site - x * side);
      }
    }
    queue.Read(b);
  }
}

void SetCounters(benchmark::State& state) {
  const double updates = static_cast<double>(IterationBlocks * BlockUpdates);
  state.counters["t/update"] =
      benchmark::Counter(updates, benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
}

// The kernel on one thread, the best path.
void BM_OneThread(benchmark::State& state) {
  KernelInstance instance = Instance(static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state) instance.Run(std::int64_t{IterationBlocks} * BlockUpdates);
  SetCounters(state);
}

// The same updates split over two threads; each iteration starts the forming
// thread and decides on this one. Checked against the one-thread kernel.
void BM_TwoThreads(benchmark::State& state) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  KernelInstance split = Instance(side);
  std::int64_t iterations = 0;
  for (auto _ : state) {
    const auto queue = std::make_unique<Queue>();
    std::thread former([&] { Form(split.State(), *queue, IterationBlocks); });
    Decide(split.State(), *queue, IterationBlocks);
    former.join();
    ++iterations;
  }
  KernelInstance one = Instance(side);
  one.Run(iterations * std::int64_t{IterationBlocks} * BlockUpdates);
  if (!split.SameAs(one)) state.SkipWithError("the split run differs from the one-thread run");
  SetCounters(state);
}

// The queue alone: the forming thread writes eight bytes an update, the
// deciding one reads them, nothing else.
void BM_Handover(benchmark::State& state) {
  std::uint64_t sum = 0;
  for (auto _ : state) {
    const auto queue = std::make_unique<Queue>();
    std::thread former([&] {
      for (std::uint64_t b = 0; b < IterationBlocks; ++b) {
        Block& block = queue->ToFill(b);
        for (std::uint32_t k = 0; k < BlockUpdates; ++k) {
          block.site[k] = static_cast<std::uint32_t>(b) + k;
          block.r[k] = k;
        }
        queue->Filled(b);
      }
    });
    for (std::uint64_t b = 0; b < IterationBlocks; ++b) {
      const Block& block = queue->ToRead(b);
      for (std::uint32_t k = 0; k < BlockUpdates; ++k) sum += block.site[k] ^ block.r[k];
      queue->Read(b);
    }
    former.join();
  }
  benchmark::DoNotOptimize(sum);
  SetCounters(state);
}

BENCHMARK(BM_OneThread)->ArgName("side")->Arg(1024)->Arg(LatticeSide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoThreads)->ArgName("side")->Arg(1024)->Arg(LatticeSide)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Handover)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ratios a reader compares.
class SummaryReporter : public coordgame::bench::UpdateSummaryReporter {
 private:
  void PrintSummary() const override {
    for (const int side : {1024, LatticeSide}) {
      const double one = Find("BM_OneThread/side:" + std::to_string(side));
      const double two = Find("BM_TwoThreads/side:" + std::to_string(side));
      if (one > 0 && two > 0) {
        std::printf("  side %4d: one thread %.2f, two threads %.2f ns/update: %.2fx%s\n", side,
                    one, two, one / two, side == 1024 ? " (kept from 1.3x with two free cores)" : "");
      }
    }
    if (const double handover = Find("BM_Handover"); handover > 0) {
      std::printf("  handing an update to the other core alone: %.2f ns\n", handover);
      std::printf("  (two threads spin on each other: the figures mean something only with two idle cores)\n");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return coordgame::bench::RunWithSummary(argc, argv, reporter);
}
