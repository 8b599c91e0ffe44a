#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run/table.h"

namespace coordgame {
namespace {

// c_fraction keeps the bytes the files have always had up to side 10,000 and
// tells every count apart above it.
TEST(TableTest, FractionFormat) {
  struct Case {
    const char* name;
    std::int64_t cSites, sites;
    const char* text;
  };
  const Case cases[] = {
      {"the window's first row", 1721, 176400, "0.00975624"},
      {"none", 0, 176400, "0.00000000"},
      {"all", 176400, 176400, "1.00000000"},
      // 8 / 4096 = 0.001953125 exactly: a tie, rounded up as ever (printf
      // would give ...12).
      {"an exact tie", 8, 4096, "0.00195313"},
      {"another tie", 40, 4096, "0.00976563"},
      {"no tie", 4095, 4096, "0.99975586"},
      {"side 10,000 still eight decimals", 1, 100'000'000, "0.00000001"},
      {"side 16384 nine", 1, 268'435'456, "0.000000004"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFraction(c.cSites, c.sites), c.text) << c.name;
  }
  // Neighbouring counts at the largest side read differently, at both ends.
  constexpr std::int64_t sites = std::int64_t{16384} * 16384;
  for (const std::int64_t count : {std::int64_t{0}, sites / 3, sites - 2}) {
    EXPECT_NE(FormatFraction(count, sites), FormatFraction(count + 1, sites)) << count;
  }
}

TEST(TableTest, RowsAndHeadersShareTheirColumns) {
  Parameters parameters;
  parameters.sucker = -0.25;
  parameters.noise = 1e-300;
  const std::string fields = RunFields(3, parameters);
  EXPECT_EQ(fields, "3,420,0.5,-0.25,1e-300,0.01,2593,");
  EXPECT_EQ(SeriesRow(fields, 7, 1721, 176400), "3,420,0.5,-0.25,1e-300,0.01,2593,7,1721,0.00975624\n");
  EXPECT_EQ(LongHeader(), "run,side,temptation,sucker,noise,initial_c,seed,step,c_sites,c_fraction,sweep\n");
  EXPECT_EQ(SplitFields(LongHeader().substr(0, LongHeader().size() - 1)).size(),
            SplitFields(SeriesRow(fields, 7, 1721, 176400, ",steps=10")).size());
  RunOutcome outcome{3, parameters, 10, 176400, 88200, 6, 1721, 0, 1.5, {}};
  const std::string summary = SummaryLine(outcome, 8, "steps=10");
  EXPECT_EQ(summary,
            "3,420,0.5,-0.25,1e-300,0.01,2593,10,88200,0.5,6,8,0.009756235827664399,0,1.500,steps=10\n");
  EXPECT_EQ(SplitFields(SummaryHeader()).size(), SplitFields(summary).size());
}

// The lines of a file come one at a time, whatever the reads' pieces: each
// with its number, its offset and whether it ended; a line longer than any
// table's row ends the reading with one line naming the file and the line.
TEST(TableTest, LinesOfAFileAndTheirRefusals) {
  char path[] = "/tmp/table_test_XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // Lines that cross the reads' 64 KiB pieces, the last without its end.
  std::string text;
  std::vector<std::string> lines;
  for (int i = 0; text.size() < 200000; ++i) {
    lines.push_back(std::string(static_cast<std::size_t>(i % 4000), 'x') + std::to_string(i));
    text += lines.back() + '\n';
  }
  lines.push_back("last");
  text += "last";
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);

  TableLines reader;
  std::string error;
  ASSERT_TRUE(reader.Open(path, error)) << error;
  std::string_view line;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_TRUE(reader.Next(line)) << i << ": " << reader.Error();
    EXPECT_EQ(line, lines[i]);
    EXPECT_EQ(reader.Number(), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(reader.Offset(), static_cast<std::int64_t>(offset));
    EXPECT_EQ(reader.Ended(), i + 1 < lines.size());
    offset += lines[i].size() + 1;
  }
  EXPECT_FALSE(reader.Next(line));
  EXPECT_EQ(reader.Error(), "");
  std::remove(path);

  const std::string tooLongText = "a\n" + std::string(MaxTableLineBytes + 1, '7') + "\n";
  TableLines tooLong(tooLongText, "t.csv");
  ASSERT_TRUE(tooLong.Next(line));
  EXPECT_FALSE(tooLong.Next(line));
  EXPECT_EQ(tooLong.Error(), "t.csv line 2 is longer than any table's row (more than 4096 bytes): it is "
                             "not one of this program's tables");
  TableLines missing;
  EXPECT_FALSE(missing.Open("/no/such/table.csv", error));
  EXPECT_EQ(error, "cannot read /no/such/table.csv: No such file or directory");
}

}  // namespace
}  // namespace coordgame
