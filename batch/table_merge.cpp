#include "batch/table_merge.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <tuple>

#include "batch/sweep_table.h"
#include "run/quote.h"
#include "run/sweep.h"

namespace coordgame {
namespace {


std::optional<std::int64_t> Number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (status != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

struct Row {
  std::int64_t run, step;
  std::size_t file;
  std::string_view line;  // with its line end
};

}  // namespace

std::string DescribeRuns(const std::vector<std::int64_t>& runs, std::size_t shown) {
  std::vector<RunRange> ranges;
  for (const std::int64_t run : runs) {
    if (!ranges.empty() && ranges.back().last + 1 == run) {
      ranges.back().last = run;
    } else {
      ranges.push_back({run, run});
    }
  }
  return DescribeRanges(ranges, shown);
}

std::string DescribeRanges(const std::vector<RunRange>& ranges, std::size_t shown) {
  std::string text;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i == shown) return text + ", ...";
    if (!text.empty()) text += ", ";
    text += std::to_string(ranges[i].first);
    if (ranges[i].last > ranges[i].first) text += '-' + std::to_string(ranges[i].last);
  }
  return text;
}

std::optional<std::string> MergeTables(const std::vector<TableFile>& files,
                                       std::optional<std::int64_t> expectedRuns,
                                       std::string& error) {
  if (files.empty()) {
    error = "nothing to merge: name the shards' files";
    return std::nullopt;
  }
  std::string_view header;
  std::optional<std::size_t> stepColumn, runsColumn, sweepColumn;
  std::optional<std::string_view> sweep;  // the first row's identity, with a sweep column
  std::size_t sweepFile = 0;
  std::size_t columns = 0;
  std::vector<Row> rows;
  std::optional<std::int64_t> runsInFiles;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string& name = files[f].name;
    const std::string_view text = files[f].text;
    const std::size_t headerEnd = text.find('\n');
    if (headerEnd == std::string_view::npos) {
      error = name + " is not a table of a sweep: it has no header line";
      return std::nullopt;
    }
    const std::string_view fileHeader = text.substr(0, headerEnd);
    if (f == 0) {
      header = fileHeader;
      const std::vector<std::string_view> names = SplitFields(header);
      if (names.front() != "run") {
        error = name + " is not a table of a sweep: its first column is " + QuoteInput(names.front()) +
                ", not \"run\"";
        return std::nullopt;
      }
      columns = names.size();
      for (std::size_t c = 0; c < names.size(); ++c) {
        if (names[c] == "step") stepColumn = c;
        if (names[c] == "runs") runsColumn = c;
        if (names[c] == "sweep") sweepColumn = c;
      }
    } else if (fileHeader != header) {
      error = name + " has other columns than " + files[0].name + ": " + QuoteInput(fileHeader) +
              " against " + QuoteInput(header) + "; merge the runs tables and the summaries separately";
      return std::nullopt;
    }
    if (text.back() != '\n') {
      error = name + " ends inside a row, as a file does whose writer was killed; run its "
              "shard again with --resume to complete it";
      return std::nullopt;
    }
    std::size_t lineNumber = 1;
    for (std::size_t from = headerEnd + 1; from < text.size(); ++lineNumber) {
      const std::size_t end = text.find('\n', from);
      const std::string_view line = text.substr(from, end - from);
      const std::vector<std::string_view> fields = SplitFields(line);
      const auto run = Number(fields.front());
      const auto step = stepColumn && fields.size() == columns ? Number(fields[*stepColumn])
                                                               : std::optional<std::int64_t>(0);
      if (fields.size() != columns || !run || !step) {
        error = name + " line " + std::to_string(lineNumber + 1) + " is not a row of this table: " +
                QuoteInput(line);
        return std::nullopt;
      }
      if (runsColumn) {
        const auto runs = Number(fields[*runsColumn]);
        if (!runs || (runsInFiles && *runs != *runsInFiles)) {
          error = name + " line " + std::to_string(lineNumber + 1) + " belongs to a sweep of " +
                  std::string(fields[*runsColumn]) + " runs, the rows before to one of " +
                  std::to_string(runsInFiles.value_or(0)) + ": these are not shards of one sweep";
          return std::nullopt;
        }
        runsInFiles = runs;
      }
      // Every row of one sweep carries its identity (run/sweep.h).
      if (sweepColumn && !sweep) sweep = fields[*sweepColumn], sweepFile = f;
      if (sweepColumn) {
        if (const std::string differs = IdentityDifference(fields[*sweepColumn], *sweep); !differs.empty()) {
          error = name + " line " + std::to_string(lineNumber + 1) + " is of another sweep than " +
                  files[sweepFile].name + ": " + differs + "; merge the files of one sweep";
          return std::nullopt;
        }
      }
      rows.push_back({*run, *step, f, text.substr(from, end - from + 1)});
      from = end + 1;
    }
  }

  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(a.run, a.step) < std::tie(b.run, b.step);
  });
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const Row& a = rows[i - 1];
    const Row& b = rows[i];
    const bool sameRow = a.run == b.run && a.step == b.step;
    if (sameRow || (a.run == b.run && a.file != b.file)) {
      error = "run " + std::to_string(b.run) + " is present twice" +
              (a.file != b.file ? ", in " + files[a.file].name + " and in " + files[b.file].name
                                : " in " + files[a.file].name) +
              (sameRow && stepColumn ? " (step " + std::to_string(b.step) + ")" : "") +
              ": merge each shard's file once";
      return std::nullopt;
    }
  }

  // A run of a runs table has every row its sweep records (IdentityRows):
  // one cut at a line boundary is not whole.
  const std::optional<std::int64_t> rowsPerRun =
      stepColumn && sweep ? IdentityRows(*sweep) : std::nullopt;
  for (std::size_t i = 0, first = 0; rowsPerRun && i < rows.size(); ++i) {
    if (i + 1 < rows.size() && rows[i + 1].run == rows[i].run) continue;
    if (static_cast<std::int64_t>(i + 1 - first) != *rowsPerRun) {
      error = files[rows[i].file].name + " has " + std::to_string(i + 1 - first) + " of the " +
              std::to_string(*rowsPerRun) + " rows of run " + std::to_string(rows[i].run) +
              ": the file was cut at a line; run its shard again to write it whole";
      return std::nullopt;
    }
    first = i + 1;
  }

  std::int64_t runs = runsInFiles.value_or(expectedRuns.value_or(rows.empty() ? 0 : rows.back().run + 1));
  if (runsInFiles && expectedRuns && *runsInFiles != *expectedRuns) {
    error = "the files are of a sweep of " + std::to_string(*runsInFiles) + " runs, not " +
            std::to_string(*expectedRuns);
    return std::nullopt;
  }
  // The gaps as ranges, so that memory follows the rows, not the runs
  // claimed (--runs 100000000 over a few rows).
  std::vector<RunRange> missing;
  std::int64_t missingRuns = 0;
  std::int64_t next = 0;
  const auto gapTo = [&](std::int64_t end) {
    if (next < end) {
      missing.push_back({next, end - 1});
      missingRuns += end - next;
    }
  };
  for (const Row& row : rows) {
    if (row.run >= runs) {
      error = files[row.file].name + " has run " + std::to_string(row.run) +
              ", beyond the sweep's " + std::to_string(runs) + " runs";
      return std::nullopt;
    }
    gapTo(row.run);
    next = row.run + 1;
  }
  gapTo(runs);
  if (!missing.empty()) {
    error = "missing " + std::to_string(missingRuns) + " of the sweep's " + std::to_string(runs) +
            " runs: " + DescribeRanges(missing) +
            "; a shard's file is missing or its sweep did not finish (--resume completes it)";
    return std::nullopt;
  }

  // Every run is here: the shards' tables become those of the sweep in one
  // process, whose identity says shards=1.
  const std::string whole = sweep && *sweepColumn + 1 == columns ? WholeSweepIdentity(*sweep) : std::string();
  std::string merged(header);
  merged += '\n';
  for (const Row& row : rows) {
    if (whole.empty()) {
      merged.append(row.line);
    } else {
      merged.append(row.line.substr(0, row.line.size() - 1 - sweep->size()));
      merged += whole;
      merged += '\n';
    }
  }
  return merged;
}

}  // namespace coordgame
