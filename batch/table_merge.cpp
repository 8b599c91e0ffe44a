#include "batch/table_merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "run/quote.h"
#include "run/sweep.h"
#include "run/table.h"

namespace coordgame {

namespace {

// A run or step number as the tables write it.
std::optional<std::int64_t> Number(std::string_view text) {
  const std::optional<std::int64_t> value = ReadWholeNumber(text);
  if (!value || *value < 0) return std::nullopt;
  return value;
}

// What is read back from a file in one go while the merged table is
// written: the rows of a sweep's files come back mostly in the order they
// lie, so one read serves many rows.
constexpr std::size_t WindowBytes = std::size_t{1} << 16;
// Files kept open at once while writing; more are closed and opened again.
constexpr std::size_t MaxOpenFiles = 64;
// The merged table goes to the sink in pieces of about this size.
constexpr std::size_t SinkBytes = std::size_t{1} << 20;

}  // namespace

// One shard's table: where its rows can be read again.
struct TableMerge::Input {
  std::string name;
  std::string held;       // the text of a file that cannot be read twice
  std::string_view text;  // the text in memory (held, or given); empty for a file
  bool inMemory = false;
  // The file as it was read, to find it unchanged when read again.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  // While writing: the open file and the bytes last read from it.
  int fd = -1;
  std::string window;
  std::int64_t windowOffset = 0;
};

// Rows of one run that lie one after another in one file, their steps
// rising: the unit of the index. A summary's row is one on its own.
struct TableMerge::Segment {
  std::int64_t run;
  std::int64_t first, last;  // steps (0 without a step column)
  std::int64_t offset;       // of the first row in its file
  std::int64_t bytes;        // of the rows with their line ends
  std::uint32_t file;
  std::int64_t rows;         // how many
};

// One row of a run whose segments must be merged row by row.
struct TableMerge::Row {
  std::int64_t step;
  std::uint32_t file;
  std::int64_t offset;
  std::int64_t bytes;
};

// Reads byte ranges of the inputs again, through each file's window.
class TableMerge::Bytes {
 public:
  Bytes(std::vector<std::unique_ptr<Input>>& inputs, std::string& error) : inputs_(inputs), error_(error) {}
  ~Bytes() {
    for (const auto& input : inputs_) Close(*input);
  }

  // Appends `bytes` bytes at `offset` of file `file` to `to`.
  bool Append(std::uint32_t file, std::int64_t offset, std::int64_t bytes, std::string& to) {
    Input& input = *inputs_[file];
    if (input.inMemory) {
      to.append(input.text.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(bytes)));
      return true;
    }
    while (bytes > 0) {
      const std::int64_t from = offset - input.windowOffset;
      if (input.fd < 0 || from < 0 || from >= static_cast<std::int64_t>(input.window.size())) {
        if (!Read(input, offset)) return false;
        continue;
      }
      const std::int64_t take = std::min<std::int64_t>(bytes, static_cast<std::int64_t>(input.window.size()) - from);
      to.append(input.window, static_cast<std::size_t>(from), static_cast<std::size_t>(take));
      offset += take;
      bytes -= take;
    }
    return true;
  }

 private:
  bool Read(Input& input, std::int64_t offset) {
    if (input.fd < 0 && !Open(input)) return false;
    input.window.resize(WindowBytes);
    ssize_t size = 0;
    while ((size = ::pread(input.fd, input.window.data(), WindowBytes, offset)) < 0 && errno == EINTR) {
    }
    if (size <= 0) {
      input.window.clear();
      return Fail(input, size < 0 ? std::strerror(errno) : "it is shorter than when it was read");
    }
    input.window.resize(static_cast<std::size_t>(size));
    input.windowOffset = offset;
    return true;
  }

  bool Open(Input& input) {
    if (++open_ > MaxOpenFiles) {
      for (const auto& other : inputs_) Close(*other);
      open_ = 1;
    }
    input.fd = ::open(input.name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (input.fd < 0 || ::fstat(input.fd, &status) != 0) return Fail(input, std::strerror(errno));
    if (status.st_dev != input.device || status.st_ino != input.inode || status.st_size != input.size ||
        status.st_mtim.tv_sec != input.modified.tv_sec || status.st_mtim.tv_nsec != input.modified.tv_nsec) {
      error_ = input.name + " changed while it was merged; merge again once its shard has finished";
      return false;
    }
    return true;
  }

  static void Close(Input& input) {
    if (input.fd >= 0) ::close(input.fd);
    input.fd = -1;
    input.window.clear();
  }

  bool Fail(const Input& input, std::string_view reason) {
    error_ = "cannot read " + input.name + " again: " + std::string(reason);
    return false;
  }

  std::vector<std::unique_ptr<Input>>& inputs_;
  std::string& error_;
  std::size_t open_ = 0;
};

TableMerge::TableMerge(std::optional<std::int64_t> expectedRuns) : expectedRuns_(expectedRuns) {}

TableMerge::~TableMerge() = default;

bool TableMerge::Fail(std::string message) {
  error_ = std::move(message);
  readFailed_ = false;
  return false;
}

bool TableMerge::AddFile(const std::string& path) {
  auto input = std::make_unique<Input>();
  input->name = path;
  TableLines lines;
  if (!lines.Open(path, error_)) {
    readFailed_ = true;
    return false;
  }
  struct stat status {};
  if (::fstat(lines.Descriptor(), &status) != 0) {
    readFailed_ = true;
    error_ = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // A FIFO or a pipe gives its bytes once: they are kept.
  input->inMemory = !S_ISREG(status.st_mode);
  Input& added = *inputs_.emplace_back(std::move(input));
  if (!AddLines(lines, added)) return false;
  if (added.inMemory) {
    added.text = added.held;
  } else if (::fstat(lines.Descriptor(), &status) == 0) {
    added.device = status.st_dev;
    added.inode = status.st_ino;
    added.size = status.st_size;
    added.modified = status.st_mtim;
  }
  return true;
}

bool TableMerge::AddText(std::string name, std::string_view text) {
  auto input = std::make_unique<Input>();
  input->name = std::move(name);
  input->text = text;
  input->inMemory = true;
  TableLines lines(text, input->name);
  return AddLines(lines, *inputs_.emplace_back(std::move(input)));
}

bool TableMerge::AddLines(TableLines& lines, Input& input) {
  const bool hold = input.inMemory && input.text.empty();
  const auto failedRead = [&] {
    readFailed_ = true;
    error_ = lines.Error();
    return false;
  };
  std::string_view line;
  if (!lines.Next(line) || !lines.Ended()) {
    if (!lines.Error().empty()) return failedRead();
    return Fail(input.name + " is not a table of a sweep: it has no header line");
  }
  if (!AddHeader(line, input)) return false;
  if (hold) (input.held = line) += '\n';
  const auto file = static_cast<std::uint32_t>(inputs_.size() - 1);
  while (lines.Next(line)) {
    if (!lines.Ended()) {
      return Fail(input.name + " ends inside a row, as a file does whose writer was killed; run its "
                  "shard again with --resume to complete it");
    }
    if (!AddRow(lines, line, file)) return false;
    if (hold) (input.held += line) += '\n';
  }
  return lines.Error().empty() || failedRead();
}

bool TableMerge::AddHeader(std::string_view line, const Input& input) {
  if (inputs_.size() > 1) {
    if (line == header_) return true;
    return Fail(input.name + " has other columns than " + inputs_.front()->name + ": " + QuoteInput(line) +
                " against " + QuoteInput(header_) + "; merge the runs tables and the summaries separately");
  }
  header_ = line;
  const std::vector<std::string_view> names = SplitFields(header_);
  if (names.front() != "run") {
    return Fail(input.name + " is not a table of a sweep: its first column is " + QuoteInput(names.front()) +
                ", not \"run\"");
  }
  columns_ = names.size();
  for (std::size_t c = 0; c < names.size(); ++c) {
    if (names[c] == "step") stepColumn_ = c;
    if (names[c] == "runs") runsColumn_ = c;
    if (names[c] == "sweep") sweepColumn_ = c;
  }
  return true;
}

// Indexes one row: it extends the segment before it when it is the next
// line of the same file, of the same run, a later step.
bool TableMerge::AddRow(const TableLines& lines, std::string_view line, std::uint32_t file) {
  const std::vector<std::string_view> fields = SplitFields(line);
  const auto run = Number(fields.front());
  const auto step = stepColumn_ && fields.size() == columns_ ? Number(fields[*stepColumn_])
                                                             : std::optional<std::int64_t>(0);
  if (fields.size() != columns_ || !run || !step) {
    return Fail(inputs_[file]->name + " line " + std::to_string(lines.Number()) + " is not a row of this table: " +
                QuoteInput(line));
  }
  if (!CheckRunsColumn(lines, fields) || !CheckSweepColumn(lines, fields, file)) return false;
  ++rows_;
  const auto bytes = static_cast<std::int64_t>(line.size()) + 1;
  if (!segments_.empty()) {
    Segment& last = segments_.back();
    if (last.file == file && last.run == *run && *step > last.last && last.offset + last.bytes == lines.Offset()) {
      last.last = *step;
      last.bytes += bytes;
      ++last.rows;
      return true;
    }
  }
  segments_.push_back({*run, *step, *step, lines.Offset(), bytes, file, 1});
  return true;
}

// Every row's "runs" column, where there is one, states the same sweep size.
bool TableMerge::CheckRunsColumn(const TableLines& lines, const std::vector<std::string_view>& fields) {
  if (!runsColumn_) return true;
  const auto runs = Number(fields[*runsColumn_]);
  if (!runs || (runsInFiles_ && *runs != *runsInFiles_)) {
    return Fail(inputs_.back()->name + " line " + std::to_string(lines.Number()) + " belongs to a sweep of " +
                QuoteInput(fields[*runsColumn_]) + " runs, the rows before to one of " +
                std::to_string(runsInFiles_.value_or(0)) + ": these are not shards of one sweep");
  }
  runsInFiles_ = runs;
  return true;
}

// Every row of one sweep carries its identity (run/sweep.h): the first
// row's, whatever option differs.
bool TableMerge::CheckSweepColumn(const TableLines& lines, const std::vector<std::string_view>& fields,
                                  std::uint32_t file) {
  if (!sweepColumn_) return true;
  const std::string_view identity = fields[*sweepColumn_];
  if (!sweep_) {
    sweep_ = std::string(identity);
    sweepFile_ = file;
    return true;
  }
  if (identity == *sweep_) return true;
  const std::string differs = IdentityDifference(identity, *sweep_);
  return Fail(inputs_[file]->name + " line " + std::to_string(lines.Number()) + " is of another sweep than " +
              inputs_[sweepFile_]->name + ": " + differs + "; merge the files of one sweep");
}

// A run of a runs table has every row its sweep records (IdentityRows): one
// cut at a line boundary is not whole.
bool TableMerge::CheckRunWhole(std::size_t first, std::size_t end) {
  if (!stepColumn_ || !sweep_) return true;
  const std::optional<std::int64_t> rowsPerRun = IdentityRows(*sweep_);
  if (!rowsPerRun) return true;
  std::int64_t rows = 0;
  for (std::size_t i = first; i < end; ++i) rows += segments_[i].rows;
  if (rows == *rowsPerRun) return true;
  return Fail(inputs_[segments_[end - 1].file]->name + " has " + std::to_string(rows) + " of the " +
              std::to_string(*rowsPerRun) + " rows of run " + std::to_string(segments_[first].run) +
              ": the file was cut at a line; run its shard again to write it whole");
}

bool TableMerge::Check() {
  if (inputs_.empty()) return Fail("nothing to merge: name the shards' files");
  std::sort(segments_.begin(), segments_.end(), [](const Segment& a, const Segment& b) {
    return std::tie(a.run, a.first, a.file, a.offset) < std::tie(b.run, b.first, b.file, b.offset);
  });
  for (std::size_t first = 0; first < segments_.size();) {
    std::size_t end = first + 1;
    while (end < segments_.size() && segments_[end].run == segments_[first].run) ++end;
    if (!CheckTwice(first, end) || !CheckRunWhole(first, end)) return false;
    first = end;
  }
  // The shards' tables become those of the sweep in one process, whose
  // identity says shards=1, when the identity ends the rows.
  if (sweep_ && *sweepColumn_ + 1 == columns_) whole_ = WholeSweepIdentity(*sweep_);
  return CheckSweepSize();
}

// The segments [first, end) of one run: one file's, their steps apart and
// rising, or else merged row by row, where a row present twice shows.
bool TableMerge::CheckTwice(std::size_t first, std::size_t end) {
  bool apart = true;
  for (std::size_t i = first + 1; i < end; ++i) {
    apart = apart && segments_[i].file == segments_[first].file && segments_[i].first > segments_[i - 1].last;
  }
  if (apart) return true;
  interleaved_.push_back(first);
  std::vector<Row> rows;
  Bytes bytes(inputs_, error_);
  if (!RowsOf(first, end, bytes, rows)) return false;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const Row& a = rows[i - 1];
    const Row& b = rows[i];
    const bool sameRow = a.step == b.step;
    if (!sameRow && a.file == b.file) continue;
    return Fail("run " + std::to_string(segments_[first].run) + " is present twice" +
                (a.file != b.file ? ", in " + inputs_[a.file]->name + " and in " + inputs_[b.file]->name
                                  : " in " + inputs_[a.file]->name) +
                (sameRow && stepColumn_ ? " (step " + std::to_string(b.step) + ")" : "") +
                ": merge each shard's file once");
  }
  return true;
}

// The rows of the segments [first, end) of one run, by step, then file,
// then place in the file.
bool TableMerge::RowsOf(std::size_t first, std::size_t end, Bytes& bytes, std::vector<Row>& rows) {
  rows.clear();
  std::string text;
  for (std::size_t i = first; i < end; ++i) {
    const Segment& segment = segments_[i];
    text.clear();
    if (!bytes.Append(segment.file, segment.offset, segment.bytes, text)) return Fail(error_);
    for (std::size_t from = 0; from < text.size();) {
      const std::size_t lineEnd = text.find('\n', from);
      const std::string_view line(text.data() + from, lineEnd - from);
      const auto step = stepColumn_ ? Number(SplitFields(line)[*stepColumn_]) : std::optional<std::int64_t>(0);
      if (!step) return Fail(inputs_[segment.file]->name + " changed while it was merged");
      rows.push_back({*step, segment.file, segment.offset + static_cast<std::int64_t>(from),
                      static_cast<std::int64_t>(lineEnd - from + 1)});
      from = lineEnd + 1;
    }
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(a.step, a.file, a.offset) < std::tie(b.step, b.file, b.offset);
  });
  return true;
}

// The runs present are the sweep's, none missing.
bool TableMerge::CheckSweepSize() {
  const std::int64_t runs =
      runsInFiles_.value_or(expectedRuns_.value_or(segments_.empty() ? 0 : segments_.back().run + 1));
  if (runsInFiles_ && expectedRuns_ && *runsInFiles_ != *expectedRuns_) {
    return Fail("the files are of a sweep of " + std::to_string(*runsInFiles_) + " runs, not " +
                std::to_string(*expectedRuns_));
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
  for (const Segment& segment : segments_) {
    if (segment.run >= runs) {
      return Fail(inputs_[segment.file]->name + " has run " + std::to_string(segment.run) +
                  ", beyond the sweep's " + std::to_string(runs) + " runs");
    }
    gapTo(segment.run);
    next = segment.run + 1;
  }
  gapTo(runs);
  if (!missing.empty()) {
    return Fail("missing " + std::to_string(missingRuns) + " of the sweep's " + std::to_string(runs) +
                " runs: " + DescribeRanges(missing) +
                "; a shard's file is missing or its sweep did not finish (--resume completes it)");
  }
  return true;
}

bool TableMerge::Write(const std::function<bool(std::string_view)>& sink) {
  error_.clear();
  Bytes bytes(inputs_, error_);
  std::string out = header_ + '\n';
  const auto flush = [&](std::size_t atLeast) {
    if (out.size() < atLeast) return true;
    const bool written = sink(out);
    out.clear();
    return written;
  };
  std::vector<Row> rows;
  auto interleaved = interleaved_.begin();
  for (std::size_t first = 0; first < segments_.size();) {
    std::size_t end = first + 1;
    while (end < segments_.size() && segments_[end].run == segments_[first].run) ++end;
    if (interleaved != interleaved_.end() && *interleaved == first) {
      ++interleaved;
      if (!RowsOf(first, end, bytes, rows)) return false;
      for (const Row& row : rows) {
        if (!AppendRows(row.file, row.offset, row.bytes, bytes, out)) return false;
      }
    } else {
      for (std::size_t i = first; i < end; ++i) {
        const Segment& segment = segments_[i];
        if (!AppendRows(segment.file, segment.offset, segment.bytes, bytes, out) || !flush(SinkBytes)) {
          return false;
        }
      }
    }
    if (!flush(SinkBytes)) return false;
    first = end;
  }
  return flush(0);
}

// Appends whole rows from a file, each with the merged sweep's identity in
// place of the shard's where it changes.
bool TableMerge::AppendRows(std::uint32_t file, std::int64_t offset, std::int64_t bytes, Bytes& from,
                            std::string& to) {
  if (whole_.empty() || whole_ == *sweep_) return from.Append(file, offset, bytes, to);
  std::string rows;
  if (!from.Append(file, offset, bytes, rows)) return false;
  for (std::size_t begin = 0; begin < rows.size();) {
    const std::size_t end = rows.find('\n', begin);
    to.append(rows, begin, end - begin - sweep_->size());
    (to += whole_) += '\n';
    begin = end + 1;
  }
  return true;
}

std::optional<std::string> MergeTables(const std::vector<TableFile>& files,
                                       std::optional<std::int64_t> expectedRuns, std::string& error) {
  TableMerge merge(expectedRuns);
  for (const TableFile& file : files) {
    if (!merge.AddText(file.name, file.text)) {
      error = merge.Error();
      return std::nullopt;
    }
  }
  std::string merged;
  if (!merge.Check() || !merge.Write([&merged](std::string_view piece) {
        merged += piece;
        return true;
      })) {
    error = merge.Error();
    return std::nullopt;
  }
  return merged;
}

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

}  // namespace coordgame
