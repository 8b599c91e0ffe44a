/*
 * Works out how much of an interrupted sweep's output can be kept, from the texts of its summary
 * and its runs table. ReadSummaryToResume goes first: it checks the summary row by row and
 * collects the finished runs. FindRunsTableToResume then takes that set and measures the stretch
 * of the runs table that holds their rows. Both give their result as a length from the start of
 * the text, so what is kept must be one unbroken prefix. Neither touches a file; a mismatch ends
 * the check with a sentence in `error`.
 */
#include "batch/sweep_table.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "batch/table_merge.h"
#include "run/quote.h"

namespace coordgame {
namespace {

// Accepts only a whole decimal field: "12x" stops before its end, and an empty or overflowing one
// fails too, so each gives nullopt.
std::optional<std::int64_t> Number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (status != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The n-th comma of a line; npos when it has fewer.
std::size_t NthComma(std::string_view line, int n) {
  // npos + 1 wraps to 0, so the first search starts at the line's first character.
  std::size_t at = std::string_view::npos;
  for (int i = 0; i < n; ++i) {
    at = line.find(',', at + 1);
    if (at == std::string_view::npos) break;
  }
  return at;
}

}  // namespace

std::optional<ResumePoint> ReadSummaryToResume(std::string_view text, std::string_view name,
                                               const SweepAxes& axes, std::int64_t steps,
                                               const Shard& shard, std::string_view identity,
                                               bool measured, std::string& error) {
  const std::string file(name);
  const std::string_view header = measured ? MeasuredSummaryHeader() : SummaryHeader();
  if (text.substr(0, header.size()) != header) {
    const std::string_view other = measured ? SummaryHeader() : MeasuredSummaryHeader();
    error = file + (text.substr(0, other.size()) == other
                        ? std::string(" is the summary of a sweep ") + (measured ? "without" : "with") +
                              " --measure-from/--measure-every, unlike this one"
                        : std::string(" does not start with this program's summary header")) +
            ", so it is not the summary of this sweep; give the summary the sweep wrote, or start "
            "without --resume";
    return std::nullopt;
  }
  const std::int64_t runs = RunCount(axes);
  // The header's last character is its line end, dropped here so that it doesn't become part of
  // the last column.
  const std::size_t columns = SplitFields(header.substr(0, header.size() - 1)).size();
  ResumePoint point;
  point.summaryBytes = static_cast<std::int64_t>(header.size());
  std::size_t from = header.size();
  for (std::int64_t lineNumber = 2;; ++lineNumber) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) break;  // nothing left, or a cut last row
    const std::string_view line = text.substr(from, end - from);
    const std::vector<std::string_view> fields = SplitFields(line);
    const std::string where = file + " line " + std::to_string(lineNumber);
    const auto run = Number(fields[0]);
    // The later checks index fields 7 and 11, so a row with another number of columns must be
    // turned away first.
    if (fields.size() != columns || !run || *run < 0) {
      error = where + " is not a row of a summary: " + QuoteInput(line);
      return std::nullopt;
    }
    const auto rowRuns = Number(fields[11]);
    if (!rowRuns || *rowRuns != runs) {
      error = where + " is of a sweep of " + QuoteInput(fields[11]) + " runs; this one has " +
              std::to_string(runs) + ", so its parameters differ";
      return std::nullopt;
    }
    // Compared as text, not as numbers: a parameter written in any other way than RunFields writes
    // it counts as a difference. RunFields ends in a comma, hence the + 1 here and the - 1 in the
    // message.
    const std::string expected = RunFields(*run, RunParameters(axes, *run));
    if (line.substr(0, NthComma(line, 7) + 1) != expected) {
      error = where + " has run " + QuoteInput(line.substr(0, NthComma(line, 7))) +
              ", but run " + std::to_string(*run) + " of this sweep is " +
              expected.substr(0, expected.size() - 1) + ": the parameters differ";
      return std::nullopt;
    }
    // An unreadable steps field is nullopt, which equals no number, so it is refused here as well.
    if (Number(fields[7]) != steps) {
      error = where + " has run " + std::to_string(*run) + " with " + QuoteInput(fields[7]) +
              " steps, this sweep runs " + std::to_string(steps);
      return std::nullopt;
    }
    if (!shard.Holds(*run)) {
      error = where + " has run " + std::to_string(*run) + ", which is not in shard " +
              std::to_string(shard.index) + "/" + std::to_string(shard.count) +
              ": give the summary of this shard";
      return std::nullopt;
    }
    if (const std::string differs = IdentityDifference(fields.back(), identity); !differs.empty()) {
      error = where + " is of another sweep: " + differs +
              "; give the files of this sweep, or start without --resume";
      return std::nullopt;
    }
    if (!point.done.insert(*run).second) {
      error = where + " has run " + std::to_string(*run) + " a second time";
      return std::nullopt;
    }
    // Moves on only after a row has passed every check. With a header of 100 bytes, one row of 40
    // and a cut row of 25, summaryBytes ends at 140.
    from = end + 1;
    point.summaryBytes = static_cast<std::int64_t>(from);
  }
  return point;
}

// Needs point.done as ReadSummaryToResume filled it. point.csvBytes grows during the scan, so it
// means nothing after a false.
bool FindRunsTableToResume(std::string_view text, std::string_view name, bool longTable,
                           std::string_view identity, ResumePoint& point, std::string& error) {
  const std::string file(name);
  const std::string_view header = longTable ? LongHeader() : SeriesHeader();
  if (text.substr(0, header.size()) != header) {
    error = file + " does not start with the header \"" +
            std::string(header.substr(0, header.size() - 1)) +
            "\", so it is not the runs table of this sweep";
    return false;
  }
  point.csvBytes = static_cast<std::int64_t>(header.size());
  // An identity without a row count gives 0, which no run with rows can match, so such a run is
  // reported as incomplete.
  const std::int64_t rowsPerRun = IdentityRows(identity).value_or(0);
  const auto incomplete = [&](std::int64_t run, std::int64_t rows) {
    error = file + " has " + std::to_string(rows) + " of the " + std::to_string(rowsPerRun) +
            " rows of run " + std::to_string(run) +
            ", which the summary has done: it is not the runs table that goes with the summary";
    return false;
  };
  if (!longTable) {
    // One run: its rows are there whole when the summary has it, and
    // nothing else is.
    if (point.done.empty()) return true;
    // Less one for the header's own line end: 11 rows need 12 line ends.
    const auto rows = std::count(text.begin(), text.end(), '\n') - 1;
    if (rows != rowsPerRun || text.back() != '\n') return incomplete(*point.done.begin(), rows);
    point.csvBytes = static_cast<std::int64_t>(text.size());
    return true;
  }
  std::unordered_map<std::int64_t, std::int64_t> seen;  // rows of each run kept
  // -1 can't be mistaken for a run, since the summary check refuses negative ones.
  std::int64_t last = -1;
  bool cut = false;
  for (std::size_t from = header.size(); from < text.size();) {
    const std::size_t end = text.find('\n', from);
    const std::size_t comma = text.find(',', from);
    // A comma beyond the line end belongs to a later line, so this line has no run field.
    const auto run = end == std::string_view::npos || comma > end
                         ? std::nullopt
                         : Number(text.substr(from, comma - from));
    const bool kept = run && point.done.count(*run) != 0;
    if (!kept) {
      // The scan goes on after the cut, because a finished run's row further down couldn't be part
      // of the prefix and must be an error. So must a run that comes back: in 3, 3, 5, 3 the last
      // row finds 3 in `seen` while `last` is 5.
      cut = true;
    } else if (cut || (*run != last && seen.count(*run) != 0)) {
      error = file + " has rows of run " + std::to_string(*run) +
              " apart from the rest of its rows, which this program never writes; "
              "it is not the runs table that goes with the summary";
      return false;
    } else {
      const std::string_view line = text.substr(from, end - from);
      if (const std::string differs = IdentityDifference(line.substr(line.rfind(',') + 1), identity);
          !differs.empty()) {
        error = file + " has rows of run " + std::to_string(*run) + " of another sweep: " + differs +
                "; give the files of this sweep, or start without --resume";
        return false;
      }
      // A run's count is final only when another run begins. With 3 rows per run, the rows 4, 4, 7
      // fail at 7, with 2 of 3 for run 4.
      if (*run != last && last >= 0 && seen[last] != rowsPerRun) return incomplete(last, seen[last]);
      ++seen[*run];
      last = *run;
      point.csvBytes = static_cast<std::int64_t>(end + 1);
    }
    // Without this stop, npos + 1 would wrap to 0 and the scan would start over at the header.
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  // No later run follows the last one to trigger the check in the loop, so it is made here.
  if (last >= 0 && seen[last] != rowsPerRun) return incomplete(last, seen[last]);
  // `seen` holds only runs from point.done, so equal sizes mean that none is missing.
  if (seen.size() != point.done.size()) {
    std::vector<std::int64_t> missing;
    for (const std::int64_t run : point.done) {
      if (seen.count(run) == 0) missing.push_back(run);
    }
    // point.done is unordered; sorting makes the message list the runs in increasing order.
    std::sort(missing.begin(), missing.end());
    error = file + " lacks the rows of runs " + DescribeRuns(missing) +
            " that the summary has; it is not the runs table that goes with the summary";
    return false;
  }
  return true;
}

}  // namespace coordgame
