#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "geometry.h"
#include "kernel.h"
#include "lattice.h"
#include "model_state.h"
#include "random.h"
#include "update.h"

namespace {

using coordgame::VectorPath;

// Every path this machine can run, for the tests that force each in turn.
std::vector<VectorPath> AvailablePaths() {
  std::vector<VectorPath> paths;
  for (const VectorPath path : coordgame::AllVectorPaths) {
    if (coordgame::VectorPathAvailable(path)) paths.push_back(path);
  }
  return paths;
}

std::string PathName(const ::testing::TestParamInfo<VectorPath>& info) {
  return coordgame::VectorPathName(info.param);
}

// --- the coordinate reduction ---

// CoordinateDivisor and the AVX-512 lanes against the plain remainder.
// Walking the draws in order, the remainder is known without dividing: it
// steps by one and wraps at the side. For the specified side every one of the
// 2^31 draws is checked in an optimised build; for the other sides, and in the
// many times slower sanitizer build, every 61st block of 65,536 draws, which
// includes the first and the last block (where the quotient's error is
// largest). The header proves the rest.
TEST(CoordinateDivisorTest, EqualsThePlainRemainder) {
  constexpr std::int64_t block = 1 << 16;
  constexpr std::int64_t draws = std::int64_t{1} << 31;
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
  constexpr bool optimised = false;
#else
  constexpr bool optimised = true;
#endif
  std::vector<std::int32_t> in(block);
  std::vector<std::int32_t> out(block);
  for (const std::int32_t side : {LatticeSide, 4, 5, 64, 421, 1024, 16383, 16384}) {
    const coordgame::CoordinateDivisor divisor(side);
    const std::int64_t stride = (optimised && side == LatticeSide ? 1 : 61) * block;
    for (const VectorPath path : {VectorPath::Plain, VectorPath::Avx512}) {
      if (!coordgame::VectorPathAvailable(path)) continue;
      SCOPED_TRACE("side " + std::to_string(side) + ", " + coordgame::VectorPathName(path));
      for (std::int64_t start = 0; start < draws; start += stride) {
        const std::int64_t first = start + stride >= draws ? draws - block : start;
        for (std::int64_t i = 0; i < block; ++i) in[i] = static_cast<std::int32_t>(first + i);
        coordgame::ReduceDraws(path, divisor, in.data(), out.data(), block);
        std::int32_t expected = static_cast<std::int32_t>(first % side);
        for (std::int64_t i = 0; i < block; ++i) {
          if (out[i] != expected) {
            FAIL() << "draw " << in[i] << " gave " << out[i] << ", expected " << expected;
          }
          expected = expected + 1 == side ? 0 : expected + 1;
        }
      }
    }
  }
}

// --- block draws ---

// AdvanceRandom against NextRandom one draw at a time, from the same ring and
// counter: the same ring, counter, draws and coordinates, for block sizes
// around the block limit and the ring size, and with the ring position and the
// counter wrapping inside the block.
class BlockDrawTest : public ::testing::TestWithParam<VectorPath> {};

TEST_P(BlockDrawTest, MatchesOneDrawAtATime) {
  if (!coordgame::VectorPathAvailable(GetParam())) GTEST_SKIP() << "not on this machine";
  const coordgame::CoordinateDivisor divisor(LatticeSide);
  struct Case {
    std::uint32_t start;
    std::uint32_t count;
  };
  const Case cases[] = {
      {0, 0},
      {0, 1},
      {0, 470},
      {0, 471},
      {0, 472},
      {123456, RandomRingSize},
      {16384 - 200, 1000},            // the destination wraps around the ring
      {4294967295u - 300, 2000},      // the counter wraps past 2^32
      {4294967295u, RandomRingSize},  // the very next draw wraps the counter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " count " + std::to_string(c.count));
    ResetModelState();
    SeedRandom(StartSeed);
    RandomCounter = c.start;
    std::vector<std::int32_t> draws(c.count + 1, -1);
    std::vector<std::int32_t> coordinates(c.count + 1, -1);
    coordgame::AdvanceRing(RandomTable, RandomCounter, c.count, draws.data(), coordinates.data(),
                           divisor, GetParam());
    const std::vector<std::int32_t> blockRing(RandomTable, RandomTable + RandomRingSize);
    const std::uint32_t blockCounter = RandomCounter;

    SeedRandom(StartSeed);
    RandomCounter = c.start;
    for (std::uint32_t k = 0; k < c.count; ++k) {
      const std::int32_t draw = NextRandom();
      ASSERT_EQ(draws[k], draw) << "draw " << k;
      ASSERT_EQ(coordinates[k], draw % LatticeSide) << "draw " << k;
    }
    EXPECT_EQ(draws[c.count], -1) << "wrote past the block";
    EXPECT_EQ(coordinates[c.count], -1) << "wrote past the block";
    EXPECT_EQ(blockCounter, RandomCounter);
    EXPECT_EQ(blockRing, std::vector<std::int32_t>(RandomTable, RandomTable + RandomRingSize));

    // The form without copies leaves the same ring and counter.
    SeedRandom(StartSeed);
    RandomCounter = c.start;
    coordgame::AdvanceRing(RandomTable, RandomCounter, c.count, nullptr, nullptr, divisor,
                           GetParam());
    EXPECT_EQ(RandomCounter, blockCounter);
    EXPECT_EQ(blockRing, std::vector<std::int32_t>(RandomTable, RandomTable + RandomRingSize));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, BlockDrawTest, ::testing::ValuesIn(coordgame::AllVectorPaths),
                         PathName);

// --- production kernel against the reference ---

struct Snapshot {
  std::vector<std::int16_t> lattice;
  std::vector<std::int32_t> ring;
  std::uint32_t counter;
  std::size_t painted;

  static Snapshot Take() {
    return {std::vector<std::int16_t>(Lattice, Lattice + SiteCount),
            std::vector<std::int32_t>(RandomTable, RandomTable + RandomRingSize), RandomCounter,
            Painted().size()};
  }

  void Restore() const {
    std::copy(lattice.begin(), lattice.end(), Lattice);
    std::copy(ring.begin(), ring.end(), RandomTable);
    RandomCounter = counter;
    LatticeChanged();
  }
};

// Where two snapshots first differ, or "" if they do not.
std::string FirstDifference(const Snapshot& reference, const Snapshot& kernel) {
  if (reference.counter != kernel.counter) {
    return "counter " + std::to_string(kernel.counter) + ", reference " +
           std::to_string(reference.counter);
  }
  for (std::int32_t i = 0; i < SiteCount; ++i) {
    if (reference.lattice[i] != kernel.lattice[i]) {
      return "site " + std::to_string(i / LatticeSide) + "," + std::to_string(i % LatticeSide);
    }
  }
  for (std::int32_t i = 0; i < RandomRingSize; ++i) {
    if (reference.ring[i] != kernel.ring[i]) return "ring entry " + std::to_string(i);
  }
  if (reference.painted != kernel.painted) {
    return std::to_string(kernel.painted) + " sites painted, reference " +
           std::to_string(reference.painted);
  }
  return "";
}

// Flips a few cells, as a test or a future tool might, and says so. Some lie in
// the visible corner and on the lattice's edges, where the neighbour codes wrap.
void Poke(int round) {
  const std::int32_t sites[][2] = {{0, 0}, {419, 0}, {0, 419}, {199, 200}, {210, 17}};
  for (const auto& s : sites) {
    const std::int32_t x = (s[0] + round) % LatticeSide;
    const std::int16_t cell = Lattice[SiteIndex(x, s[1])];
    Lattice[SiteIndex(x, s[1])] = static_cast<std::int16_t>(1 - cell);
  }
  LatticeChanged();
}

// One call of the sequence: `updates` updates in one call, then a poke or not.
struct Call {
  std::int32_t updates;
  bool pokeAfter;
};

// Runs the sequence with `update(n)` from the current state, a snapshot after
// every call.
std::vector<Snapshot> Run(const std::vector<Call>& calls,
                          const std::function<void(std::int32_t)>& update) {
  std::vector<Snapshot> after;
  int round = 0;
  for (const Call& call : calls) {
    update(call.updates);
    if (call.pokeAfter) Poke(round++);
    after.push_back(Snapshot::Take());
  }
  return after;
}

void ExpectKernelMatchesReference(const std::vector<Call>& calls) {
  const Snapshot start = Snapshot::Take();
  Painted().clear();
  const std::vector<Snapshot> kernel = Run(calls, [](std::int32_t n) { UpdateSites(n); });
  const std::vector<PaintedSite> kernelPainted = Painted();

  start.Restore();
  Painted().clear();
  const std::vector<Snapshot> reference = Run(calls, [](std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) UpdateSite();
  });

  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string difference = FirstDifference(reference[i], kernel[i]);
    ASSERT_EQ(difference, "") << "after call " << i << " of " << calls[i].updates << " updates";
  }
  EXPECT_EQ(kernelPainted, Painted());
}

// Sizes around the batch of 16 updates (48 draws), the block of 471 draws
// (157 updates) and the ring of 16,384 draws, a full step, and a run of short
// odd-sized calls, some followed by a poke of the lattice.
std::vector<Call> MixedCalls() {
  std::vector<Call> calls = {{1, false},   {15, false},        {16, false},       {17, true},
                             {31, false},  {32, false},        {33, false},       {47, false},
                             {48, true},   {49, false},        {470, false},      {471, true},
                             {472, false}, {156, false},       {157, false},      {158, true},
                             {0, false},   {16384 + 5, false}, {SiteCount, true}, {SiteCount, false}};
  for (std::int32_t n = 1; n <= 400; n += 13) calls.push_back({n, n % 3 == 0});
  return calls;
}

// Every kernel test runs once per path the machine has, forced.
class KernelTest : public ::testing::TestWithParam<VectorPath> {
 protected:
  void SetUp() override {
    if (!coordgame::VectorPathAvailable(GetParam())) GTEST_SKIP() << "not on this machine";
    coordgame::ForceVectorPath(GetParam());
    ResetModelState();
    BuildInitialState();
    FillPayoffTable();
    RecordPainting();
  }
  void TearDown() override { coordgame::ForceVectorPath(coordgame::BestVectorPath()); }
};

TEST_P(KernelTest, MatchesTheReferenceFromTheInitialState) {
  ExpectKernelMatchesReference(MixedCalls());
}

TEST_P(KernelTest, MatchesTheReferenceAcrossTheCounterWrap) {
  // Just below 2^32, and not a multiple of 3 away from it, so that the wrap
  // falls inside an update's draws and inside a block.
  RandomCounter = 4294967295u - 1000;
  ExpectKernelMatchesReference(MixedCalls());
}

TEST_P(KernelTest, MatchesTheReferenceWhenMostUpdatesSwitch) {
  // Half the sites C, scattered: nearly every neighbourhood occurs and many
  // updates switch, so the neighbour codes change all the time.
  for (std::int32_t i = 0; i < SiteCount; ++i) {
    Lattice[i] = static_cast<std::int16_t>((static_cast<std::uint32_t>(i) * 2654435761u >> 13) & 1);
  }
  LatticeChanged();
  ExpectKernelMatchesReference({{SiteCount, false}, {1, true}, {5000, false}, {471, false}});
}

TEST_P(KernelTest, FollowsAChangedPayoffTable) {
  // With every payoff zero each update switches with probability 1/2; the
  // kernel must not keep the thresholds of the filled table, nor the other way
  // round.
  ExpectKernelMatchesReference({{2000, false}});
  for (double& payoff : PayoffTable) payoff = 0.0;
  ExpectKernelMatchesReference({{2000, false}});
  FillPayoffTable();
  ExpectKernelMatchesReference({{2000, false}});
  // Halves that differ: the parity now decides, and the kernel must see it.
  PayoffTable[4 + 1] = 0.7;
  PayoffTable[4 + 2] = -0.1;
  ExpectKernelMatchesReference({{SiteCount, false}, {33, false}});
}

// One batch of 16 updates whose sites neighbour each other, on an all-D
// lattice, with acceptance draws that switch a site only when it sees the
// switches made before it in the same batch: the first lane switches (10, 10)
// to C; the next lanes sit on its neighbours with draws above the all-D
// threshold but below the one-C-neighbour threshold; (10, 10) is then drawn
// again and switched back, and its neighbours once more.
TEST_P(KernelTest, LanesOfOneBatchSeeTheSwitchesBeforeThem) {
  std::fill(Lattice, Lattice + SiteCount, static_cast<std::int16_t>(StrategyD));
  LatticeChanged();
  constexpr std::int32_t never = 2147483647;
  constexpr std::int32_t ifNeighbourC = 5000000;  // all-D about 2.0e6, one C about 9.8e7
  const std::int32_t lanes[16][3] = {
      {10, 10, 0},     {11, 10, ifNeighbourC}, {10, 10, never}, {10, 11, ifNeighbourC},
      {9, 10, ifNeighbourC}, {10, 10, 0}, {11, 10, ifNeighbourC}, {10, 9, ifNeighbourC},
      {300, 300, never}, {11, 11, ifNeighbourC}, {10, 10, 0}, {12, 10, ifNeighbourC},
      {10, 11, never}, {200, 5, never}, {11, 10, 0}, {10, 10, ifNeighbourC}};
  std::vector<std::int32_t> draws;
  for (const auto& lane : lanes) draws.insert(draws.end(), {lane[0], lane[1], lane[2]});
  const std::uint32_t counter = RandomCounter;
  // ForceNextDraws takes an initializer list; build the ring by its rule.
  std::memset(RandomTable, 0, sizeof RandomTable);
  for (std::size_t k = 0; k < draws.size(); ++k) {
    RandomTable[(counter + 1 + k - RandomLag1) & RandomRingMask] = draws[k];
  }
  ExpectKernelMatchesReference({{16, false}});
  // The fixture does what it says: more than one lane switched.
  EXPECT_GE(Painted().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Paths, KernelTest, ::testing::ValuesIn(coordgame::AllVectorPaths),
                         PathName);

// --- other sides, through the kernel's own state ---

// A lattice of side L in the kernel's explicit state, with its own ring.
struct SideState {
  explicit SideState(std::int32_t side)
      : cells(static_cast<std::size_t>(side) * side),
        codes(cells.size() + coordgame::CodePadding),
        next(side),
        prev(side),
        ring(RandomRingSize) {
    for (std::int32_t i = 0; i < side; ++i) {
      next[i] = (i + 1) % side;
      prev[i] = (i + side - 1) % side;
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
      cells[i] = static_cast<std::int16_t>((i * 2654435761u >> 13) % 5 == 0);
    }
    for (std::int32_t i = 0; i < RandomRingSize; ++i) ring[i] = (i * 48271 + 11) & 0x7fffffff;
    state.side = side;
    state.divisor = coordgame::CoordinateDivisor(side);
    state.cells = cells.data();
    state.codes = codes.data();
    state.next = next.data();
    state.prev = prev.data();
    state.ring = ring.data();
    state.counter = &counter;
    state.visibleSide = 200;
    state.paint = [](void* context, std::int32_t x, std::int32_t y, std::int32_t strategy) {
      static_cast<std::vector<PaintedSite>*>(context)->push_back({x, y, strategy});
    };
    state.paintContext = &painted;
  }
  std::vector<std::int16_t> cells;
  std::vector<std::uint8_t> codes;
  std::vector<std::int32_t> next;
  std::vector<std::int32_t> prev;
  std::vector<std::int32_t> ring;
  std::uint32_t counter = 4294967295u - 70000;  // the counter wraps during the run
  std::vector<PaintedSite> painted;
  coordgame::KernelState state;
};

// Each path against the plain one for sides other than 420, a few steps in
// calls of uneven sizes, with the payoffs of the default run and of a
// parameter set with near-certain switches: the same cells, ring, counter,
// paintings, and a C count that matches the cells.
TEST(KernelSideTest, EveryPathAgreesWithThePlainPathForOtherSides) {
  const double defaults[8] = {0, 0.5, -0.4, 1, 0, 0.5, -0.4, 1};
  const double hot[8] = {0, 1.3, -0.9, 1, 0, 1.3, -0.9, 1};
  for (const std::int32_t side : {4, 5, 64, 421, 1024}) {
    for (const auto* payoffs : {defaults, hot}) {
      SideState plain(side);
      SetThresholds(plain.state, payoffs, 1.0 / 0.23);
      BuildCodes(plain.state);
      plain.state.path = VectorPath::Plain;
      const std::int64_t steps = 3 * std::int64_t{side} * side;
      for (std::int64_t done = 0, n = 1; done < steps; done += n, n = n * 3 + 1) {
        coordgame::RunKernel(plain.state, std::min(n, steps - done));
      }
      std::int64_t c = 0;
      for (const std::int16_t cell : plain.cells) c += cell;
      EXPECT_EQ(plain.state.cSites, c) << "side " << side;
      for (const VectorPath path : AvailablePaths()) {
        SCOPED_TRACE("side " + std::to_string(side) + ", " + coordgame::VectorPathName(path));
        SideState other(side);
        SetThresholds(other.state, payoffs, 1.0 / 0.23);
        BuildCodes(other.state);
        other.state.path = path;
        for (std::int64_t done = 0, n = 1; done < steps; done += n, n = n * 3 + 1) {
          coordgame::RunKernel(other.state, std::min(n, steps - done));
        }
        EXPECT_EQ(other.cells, plain.cells);
        EXPECT_EQ(other.ring, plain.ring);
        EXPECT_EQ(other.counter, plain.counter);
        EXPECT_EQ(other.painted, plain.painted);
        EXPECT_EQ(other.state.cSites, plain.state.cSites);
      }
    }
  }
}

}  // namespace
