/*
 * Checks that a simulation saved to checkpoint bytes and restored goes on exactly as an
 * uninterrupted run would, and that damaged, foreign or inconsistent bytes are refused with a
 * precise reason. Round trips happen in memory: parameters are given as changes to the defaults, a
 * simulation is built and stepped, and the saved string is read back and compared. States are
 * compared exactly, without tolerance, so the tests rest on a run being fully determined by its
 * parameters and step count. The refusal cases edit a small valid checkpoint at offsets that
 * follow from its layout: text header, generator ring, packed cells, four-byte checksum.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/checkpoint.h"
#include "model/random.h"
#include "model/simulation.h"

namespace {

using coordgame::CheckpointParameterMismatch;
using coordgame::Crc32c;
using coordgame::Parameters;
using coordgame::ReadCheckpointHeader;
using coordgame::RestoreCheckpoint;
using coordgame::SaveCheckpoint;
using coordgame::Simulation;
using coordgame::SimulationHost;

// Starts from the default parameters, so a test states only what it changes, and a plain {} in a
// case table means the defaults.
Parameters With(const std::function<void(Parameters&)>& change) {
  Parameters p;
  change(p);
  return p;
}

// The initial state must be built before the first step. With steps = 0 the result is that initial
// state, which the tests use as a checkpoint taken before anything has run.
std::unique_ptr<Simulation> RunSteps(const Parameters& p, std::int64_t steps) {
  auto s = std::make_unique<Simulation>(p);
  s->BuildInitialState();
  for (std::int64_t i = 0; i < steps; ++i) s->Step();
  return s;
}

// A failure is only recorded here, because gtest's ASSERT macros cannot be used in a function that
// returns a value. The null pointer still reaches the caller, which has to check it before
// dereferencing.
std::unique_ptr<Simulation> Restored(const std::string& bytes) {
  std::string error;
  std::unique_ptr<Simulation> s = RestoreCheckpoint(bytes, error);
  EXPECT_NE(s, nullptr) << error;
  return s;
}

// Everything a run's future depends on, and what it reports.
void ExpectSameState(const Simulation& a, const Simulation& b) {
  // Fatal, because the memcmp calls below read a.Sites() cells from both sides and would run past
  // the end of a smaller lattice. It leaves only this helper, not the calling test.
  ASSERT_EQ(a.Sites(), b.Sites());
  EXPECT_EQ(a.StepsDone(), b.StepsDone());
  EXPECT_EQ(a.DrawCounter(), b.DrawCounter());
  EXPECT_EQ(a.CSites(), b.CSites());
  EXPECT_EQ(std::memcmp(a.Cells(), b.Cells(), sizeof(std::int16_t) * a.Sites()), 0) << "cells";
  // The ring is compared position by position, so equal values in a rotated order would count as a
  // difference.
  EXPECT_EQ(std::memcmp(a.Ring(), b.Ring(), sizeof(std::int32_t) * RandomRingSize), 0) << "ring";
}

TEST(Crc32cTest, KnownValueAndContinuation) {
  // This is the standard check value of CRC-32C, which tells it apart from the more common CRC-32.
  EXPECT_EQ(Crc32c("123456789"), 0xe3069283u);
  EXPECT_EQ(Crc32c(""), 0u);
  // The second argument is the checksum of the bytes that came before, so summing "1234" and then
  // "56789" must equal one pass over all nine digits.
  EXPECT_EQ(Crc32c("56789", Crc32c("1234")), 0xe3069283u);
}

// A run of N steps straight against k steps, a checkpoint, a fresh
// simulation restored from it and N - k more; and against a run restored
// after every single step.
TEST(CheckpointTest, ARestoredRunGoesOnBitForBit) {
  struct Case {
    const char* name;
    Parameters p;
    std::int64_t steps;
    std::vector<std::int64_t> splits;
  };
  // Each split is a step at which the run is saved, and must not exceed steps. A split of 0 saves
  // the initial state; a split equal to steps saves the finished run, and nothing is left to do
  // after restoring.
  const Case cases[] = {
      {"the window's run", {}, 8, {0, 1, 5, 8}},
      // An odd side, not a multiple of 8 sites, and the invasion under way.
      {"other parameters", With([](Parameters& p) {
         // 37 x 37 is 1369 sites, or 171 full bytes of cells and a single site in the last one.
         p.side = 37, p.temptation = 0.7, p.sucker = -0.1, p.noise = 0.5, p.initialC = 0.3,
         p.seed = 12345;
       }),
       40, {0, 1, 13, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<Simulation> straight = RunSteps(c.p, c.steps);
    for (const std::int64_t k : c.splits) {
      SCOPED_TRACE("saved at step " + std::to_string(k));
      // The saved simulation is a temporary that is gone by the end of this statement, so the
      // restored one has nothing but the bytes to go on from.
      std::unique_ptr<Simulation> s = Restored(SaveCheckpoint(*RunSteps(c.p, k)));
      ASSERT_NE(s, nullptr);
      for (std::int64_t i = k; i < c.steps; ++i) s->Step();
      ExpectSameState(*s, *straight);
    }
    std::unique_ptr<Simulation> chained = RunSteps(c.p, 0);
    for (std::int64_t i = 0; i < c.steps; ++i) {
      // The right side is finished before the assignment frees the old simulation, so saving from
      // the object about to be replaced is sound. Over 40 steps the state makes 40 round trips,
      // and a small loss in any of them would carry into the rest.
      chained = Restored(SaveCheckpoint(*chained));
      ASSERT_NE(chained, nullptr);
      chained->Step();
    }
    ExpectSameState(*chained, *straight);
  }
}

// The draw counter is kept whole: a run whose counter passes 2^32 goes on
// the same across a checkpoint. The state is put into a simulation that has
// run already, whose kernel must forget what it derived.
TEST(CheckpointTest, TheDrawCounterWrapsAcrossACheckpoint) {
  Parameters p = With([](Parameters& q) { q.side = 16, q.initialC = 0.4; });
  const std::unique_ptr<Simulation> start = RunSteps(p, 1);
  // Called twice to get two identical starting points, one for the straight run and one for the
  // split run. The copy q = p has to come before the seed is set, or it would overwrite the 7.
  const auto fromNearTheEnd = [&] {
    std::unique_ptr<Simulation> s = RunSteps(With([&](Parameters& q) { q = p, q.seed = 7; }), 3);
    // 0xffffff00 is 2^32 - 256, so the counter wraps after 256 more draws. The 1 is the number of
    // steps that start has taken.
    s->RestoreState(start->Ring(), 0xffffff00u, 1, [&](std::int16_t* cells) {
      std::memcpy(cells, start->Cells(), sizeof(std::int16_t) * start->Sites());
    });
    return s;
  };
  const std::unique_ptr<Simulation> straight = fromNearTheEnd();
  for (int i = 0; i < 3; ++i) straight->Step();
  // Guards the test itself: a counter that began at 0xffffff00 can be this small only if it has
  // passed 2^32 and started again from zero.
  ASSERT_LT(straight->DrawCounter(), 0x1000u);

  std::unique_ptr<Simulation> split = fromNearTheEnd();
  split = Restored(SaveCheckpoint(*split));
  ASSERT_NE(split, nullptr);
  // The checkpoint is taken before the wrap, so the restored simulation has to carry the counter
  // across 2^32 by itself.
  EXPECT_EQ(split->DrawCounter(), 0xffffff00u);
  for (int i = 0; i < 3; ++i) split->Step();
  ExpectSameState(*split, *straight);
}

// The header's numbers read back as the very doubles and integers saved,
// including those whose shortest text is long or unusual.
TEST(CheckpointTest, TheHeaderKeepsEveryParameterExactly) {
  const Parameters cases[] = {
      {},
      With([](Parameters& p) { p.side = 5, p.temptation = 0.1 + 0.2, p.sucker = -0.0; }),
      With([](Parameters& p) {
        // 4.9e-324 is the smallest positive double, and the seed is the largest one allowed.
        p.side = 4, p.temptation = 4.9e-324, p.sucker = -1e6, p.noise = 1e-300, p.initialC = 1.0,
        p.seed = 2147483646;
      }),
      With([](Parameters& p) {
        // The noise is the largest finite double, and the seed is the smallest one allowed.
        p.side = 9, p.temptation = 1e6, p.noise = 1.7976931348623157e308, p.initialC = 0.0,
        p.seed = 1;
      }),
  };
  for (const Parameters& p : cases) {
    SCOPED_TRACE(coordgame::FormatParameterValue(p.temptation));
    const std::unique_ptr<Simulation> s = RunSteps(p, 2);
    std::string error;
    const auto header = ReadCheckpointHeader(SaveCheckpoint(*s), error);
    ASSERT_TRUE(header) << error;
    EXPECT_EQ(header->version, coordgame::CheckpointVersion);
    EXPECT_EQ(header->parameters, p);
    // Compared as bits because 0.0 == -0.0 holds for doubles, so a lost sign on the second case's
    // sucker could pass a comparison by value.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(header->parameters.sucker),
              std::bit_cast<std::uint64_t>(p.sucker));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(header->parameters.temptation),
              std::bit_cast<std::uint64_t>(p.temptation));
    EXPECT_EQ(CheckpointParameterMismatch(header->parameters, p), "");
    EXPECT_EQ(header->step, 2);
    EXPECT_EQ(header->drawCounter, s->DrawCounter());
    EXPECT_EQ(header->cSites, s->CSites());
  }
}

// A front end's blocks come back as they were saved, whatever their bytes,
// and do not disturb the state.
TEST(CheckpointTest, AnnexesComeBackAsSaved) {
  const std::unique_ptr<Simulation> s = RunSteps(With([](Parameters& p) { p.side = 12; }), 3);
  // The last block is built with an explicit length of 3; without it the string would end at the
  // leading zero byte and come out empty.
  const std::vector<coordgame::CheckpointAnnex> annexes = {
      {"rows", "step 3\nsize 120\n"}, {"empty", ""}, {"chart_2", std::string("\0\n\xff", 3)}};
  coordgame::CheckpointHeader header;
  std::string error;
  const std::unique_ptr<Simulation> restored =
      RestoreCheckpoint(SaveCheckpoint(*s, annexes), error, nullptr, &header);
  ASSERT_NE(restored, nullptr) << error;
  EXPECT_EQ(header.annexes, annexes);
  ASSERT_NE(header.Annex("chart_2"), nullptr);
  EXPECT_EQ(*header.Annex("chart_2"), annexes[2].bytes);
  // Lookup needs the whole name: "chart" is only a prefix of "chart_2" and finds nothing.
  EXPECT_EQ(header.Annex("chart"), nullptr);
  ExpectSameState(*restored, *s);

  // The first three names are refused for their own form: empty, with a capital, with a hyphen.
  // The last is well formed and fails only because the list already holds "rows".
  for (const char* name : {"", "Rows", "a-b", "rows"}) {
    std::vector<coordgame::CheckpointAnnex> bad = {{"rows", ""}};
    bad.push_back({name, ""});
    EXPECT_THROW(SaveCheckpoint(*s, bad), std::invalid_argument) << '"' << name << '"';
  }
}

// Remembers the sites painted.
class PaintingHost : public SimulationHost {
 public:
  // The index fits a lattice of side 6 only, with x and y from 0 to 5; the vector access is
  // unchecked.
  void DrawSite(std::int32_t x, std::int32_t y, std::int32_t strategy) override {
    picture[x * 6 + y] = strategy;
  }
  // -1 marks a site that has not been painted, so one that restoring skips shows up as a mismatch.
  std::vector<std::int32_t> picture = std::vector<std::int32_t>(36, -1);
};

TEST(CheckpointTest, RestoringPaintsTheVisibleSites) {
  const std::unique_ptr<Simulation> s = RunSteps(With([](Parameters& p) {
    p.side = 6, p.initialC = 0.5;
  }), 3);
  PaintingHost host;
  std::string error;
  const std::unique_ptr<Simulation> restored = RestoreCheckpoint(SaveCheckpoint(*s), error, &host);
  ASSERT_NE(restored, nullptr) << error;
  // Relies on the cells being stored in the same order as the picture, site (x, y) at x * 6 + y.
  for (std::int64_t i = 0; i < 36; ++i) EXPECT_EQ(host.picture[i], s->Cells()[i]) << "site " << i;
}

// --- what is not a whole checkpoint ---

// A checkpoint of a 6 x 6 lattice: 36 sites, so the last byte of cells is
// half used.
std::string SmallCheckpoint() {
  return SaveCheckpoint(*RunSteps(With([](Parameters& p) { p.side = 6, p.initialC = 0.5; }), 2));
}

// Gives the offset just past the newline of the checksum line, which is where the ring begins. The
// bytes must contain that line.
std::size_t HeaderEnd(const std::string& bytes) {
  return bytes.find('\n', bytes.find("header_crc32c ")) + 1;
}

// Recomputes both checksums, as someone crafting a file would.
std::string Resealed(std::string bytes) {
  // The header checksum covers the bytes before its own line. It is renewed first because the
  // checksum at the end of the file also covers the digits written here.
  const std::size_t crcLine = bytes.find("header_crc32c ");
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", Crc32c(std::string_view(bytes).substr(0, crcLine)));
  // 14 is the length of "header_crc32c " with its space. Eight digits replace eight, so nothing
  // after them moves.
  bytes.replace(crcLine + 14, 8, hex);
  const std::uint32_t crc = Crc32c(std::string_view(bytes).substr(0, bytes.size() - 4));
  // Stored lowest byte first: 0xe3069283 would become 83 92 06 e3.
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
  return bytes;
}

// Changes the first occurrence only. The text must be present, since replace throws
// std::out_of_range when find has returned npos.
std::string Replaced(std::string bytes, const std::string& from, const std::string& to) {
  return bytes.replace(bytes.find(from), from.size(), to);
}

// bit is a mask, not a position: 1 flips the lowest bit and 0x80 the highest.
std::string Flipped(std::string bytes, std::size_t at, unsigned bit = 1) {
  bytes[at] = static_cast<char>(bytes[at] ^ bit);
  return bytes;
}

TEST(CheckpointTest, EveryDamagedOrForeignFileIsRefusedWithItsReason) {
  const std::string good = SmallCheckpoint();
  const std::size_t headerEnd = HeaderEnd(good);
  const std::size_t cellsAt = headerEnd + 4 * RandomRingSize;
  const std::size_t whole = good.size();
  // Pins the layout the offsets below depend on: four bytes per ring value, five bytes for 36
  // cells, four for the checksum.
  ASSERT_EQ(whole, cellsAt + 5 + 4);
  const std::string wholeText = std::to_string(whole);
  std::string error;
  const std::int64_t cSites = ReadCheckpointHeader(good, error)->cSites;
  // If the count were already 1, the case that rewrites it to 1 would leave the checkpoint valid.
  ASSERT_NE(cSites, 1);
  const std::string cSitesLine = "c_sites " + std::to_string(cSites) + "\n";
  // The three-byte block gives the header line "annex rows 3". The duplicate added below declares
  // 0 bytes, so the total length still fits and only the repeated name is wrong.
  const std::string withAnnex =
      SaveCheckpoint(*RunSteps(With([](Parameters& p) { p.side = 6; }), 0), {{"rows", "a\nb"}});
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  // The reasons also fix the order of checks. A changed version line is reported as such although
  // the header checksum no longer matches, and a cut file as truncated although its contents
  // checksum fails too. Flipping the "6" of the side gives "7", a plausible value that only the
  // checksum exposes. In the resealed cases, byte 4 * 100 + 3 is the top byte of ring value 100,
  // so 0x80 adds 2^31; 36 sites fill half of the fifth cell byte, and 0x10 is the first bit beyond
  // them.
  const Case cases[] = {
      {"empty", "", "empty, not a coordgame checkpoint"},
      {"cut in the first line", good.substr(0, 9), "truncated: it ends inside its first line"},
      {"cut in the header", good.substr(0, 60), "truncated: it ends inside its header"},
      {"cut in the ring", good.substr(0, headerEnd + 1000),
       "truncated: it ends after " + std::to_string(headerEnd + 1000) + " of its " + wholeText +
           " bytes"},
      {"last byte missing", good.substr(0, whole - 1),
       "truncated: it ends after " + std::to_string(whole - 1) + " of its " + wholeText + " bytes"},
      {"a byte too many", good + "\n", "corrupted: 1 byte follows its end"},
      {"a byte of the side flipped", Flipped(good, good.find("side 6") + 5),
       "corrupted: its header does not match its checksum"},
      {"a byte of the header's checksum flipped", Flipped(good, headerEnd - 2),
       "corrupted: its header does not match its checksum"},
      {"a byte of the ring flipped", Flipped(good, headerEnd + 777),
       "corrupted: its contents do not match its checksum"},
      {"a byte of the cells flipped", Flipped(good, cellsAt + 2),
       "corrupted: its contents do not match its checksum"},
      {"a byte of the checksum flipped", Flipped(good, whole - 1),
       "corrupted: its contents do not match its checksum"},
      {"a picture", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "not a coordgame checkpoint"},
      {"parameters", R"({"side": 420, "temptation": 0.5})", "not a coordgame checkpoint"},
      {"a table", "step,c_sites,c_fraction\n0,1764,0.01\n", "not a coordgame checkpoint"},
      {"a newer format", Replaced(good, "version 1\n", "version 2\n"),
       "written in checkpoint format 2, newer than this program reads (1)"},
      {"no format version", Replaced(good, "version 1\n", "side 6\n"),
       "corrupted: its second line is not a format version"},
      // Files whose checksums were made to match: what they say is still checked.
      {"invalid parameters", Resealed(Replaced(good, "seed 2593\n", "seed 0\n")),
       "corrupted: seed is 0; it must be a whole number from 1 to 2147483646"},
      {"a ring value of 2^31", Resealed(Flipped(good, headerEnd + 4 * 100 + 3, 0x80)),
       "corrupted: its generator ring holds a value of 2^31 or more"},
      {"a bit past the last site", Resealed(Flipped(good, cellsAt + 4, 0x10)),
       "corrupted: its last byte of cells has bits past the last site"},
      {"a C count unlike the cells", Resealed(Replaced(good, cSitesLine, "c_sites 1\n")),
       "corrupted: its header counts 1 C sites, its cells " + std::to_string(cSites)},
      {"an unknown line", Resealed(Replaced(good, "header_crc32c", "colour blue\nheader_crc32c")),
       "corrupted: its header has an unreadable line"},
      {"an annex named twice",
       Resealed(Replaced(withAnnex, "annex rows 3\n", "annex rows 3\nannex rows 0\n")),
       "corrupted: its header has an unreadable line"},
      {"an annex cut short", withAnnex.substr(0, withAnnex.size() - 5),
       "truncated: it ends after " + std::to_string(withAnnex.size() - 5) + " of its " +
           std::to_string(withAnnex.size()) + " bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // Reading just the header must refuse the same files for the same reasons, including damage in
    // the ring or cells.
    EXPECT_FALSE(ReadCheckpointHeader(c.bytes, error));
    EXPECT_EQ(error, c.reason);
    // Cleared so that the second comparison cannot pass on text left by the first call.
    error.clear();
    EXPECT_EQ(RestoreCheckpoint(c.bytes, error), nullptr);
    EXPECT_EQ(error, c.reason);
  }
}

TEST(CheckpointTest, AParameterMismatchNamesTheFirstThatDiffers) {
  struct Case {
    Parameters expected;
    const char* reason;
  };
  // The saved side is always the defaults. Where temptation and seed both differ, only temptation
  // is named. std::nextafter gives the double right next to -0.4, so the message needs all 17
  // digits to show a difference.
  const Case cases[] = {
      {{}, ""},
      {With([](Parameters& p) { p.side = 400; }), "saved with side 420, not 400"},
      {With([](Parameters& p) { p.temptation = 0.45, p.seed = 3; }),
       "saved with temptation 0.5, not 0.45"},
      {With([](Parameters& p) { p.sucker = std::nextafter(-0.4, 0.0); }),
       "saved with sucker -0.4, not -0.39999999999999997"},
      {With([](Parameters& p) { p.noise = 0.2; }), "saved with noise 0.23, not 0.2"},
      {With([](Parameters& p) { p.initialC = 0.02; }), "saved with initial_c 0.01, not 0.02"},
      {With([](Parameters& p) { p.seed = 1; }), "saved with seed 2593, not 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckpointParameterMismatch({}, c.expected), c.reason);
  // The two zeros are equal under ==, yet they count as a mismatch here, and the message keeps the
  // sign.
  EXPECT_EQ(CheckpointParameterMismatch(With([](Parameters& p) { p.sucker = 0.0; }),
                                        With([](Parameters& p) { p.sucker = -0.0; })),
            "saved with sucker 0, not -0");
}

}  // namespace
