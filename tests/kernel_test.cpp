#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "model/geometry.h"
#include "model/kernel.h"
#include "model/lattice.h"
#include "model/random.h"
#include "model/simulation.h"
#include "model/update.h"
#include "tests/model_state.h"

namespace {

// --- block draws ---

// AdvanceRandom against NextRandom one draw at a time, from the same ring and
// counter: the same ring, counter, draws and coordinates, for block sizes
// around the block limit and the ring size, and with the ring position and the
// counter wrapping inside the block.
TEST(BlockDrawTest, MatchesOneDrawAtATime) {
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
    AdvanceRandom(c.count, draws.data(), coordinates.data());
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
    AdvanceRandom(c.count);
    EXPECT_EQ(RandomCounter, blockCounter);
    EXPECT_EQ(blockRing, std::vector<std::int32_t>(RandomTable, RandomTable + RandomRingSize));
  }
}

// The block draws of an instance's ring with the coordinates of other sides:
// the same draws as one at a time, each coordinate the plain remainder.
TEST(BlockDrawTest, CoordinatesOfOtherSides) {
  for (const std::int32_t side : {4, 5, 421, 1024, 16383, 16384}) {
    SCOPED_TRACE(side);
    std::vector<std::int32_t> ring(RandomRingSize), copy(RandomRingSize);
    coordgame::SeedRing(ring.data(), 12345);
    copy = ring;
    std::uint32_t counter = 4294967295u - 700, copyCounter = counter;
    constexpr std::uint32_t Count = 3000;
    std::vector<std::int32_t> draws(Count), coordinates(Count);
    coordgame::AdvanceRing(ring.data(), counter, Count, draws.data(), coordinates.data(),
                           coordgame::CoordinateDivisor(side));
    for (std::uint32_t k = 0; k < Count; ++k) {
      const std::int32_t draw = coordgame::DrawFrom(copy.data(), copyCounter);
      ASSERT_EQ(draws[k], draw) << "draw " << k;
      ASSERT_EQ(coordinates[k], draw % side) << "draw " << k;
    }
    EXPECT_EQ(counter, copyCounter);
    EXPECT_EQ(ring, copy);
  }
}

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

// Sizes around the block of 471 draws (157 updates) and the ring of 16,384
// draws, a full step, and a run of short odd-sized calls, some followed by a
// poke of the lattice.
std::vector<Call> MixedCalls() {
  std::vector<Call> calls = {{1, false},         {470, false},      {471, true},       {472, false},
                             {156, false},       {157, false},      {158, true},       {0, false},
                             {16384 + 5, false}, {SiteCount, true}, {SiteCount, false}};
  for (std::int32_t n = 1; n <= 400; n += 13) calls.push_back({n, n % 3 == 0});
  return calls;
}

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetModelState();
    BuildInitialState();
    FillPayoffTable();
    RecordPainting();
  }
};

TEST_F(KernelTest, MatchesTheReferenceFromTheInitialState) {
  ExpectKernelMatchesReference(MixedCalls());
}

TEST_F(KernelTest, MatchesTheReferenceAcrossTheCounterWrap) {
  // Just below 2^32, and not a multiple of 3 away from it, so that the wrap
  // falls inside an update's draws and inside a block.
  RandomCounter = 4294967295u - 1000;
  ExpectKernelMatchesReference(MixedCalls());
}

TEST_F(KernelTest, MatchesTheReferenceWhenMostUpdatesSwitch) {
  // Half the sites C, scattered: nearly every neighbourhood occurs and many
  // updates switch, so the neighbour codes change all the time.
  for (std::int32_t i = 0; i < SiteCount; ++i) {
    Lattice[i] = static_cast<std::int16_t>((static_cast<std::uint32_t>(i) * 2654435761u >> 13) & 1);
  }
  LatticeChanged();
  ExpectKernelMatchesReference({{SiteCount, false}, {1, true}, {5000, false}, {471, false}});
}

TEST_F(KernelTest, FollowsAChangedPayoffTable) {
  // With every payoff zero each update switches with probability 1/2; the
  // kernel must not keep the thresholds of the filled table, nor the other way
  // round.
  ExpectKernelMatchesReference({{2000, false}});
  for (double& payoff : PayoffTable) payoff = 0.0;
  ExpectKernelMatchesReference({{2000, false}});
  FillPayoffTable();
  ExpectKernelMatchesReference({{2000, false}});
}

// With a noise this small exp overflows or underflows for most
// neighbourhoods: p is exactly 0 or 1 and the thresholds clamp to 0 (never
// switch, not even for r = 0) and 2^31 (always switch, even for r = 2^31 - 1).
TEST(KernelThresholdTest, ClampToNoDrawAndEveryDraw) {
  double payoffs[8];
  coordgame::FillPayoffs(payoffs, 0.5, -0.4);
  std::int16_t cells[16] = {};
  std::uint8_t codes[16];
  const std::int32_t next[4] = {1, 2, 3, 0}, prev[4] = {3, 0, 1, 2};
  std::vector<std::int32_t> ring(RandomRingSize);
  coordgame::SeedRing(ring.data(), 1);
  std::uint32_t counter = 0;
  coordgame::KernelState state;
  state.side = 4;
  state.divisor = coordgame::CoordinateDivisor(4);
  state.cells = cells;
  state.codes = codes;
  state.next = next;
  state.prev = prev;
  state.ring = ring.data();
  state.counter = &counter;
  state.payoffs = payoffs;
  state.inverseNoise = 1.0 / 0.001;
  coordgame::RunKernel(state, 1);
  // Code 0: a D site among D neighbours loses 1.6 by switching; code 1: a C
  // site among D neighbours gains 1.6.
  EXPECT_EQ(state.thresholds[0], 0u);
  EXPECT_EQ(state.thresholds[1], 2147483648u);
  EXPECT_EQ(state.thresholds[0b011110], 2147483648u);  // D among four C
  EXPECT_EQ(state.thresholds[0b111111], 0u);            // C among four C, odd parity
  EXPECT_EQ(counter, 3u);

  // The window's noise never clamps.
  state.inverseNoise = 1.0 / 0.23;
  coordgame::RunKernel(state, 1);
  for (const std::uint32_t t : state.thresholds) {
    EXPECT_GT(t, 0u);
    EXPECT_LT(t, 2147483648u);
  }
}

}  // namespace
