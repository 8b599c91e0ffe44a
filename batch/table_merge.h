#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace coordgame {

// One CSV file of a sweep as read from disk: its name (for messages) and
// its whole text.
struct TableFile {
  std::string name;
  std::string text;
};

// Merges tables of one kind written by shards of one sweep (runs tables or
// summaries) into one: the header once, then every row, sorted by run and,
// where there is a step column, by step. Rows are copied byte for byte.
//
// Refuses, with a sentence naming the file in `error`, and returns nullopt:
// no files; a file that is empty, has no "run" first column, ends inside a row
// or has a row with a different number of fields; files whose columns
// differ; a run present twice (in two files, or twice in one summary, or the
// same step of a run twice); and runs missing from the sweep. The sweep's
// size comes from a "runs" column (summaries carry it), else from
// `expectedRuns`, else it is the highest run present plus one, so that only
// gaps below it are found.
std::optional<std::string> MergeTables(const std::vector<TableFile>& files,
                                       std::optional<std::int64_t> expectedRuns,
                                       std::string& error);

// "3, 5-7, 10" for the sorted numbers, at most `shown` ranges before ", ...".
std::string DescribeRuns(const std::vector<std::int64_t>& runs, std::size_t shown = 10);
// The same for runs given as ranges first ... last, ascending and apart.
struct RunRange {
  std::int64_t first;
  std::int64_t last;
};
std::string DescribeRanges(const std::vector<RunRange>& ranges, std::size_t shown = 10);

}  // namespace coordgame
