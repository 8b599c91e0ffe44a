/*
 * Checks that the tables of a sweep's shards merge into one table ordered by run and step, and
 * that input which is not exactly one whole sweep is refused. The tables are built in memory as
 * pairs of file name and CSV text. Tests of accepted input go through the Merge helper and compare
 * the complete output text. The refusal test calls MergeTables itself, because it needs both the
 * empty result and the message left in the error string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/table_merge.h"

namespace coordgame {
namespace {

// Rows here are keyed by run and step together, so a run may have many rows but each step only
// once.
const std::string RunsHeader = "run,side,seed,step,c_sites\n";
// Without a step column a run has a single row. The last field repeats the sweep's run count:
// "0,1,5,2" is run 0 of 2.
const std::string SummaryHeader = "run,seed,steps,runs\n";

std::string Merge(const std::vector<TableFile>& files, std::string& error,
                  std::optional<std::int64_t> runs = std::nullopt) {
  // A refusal becomes text that equals no expected table, so the comparison fails and the streamed
  // error tells why.
  return MergeTables(files, runs, error).value_or("<refused>");
}

TEST(TableMergeTest, SortsByRunThenStepAndKeepsRowsAsWritten) {
  // Shards 0/2 and 1/2 of four runs, each run's rows together, runs in the
  // order they finished; numbers stay as written, byte for byte.
  const std::vector<TableFile> files = {
      {"runs-0.csv", RunsHeader + "2,8,3,0,10\n2,8,3,5,12\n0,8,1,0,7\n0,8,1,5,0.50\n"},
      {"runs-1.csv", RunsHeader + "3,8,4,0,1e-05\n3,8,4,5,9\n1,8,2,0,4\n1,8,2,5,4\n"},
  };
  std::string error;
  EXPECT_EQ(Merge(files, error), RunsHeader +
                                     "0,8,1,0,7\n0,8,1,5,0.50\n1,8,2,0,4\n1,8,2,5,4\n"
                                     "2,8,3,0,10\n2,8,3,5,12\n3,8,4,0,1e-05\n3,8,4,5,9\n")
      << error;
  // The file holding run 1 comes first, so the order must come from the run numbers, not from the
  // order of the files.
  EXPECT_EQ(Merge({{"s-1.csv", SummaryHeader + "1,2,5,2\n"}, {"s-0.csv", SummaryHeader + "0,1,5,2\n"}},
                  error),
            SummaryHeader + "0,1,5,2\n1,2,5,2\n")
      << error;
  // A run's rows apart in its file, their steps interleaved with each other
  // or in two pieces out of order, merge row by row.
  EXPECT_EQ(Merge({{"a.csv", RunsHeader + "1,8,2,5,4\n0,8,1,5,3\n0,8,1,0,7\n1,8,2,0,9\n0,8,1,9,1\n"}}, error),
            RunsHeader + "0,8,1,0,7\n0,8,1,5,3\n0,8,1,9,1\n1,8,2,0,9\n1,8,2,5,4\n")
      << error;
  // Run 0 resumes after run 1 with steps 3 and 9. Step 3 belongs between 0 and 5, so appending the
  // second piece to the first would not be enough.
  EXPECT_EQ(Merge({{"a.csv", RunsHeader + "0,8,1,0,7\n0,8,1,5,3\n1,8,2,0,9\n0,8,1,3,2\n0,8,1,9,1\n"}}, error),
            RunsHeader + "0,8,1,0,7\n0,8,1,3,2\n0,8,1,5,3\n0,8,1,9,1\n1,8,2,0,9\n")
      << error;
  // An empty shard (more shards than runs) merges as nothing.
  EXPECT_EQ(Merge({{"s-0.csv", SummaryHeader + "0,1,5,1\n"}, {"s-1.csv", SummaryHeader}}, error),
            SummaryHeader + "0,1,5,1\n");
}

// The shards' tables, whose sweep column names their shard count, merge into
// the table of the sweep run in one process: shards=1.
TEST(TableMergeTest, MergedShardsAreTheWholeSweep) {
  const std::string header = "run,step,c_sites,sweep\n";
  // Ends in a newline, so it serves as both the last field and the end of a row.
  const std::string shard = "steps=5;every=5;rows=2;shards=2;values=0000abcd\n";
  const std::string whole = "steps=5;every=5;rows=2;shards=1;values=0000abcd\n";
  std::string error;
  EXPECT_EQ(Merge({{"r-1.csv", header + "1,0,3," + shard + "1,5,4," + shard},
                   {"r-0.csv", header + "0,0,1," + shard + "0,5,2," + shard}},
                  error),
            header + "0,0,1," + whole + "0,5,2," + whole + "1,0,3," + whole + "1,5,4," + whole)
      << error;
}

TEST(TableMergeTest, RefusesWhatIsNotOneWholeSweep) {
  // An absent runs count leaves the size to the runs column or, without one, to the run numbers
  // seen. That reveals a gap, but a missing last run needs the count. The message is only a part
  // of the expected error.
  struct Case {
    const char* name;
    std::vector<TableFile> files;
    std::optional<std::int64_t> runs;
    const char* message;
  };
  const Case cases[] = {
      {"no files", {}, std::nullopt, "nothing to merge"},
      {"empty file", {{"a.csv", ""}}, std::nullopt, "a.csv is not a table of a sweep"},
      {"no run column", {{"a.csv", "step,c_sites\n0,1\n"}}, std::nullopt, "not \"run\""},
      {"differing columns",
       {{"runs.csv", RunsHeader + "0,8,1,0,7\n"}, {"summary.csv", SummaryHeader + "1,2,5,2\n"}},
       std::nullopt, "summary.csv has other columns than runs.csv"},
      {"row cut short", {{"a.csv", SummaryHeader + "0,1,5,1\n1,2"}}, std::nullopt, "ends inside a row"},
      {"row with a field missing", {{"a.csv", SummaryHeader + "0,1,5\n"}}, std::nullopt,
       "a.csv line 2 is not a row"},
      {"run number not a number", {{"a.csv", SummaryHeader + "x,1,5,1\n"}}, std::nullopt,
       "line 2 is not a row"},
      {"a shard given twice",
       {{"s-0.csv", SummaryHeader + "0,1,5,2\n"}, {"s-0-copy.csv", SummaryHeader + "0,1,5,2\n"},
        {"s-1.csv", SummaryHeader + "1,2,5,2\n"}},
       std::nullopt, "run 0 is present twice, in s-0.csv and in s-0-copy.csv"},
      {"a run in two runs tables",
       {{"a.csv", RunsHeader + "0,8,1,0,7\n0,8,1,5,7\n"}, {"b.csv", RunsHeader + "0,8,1,9,7\n"}},
       std::nullopt, "run 0 is present twice, in a.csv and in b.csv"},
      {"a step twice", {{"a.csv", RunsHeader + "0,8,1,0,7\n0,8,1,0,7\n"}}, std::nullopt,
       "run 0 is present twice in a.csv (step 0)"},
      {"a step twice, apart", {{"a.csv", RunsHeader + "0,8,1,0,7\n0,8,1,5,7\n1,8,1,0,7\n0,8,1,5,7\n"}},
       std::nullopt, "run 0 is present twice in a.csv (step 5)"},
      {"a shard missing, per the summaries' runs column",
       {{"s-0.csv", SummaryHeader + "0,1,5,7\n3,1,5,7\n6,1,5,7\n"},
        {"s-2.csv", SummaryHeader + "2,1,5,7\n5,1,5,7\n"}},
       std::nullopt, "missing 2 of the sweep's 7 runs: 1, 4;"},
      {"the last run missing from a runs table, by --runs",
       {{"a.csv", RunsHeader + "0,8,1,0,7\n1,8,1,0,7\n"}}, 3, "missing 1 of the sweep's 3 runs: 2;"},
      {"a gap in a runs table", {{"a.csv", RunsHeader + "0,8,1,0,7\n2,8,1,0,7\n"}}, std::nullopt,
       "runs: 1;"},
      // Told from the rows alone: no memory in proportion to the runs claimed.
      {"almost every run of a huge --runs missing",
       {{"a.csv", RunsHeader + "0,8,1,0,7\n5,8,1,0,7\n"}}, 99999999999999,
       "missing 99999999999997 of the sweep's 99999999999999 runs: 1-4, 6-99999999999998;"},
      {"summaries of different sweeps",
       {{"a.csv", SummaryHeader + "0,1,5,2\n"}, {"b.csv", SummaryHeader + "1,1,5,3\n"}},
       std::nullopt, "sweep of \"3\" runs, the rows before to one of 2"},
      {"a damaged runs field",
       {{"a.csv", SummaryHeader + "0,1,5,2\n"}, {"b.csv", SummaryHeader + "1,1,5,\x1b[2J\n"}},
       std::nullopt, "b.csv line 2 belongs to a sweep of \"\\x1b[2J\" runs"},
      {"a run beyond the sweep", {{"a.csv", SummaryHeader + "0,1,5,1\n1,1,5,1\n"}}, std::nullopt,
       "beyond the sweep's 1 runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so a message left by an earlier one cannot satisfy the search below.
    std::string error;
    EXPECT_EQ(MergeTables(c.files, c.runs, error), std::nullopt);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(TableMergeTest, DescribesRunsAsRanges) {
  EXPECT_EQ(DescribeRuns({3}), "3");
  // Neighbours join into a range even when there are only two, as 9 and 10 do, while 7 stands
  // alone.
  EXPECT_EQ(DescribeRuns({1, 2, 3, 7, 9, 10}), "1-3, 7, 9-10");
  // The second argument limits how much is listed: two entries appear, and the dots stand for 4
  // and 6.
  EXPECT_EQ(DescribeRuns({0, 2, 4, 6}, 2), "0, 2, ...");
}

}  // namespace
}  // namespace coordgame
