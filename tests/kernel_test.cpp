#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/geometry.h"
#include "model/kernel.h"
#include "model/kernel_detail.h"
#include "model/random.h"
#include "model/simulation.h"
#include "tests/model_state.h"
#include "window_model/lattice.h"
#include "window_model/random_table.h"
#include "window_model/update.h"

namespace {

using coordgame::VectorPath;

std::string PathName(const ::testing::TestParamInfo<VectorPath>& info) {
  return coordgame::VectorPathName(info.param);
}

// A path of the kernel as the tests force it: an instruction set, and whether
// the state has a mixed-site map (the 16-lane path screens from it on large
// lattices and gathers every code without it; every path keeps it up to date).
struct KernelPath {
  VectorPath path;
  bool map;
};
constexpr KernelPath AllKernelPaths[] = {{VectorPath::Plain, true},
                                         {VectorPath::Avx2, true},
                                         {VectorPath::Avx512, false},
                                         {VectorPath::Avx512, true}};

std::string KernelPathName(const KernelPath& path) {
  return std::string(coordgame::VectorPathName(path.path)) + (path.map ? "" : "_nomap");
}

// Where the state's mixed-site map disagrees with its codes, or "".
std::string MapDifference(const coordgame::KernelState& state) {
  const std::int64_t sites = std::int64_t{state.side} * state.side;
  for (std::int64_t site = 0; site < sites; ++site) {
    const bool mixed = (state.codes[site] & 0b11110) != 0;
    if (((state.mixed[site >> 5] >> (site & 31)) & 1) != (mixed ? 1u : 0u)) {
      return "site " + std::to_string(site) + (mixed ? " is mixed" : " is uniform");
    }
  }
  return "";
}

// --- the coordinate reduction ---

// The kernel's reduction on each path (the divisor's scalar form, the AVX-512
// lanes) against the plain remainder. A block of consecutive draws reduces
// to a stretch of the pattern 0, 1, ..., side - 1, 0, 1, ..., known beforehand.
// On the widest path of an optimised build every one of the 2^31 draws is
// checked for the window's side; otherwise, and for the other sides, every
// 257th block of 65,536 draws (the first and the last among them), and the
// draws either side of the lowest and the highest thousand multiples of the
// side, where an inexact quotient shows first. random_test holds the scalar
// divisor to the boundary draws of every side; the header proves the rest.
TEST(CoordinateDivisorTest, EveryPathEqualsThePlainRemainder) {
  constexpr std::int64_t block = 1 << 16;
  constexpr std::int64_t draws = std::int64_t{1} << 31;
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
  constexpr bool optimised = false;
#else
  constexpr bool optimised = true;
#endif
  const VectorPath widest = coordgame::VectorPathAvailable(VectorPath::Avx512) ? VectorPath::Avx512
                                                                               : VectorPath::Plain;
  std::vector<std::int32_t> in(block);
  std::vector<std::int32_t> out(block);
  // pattern[i] = i % side: a block starting at `first` must reduce to the
  // pattern from first % side on, compared in one memcmp.
  std::vector<std::int32_t> pattern;
  auto checkRun = [&](const coordgame::CoordinateDivisor& divisor, std::int64_t first,
                      VectorPath path) {
    // Not std::iota: its increment past the last draw, 2^31 - 1, would overflow.
    for (std::int64_t i = 0; i < block; ++i) in[i] = static_cast<std::int32_t>(first + i);
    coordgame::ReduceDraws(path, divisor, in.data(), out.data(), block);
    const std::int32_t* expected = pattern.data() + first % divisor.side;
    if (std::memcmp(out.data(), expected, block * sizeof(std::int32_t)) == 0) return true;
    const std::int64_t i = std::mismatch(out.begin(), out.end(), expected).first - out.begin();
    ADD_FAILURE() << "draw " << in[i] << " gave " << out[i] << ", expected " << expected[i];
    return false;
  };
  for (const std::int32_t side : {LatticeSide, 2, 4, 5, 64, 421, 1024, 16383, 16384}) {
    const coordgame::CoordinateDivisor divisor(side);
    pattern.resize(block + side);
    for (std::int64_t i = 0; i < block + side; ++i) pattern[i] = static_cast<std::int32_t>(i % side);
    for (const VectorPath path : {VectorPath::Plain, VectorPath::Avx512}) {
      if (!coordgame::VectorPathAvailable(path)) continue;
      SCOPED_TRACE("side " + std::to_string(side) + ", " + coordgame::VectorPathName(path));
      const bool exhaustive = optimised && side == LatticeSide && path == widest;
      const std::int64_t stride = (exhaustive ? 1 : 257) * block;
      for (std::int64_t start = 0; start < draws; start += stride) {
        const std::int64_t first = start + stride >= draws ? draws - block : start;
        ASSERT_TRUE(checkRun(divisor, first, path));
      }
      // Both sides of the lowest and highest multiples, and the top draw.
      std::vector<std::int32_t> edges;
      const std::int64_t top = (draws - 1) / side * side;
      for (std::int64_t k = 0; k < 1000; ++k) {
        for (const std::int64_t multiple : {k * side, top - k * side}) {
          for (const std::int64_t d : {multiple - 1, multiple, multiple + 1}) {
            if (d >= 0 && d < draws) edges.push_back(static_cast<std::int32_t>(d));
          }
        }
      }
      edges.push_back(2147483647);
      std::vector<std::int32_t> reduced(edges.size());
      coordgame::ReduceDraws(path, divisor, edges.data(), reduced.data(),
                             static_cast<std::int64_t>(edges.size()));
      for (std::size_t i = 0; i < edges.size(); ++i) {
        ASSERT_EQ(reduced[i], edges[i] % side) << "draw " << edges[i];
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

// The block draws of an instance's ring with the coordinates of other sides:
// the same draws as one at a time, each coordinate the plain remainder.
TEST_P(BlockDrawTest, CoordinatesOfOtherSides) {
  if (!coordgame::VectorPathAvailable(GetParam())) GTEST_SKIP() << "not on this machine";
  for (const std::int32_t side : {4, 5, 421, 1024, 16383, 16384}) {
    SCOPED_TRACE(side);
    std::vector<std::int32_t> ring(RandomRingSize), copy(RandomRingSize);
    coordgame::SeedRing(ring.data(), 12345);
    copy = ring;
    std::uint32_t counter = 4294967295u - 700, copyCounter = counter;
    constexpr std::uint32_t Count = 3000;
    std::vector<std::int32_t> draws(Count), coordinates(Count);
    coordgame::AdvanceRing(ring.data(), counter, Count, draws.data(), coordinates.data(),
                           coordgame::CoordinateDivisor(side), GetParam());
    for (std::uint32_t k = 0; k < Count; ++k) {
      const std::int32_t draw = coordgame::DrawFrom(copy.data(), copyCounter);
      ASSERT_EQ(draws[k], draw) << "draw " << k;
      ASSERT_EQ(coordinates[k], draw % side) << "draw " << k;
    }
    EXPECT_EQ(counter, copyCounter);
    EXPECT_EQ(ring, copy);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, BlockDrawTest, ::testing::ValuesIn(coordgame::AllVectorPaths),
                         PathName);

// --- production kernel against the reference ---

// Appends what a kernel paints to Painted(), as the window's host does.
class PaintedHost : public coordgame::SimulationHost {
 public:
  void DrawSite(std::int32_t x, std::int32_t y, std::int32_t strategy) override {
    Painted().push_back({x, y, strategy});
  }
};

// A kernel over the window's arrays (Lattice, RandomTable, RandomCounter,
// PayoffTable), as the default simulation's, but with codes and a path of its
// own, so that each test chooses the path without touching the window's
// simulation.
struct WindowKernel {
  explicit WindowKernel(KernelPath path)
      : codes(SiteCount + coordgame::KernelCodePadding),
        mixed(static_cast<std::size_t>(coordgame::KernelMixedWords(SiteCount))) {
    state = {.side = LatticeSide,
             .divisor = coordgame::CoordinateDivisor(LatticeSide),
             .cells = Lattice,
             .codes = codes.data(),
             .mixed = path.map ? mixed.data() : nullptr,
             .next = NextIndex,
             .prev = PrevIndex,
             .ring = RandomTable,
             .counter = &RandomCounter,
             .payoffs = PayoffTable,
             .inverseNoise = InverseNoise,
             .visibleSide = VisibleSide,
             .host = &host,
             .path = path.path};
  }
  std::vector<std::uint8_t> codes;
  std::vector<std::uint32_t> mixed;
  PaintedHost host;
  coordgame::KernelState state;
};

// The kernel the current test runs, if any; told of every change to Lattice.
coordgame::KernelState* testKernel = nullptr;

void LatticeWritten() {
  LatticeChanged();
  if (testKernel != nullptr) testKernel->codesStale = testKernel->countStale = true;
}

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
    LatticeWritten();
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
  LatticeWritten();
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
  // After each call the kernel's map must say what its codes say.
  const std::vector<Snapshot> kernel = Run(calls, [](std::int32_t n) {
    coordgame::RunKernel(*testKernel, n);
    if (testKernel->mixed != nullptr && n > 0) {
      EXPECT_EQ(MapDifference(*testKernel), "");
    }
  });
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

// Every kernel test runs once per path the machine has, set on its kernel.
class KernelTest : public ::testing::TestWithParam<KernelPath> {
 protected:
  void SetUp() override {
    if (!coordgame::VectorPathAvailable(GetParam().path)) GTEST_SKIP() << "not on this machine";
    ResetModelState();
    BuildInitialState();
    FillPayoffTable();
    RecordPainting();
    kernel_ = std::make_unique<WindowKernel>(GetParam());
    testKernel = &kernel_->state;
  }
  void TearDown() override { testKernel = nullptr; }

 private:
  std::unique_ptr<WindowKernel> kernel_;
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
  LatticeWritten();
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
  LatticeWritten();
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

INSTANTIATE_TEST_SUITE_P(Paths, KernelTest, ::testing::ValuesIn(AllKernelPaths),
                         [](const ::testing::TestParamInfo<KernelPath>& info) {
                           return KernelPathName(info.param);
                         });

// With a noise this small exp overflows or underflows for most
// neighbourhoods: p is exactly 0 or 1 and the thresholds clamp to 0 (never
// switch, not even for r = 0) and 2^31 (always switch, even for r = 2^31 - 1).
TEST(KernelThresholdTest, ClampToNoDrawAndEveryDraw) {
  double payoffs[8];
  coordgame::FillPayoffs(payoffs, 0.5, -0.4);
  std::int16_t cells[16] = {};
  std::uint8_t codes[16 + coordgame::KernelCodePadding];
  const std::int32_t next[4] = {1, 2, 3, 0}, prev[4] = {3, 0, 1, 2};
  std::vector<std::int32_t> ring(RandomRingSize);
  coordgame::SeedRing(ring.data(), 1);
  std::uint32_t counter = 0;
  coordgame::KernelState state{.side = 4,
                               .divisor = coordgame::CoordinateDivisor(4),
                               .cells = cells,
                               .codes = codes,
                               .next = next,
                               .prev = prev,
                               .ring = ring.data(),
                               .counter = &counter,
                               .payoffs = payoffs,
                               .inverseNoise = 1.0 / 0.001};
  coordgame::RunKernel(state, 1);
  // Code 0: a D site among D neighbours loses 1.6 by switching; code 0b11111:
  // a C site whose four neighbours differ from it, all D, gains 1.6.
  EXPECT_EQ(state.thresholds[0], 0u);
  EXPECT_EQ(state.thresholds[0b011111], 2147483648u);
  EXPECT_EQ(state.thresholds[0b011110], 2147483648u);  // D among four C
  EXPECT_EQ(state.thresholds[0b100001], 0u);            // C among four C, odd parity
  EXPECT_EQ(state.thresholds[0b111111], 2147483648u);  // C among four D, odd parity
  EXPECT_EQ(counter, 3u);

  // The window's noise never clamps.
  state.inverseNoise = 1.0 / 0.23;
  coordgame::RunKernel(state, 1);
  for (const std::uint32_t t : state.thresholds) {
    EXPECT_GT(t, 0u);
    EXPECT_LT(t, 2147483648u);
  }
}

// --- other sides, through the kernel's own state ---

// Records what a kernel paints.
class RecordingHost : public coordgame::SimulationHost {
 public:
  void DrawSite(std::int32_t x, std::int32_t y, std::int32_t strategy) override {
    painted.push_back({x, y, strategy});
  }
  std::vector<PaintedSite> painted;
};

// A lattice of side L in the kernel's explicit state, with its own ring; one
// site in `cEvery` C, scattered.
struct SideState {
  SideState(std::int32_t side, const double* payoffs, std::uint32_t cEvery = 5)
      : cells(static_cast<std::size_t>(side) * side),
        codes(cells.size() + coordgame::KernelCodePadding),
        mixed(static_cast<std::size_t>(coordgame::KernelMixedWords(std::int64_t{side} * side))),
        next(side),
        prev(side),
        ring(RandomRingSize) {
    for (std::int32_t i = 0; i < side; ++i) {
      next[i] = (i + 1) % side;
      prev[i] = (i + side - 1) % side;
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
      cells[i] = static_cast<std::int16_t>((i * 2654435761u >> 13) % cEvery == 0);
    }
    for (std::int32_t i = 0; i < RandomRingSize; ++i) ring[i] = (i * 48271 + 11) & 0x7fffffff;
    state = {.side = side,
             .divisor = coordgame::CoordinateDivisor(side),
             .cells = cells.data(),
             .codes = codes.data(),
             .next = next.data(),
             .prev = prev.data(),
             .ring = ring.data(),
             .counter = &counter,
             .payoffs = payoffs,
             .inverseNoise = 1.0 / 0.23,
             .visibleSide = 200,
             .host = &host};
  }
  // `updates` updates in calls of uneven sizes on `path`.
  void Run(KernelPath path, std::int64_t updates) {
    state.path = path.path;
    state.mixed = path.map ? mixed.data() : nullptr;
    for (std::int64_t done = 0, n = 1; done < updates; done += n, n = n * 3 + 1) {
      coordgame::RunKernel(state, std::min(n, updates - done));
    }
  }
  std::vector<std::int16_t> cells;
  std::vector<std::uint8_t> codes;
  std::vector<std::uint32_t> mixed;
  std::vector<std::int32_t> next;
  std::vector<std::int32_t> prev;
  std::vector<std::int32_t> ring;
  std::uint32_t counter = 4294967295u - 70000;  // the counter wraps during the run
  RecordingHost host;
  coordgame::KernelState state;
};

// Each path against the plain one for sides other than 420, a few steps in
// calls of uneven sizes, with the payoffs of the default run, of a parameter
// set with near-certain switches, and with halves that differ by parity (the
// AVX-512 path falls back to its blocks): the same cells, ring, counter,
// paintings, a C count that matches the cells, and a map that matches the
// codes. Side 1,100 is above PrefetchFromSide, so the loops that prefetch
// codes run too, and side 5,800 above KernelMapFromSide, so the map screens each
// lane: an eighth of a step with the default payoffs and one C in 2,000 sites
// (most batches refused on the map, a few lanes gathering codes), and a
// sixteenth of one with one C in 5 (the screen lets most batches through and
// turns itself off and on again; the near-certain switches read codes for
// lanes whatever their map bit says).
TEST(KernelSideTest, EveryPathAgreesWithThePlainPathForOtherSides) {
  const double defaults[8] = {0, 0.5, -0.4, 1, 0, 0.5, -0.4, 1};
  const double hot[8] = {0, 1.3, -0.9, 1, 0, 1.3, -0.9, 1};
  const double byParity[8] = {0, 0.5, -0.4, 1, 0, 0.7, -0.1, 1};
  static_assert(coordgame::detail::PrefetchFromSide <= 1100, "a side that prefetches codes");
  static_assert(coordgame::KernelMapFromSide <= 5800, "a side that the map screens");
  const std::vector<const double*> all = {defaults, hot, byParity};
  const struct {
    std::int32_t side;
    std::int64_t updates;
    std::vector<const double*> payoffs;
    std::uint32_t cEvery;
  } cases[] = {{4, 3 * 4 * 4, all, 5},         {5, 3 * 5 * 5, all, 5},
               {64, 3 * 64 * 64, all, 5},      {421, 3 * 421 * 421, all, 5},
               {1024, 3 * 1024 * 1024, all, 5}, {1100, 3 * 1100 * 1100, all, 5},
               {5800, 5800 * 5800 / 8, {defaults}, 2000}, {5800, 5800 * 5800 / 16, {defaults, hot}, 5}};
  for (const auto& c : cases) {
    for (const double* payoffs : c.payoffs) {
      SideState plain(c.side, payoffs, c.cEvery);
      plain.Run({VectorPath::Plain, false}, c.updates);
      std::int64_t count = 0;
      for (const std::int16_t cell : plain.cells) count += cell;
      EXPECT_EQ(plain.state.cSites, count) << "side " << c.side;
      EXPECT_EQ(plain.state.parityFree, payoffs != byParity);
      for (const KernelPath path : AllKernelPaths) {
        if (!coordgame::VectorPathAvailable(path.path)) continue;
        SCOPED_TRACE("side " + std::to_string(c.side) + ", " + KernelPathName(path));
        SideState other(c.side, payoffs, c.cEvery);
        other.Run(path, c.updates);
        EXPECT_EQ(other.cells, plain.cells);
        EXPECT_EQ(other.ring, plain.ring);
        EXPECT_EQ(other.counter, plain.counter);
        EXPECT_EQ(other.host.painted, plain.host.painted);
        EXPECT_EQ(other.state.cSites, plain.state.cSites);
        if (path.map) {
          EXPECT_EQ(MapDifference(other.state), "");
        }
      }
    }
  }
}

}  // namespace
