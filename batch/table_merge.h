#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace coordgame {

class TableLines;

// Merges tables of one kind written by shards of one sweep (runs tables or
// summaries) into one: the header once, then every row, sorted by run and,
// where there is a step column, by step. Rows are copied byte for byte.
//
// Refuses, with a sentence naming the file, and writes nothing: no files; a
// file that is empty, has no "run" first column, ends inside a row or has a
// row with a different number of fields; files whose columns differ; a run
// present twice (in two files, or twice in one summary, or the same step of
// a run twice); and runs missing from the sweep. The sweep's size comes from
// a "runs" column (summaries carry it), else from `expectedRuns`, else it is
// the highest run present plus one, so that only gaps below it are found.
//
// Memory follows the runs, not the rows: the files are read a line at a
// time into an index of the rows that lie together (a run's steps in one
// file, one after another), and the merged table is copied from the files
// when it is written. Only inputs that cannot be read twice (a FIFO,
// standard input from a pipe) are held in memory.
class TableMerge {
 public:
  explicit TableMerge(std::optional<std::int64_t> expectedRuns);
  ~TableMerge();
  TableMerge(const TableMerge&) = delete;
  TableMerge& operator=(const TableMerge&) = delete;

  // Reads and indexes one shard's table: the file at `path`, or `text` in
  // memory (which must outlive the merge). False with Error() set.
  bool AddFile(const std::string& path);
  bool AddText(std::string name, std::string_view text);

  // Whether the files make one whole sweep (the refusals above). Call once,
  // after the last Add.
  bool Check();

  // Writes the merged table, in pieces, to `sink` (false from it stops the
  // merge). False when a file cannot be read again or changed since it was
  // read (Error() set), or when `sink` failed (Error() empty).
  bool Write(const std::function<bool(std::string_view)>& sink);

  // The rows indexed: the merged table's rows after its header.
  std::int64_t Rows() const { return rows_; }
  std::size_t Files() const { return inputs_.size(); }
  const std::string& Error() const { return error_; }
  // Whether the last failure was reading a file (no such file, a line longer
  // than any table's row), not a refusal of what it holds.
  bool ReadFailed() const { return readFailed_; }

 private:
  struct Input;
  struct Segment;
  struct Row;
  class Bytes;

  bool AddLines(TableLines& lines, Input& input);
  bool AddHeader(std::string_view line, const Input& input);
  bool AddRow(const TableLines& lines, std::string_view line, std::uint32_t file);
  bool CheckRunsColumn(const TableLines& lines, const std::vector<std::string_view>& fields);
  bool CheckSweepColumn(const TableLines& lines, const std::vector<std::string_view>& fields, std::uint32_t file);
  bool CheckTwice(std::size_t first, std::size_t end);
  bool CheckRunWhole(std::size_t first, std::size_t end);
  bool AppendRows(std::uint32_t file, std::int64_t offset, std::int64_t bytes, Bytes& from, std::string& to);
  bool CheckSweepSize();
  bool RowsOf(std::size_t first, std::size_t end, Bytes& bytes, std::vector<Row>& rows);
  bool Fail(std::string message);

  std::optional<std::int64_t> expectedRuns_;
  std::vector<std::unique_ptr<Input>> inputs_;
  std::vector<Segment> segments_;
  std::vector<std::size_t> interleaved_;  // first segments of the runs merged row by row
  std::string header_;
  std::size_t columns_ = 0;
  std::optional<std::size_t> stepColumn_, runsColumn_, sweepColumn_;
  std::optional<std::string> sweep_;  // the first row's identity, with a sweep column
  std::uint32_t sweepFile_ = 0;       // the file of that row
  std::string whole_;                 // what the merged rows carry instead: the sweep in one process
  std::optional<std::int64_t> runsInFiles_;
  std::int64_t rows_ = 0;
  std::string error_;
  bool readFailed_ = false;
};

// One CSV file of a sweep held in memory: its name (for messages) and its
// whole text.
struct TableFile {
  std::string name;
  std::string text;
};

// TableMerge of tables in memory: the merged table, or nullopt with the
// refusal in `error`.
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
