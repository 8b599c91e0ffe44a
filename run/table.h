#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/measurement.h"
#include "model/parameters.h"

// The tables every front end writes and reads: one module owns their
// headers, their rows and the format of every column, so that the runner, a
// sweep, the lab's export, merge and the charts cannot disagree.
//
//   series   step,c_sites,c_fraction                          (a single run)
//   long     run,<parameter keys>,step,c_sites,c_fraction,sweep   (a sweep's runs)
//   summary  run,<parameter keys>,steps,c_sites_final,c_fraction_final,
//            half_step,runs,c_fraction_min,min_step,seconds   (one row a run)
//            [,<MeasurementColumnNames()>]                     (runs measured)
//            ,sweep
//
// `sweep`, last in every row of a sweep's tables, is the same text in all of
// them: what identifies the sweep and what each run holds (SweepIdentity in
// run/sweep.h), so that --resume and merge can refuse rows of another sweep.
//
// The parameter columns are ParameterTable()'s keys in its order, each value
// as FormatParameterValue writes it (it reads back as the same double).
// c_fraction is FormatFraction's; the summary's shares are shortest decimals.

namespace coordgame {

std::string_view SeriesHeader();
std::string_view LongHeader();
std::string_view SummaryHeader();
// The summary of measured runs: SummaryHeader's columns, then the
// measurement's (MeasurementColumnNames).
std::string_view MeasuredSummaryHeader();

// Decimals of c_fraction for a lattice of `sites`: eight, or more where
// eight would not tell every count apart (above 10^8 sites, side 10,000):
// the least d with 10^d >= sites, so neighbouring counts, 1 / sites apart,
// round to different texts.
int FractionDecimals(std::int64_t sites);
// cSites / sites (as doubles) with FractionDecimals(sites) decimals, an
// exact tie rounded up, '.' whatever the locale: "0.01000000".
std::string FormatFraction(std::int64_t cSites, std::int64_t sites);

// "run,side,temptation,sucker,noise,initial_c,seed," of one run.
std::string RunFields(std::int64_t run, const Parameters& parameters);

// One row of a series with its line end: `fields` (RunFields of the run for
// the long table, empty for the series) then step,c_sites,c_fraction, then
// `tail` (",<sweep identity>" for the long table, empty for the series).
std::string SeriesRow(std::string_view fields, std::int64_t step, std::int64_t cSites,
                      std::int64_t sites, std::string_view tail = {});

// What a run leaves in the summary.
struct RunOutcome {
  std::int64_t run = 0;
  Parameters parameters;
  std::int64_t steps = 0;
  std::int64_t sites = 0;
  std::int64_t cSitesFinal = 0;
  std::int64_t halfStep = -1;  // first step with at least half the sites C; -1: never
  std::int64_t cSitesMin = 0;
  std::int64_t minStep = 0;
  double seconds = 0;
  // The run's measurement, when it was measured: its row gains the columns of
  // MeasuredSummaryHeader, each a shortest decimal, samples a whole number,
  // converged true or false.
  std::optional<Measurement::Summary> measured;
};

// One summary row, with its line end; `runs` is the sweep's size, `sweep`
// its identity (the last column).
std::string SummaryLine(const RunOutcome& outcome, std::int64_t runs, std::string_view sweep);

// The fields of one line of our tables, split at every comma (no quoting).
std::vector<std::string_view> SplitFields(std::string_view line);

// --- Reading the tables back -------------------------------------------------

// No row of this program's tables comes near this many bytes (a summary row
// of the widest numbers is under 300).
inline constexpr std::size_t MaxTableLineBytes = 4096;

// A table's lines one at a time, from a file of any kind (a FIFO,
// /dev/stdin) or from text in memory, holding one line at a time. A line
// longer than any table's row is refused as soon as it is read, so that
// /dev/zero or a binary file fails at once instead of filling the memory.
// A read interrupted by a signal that has a handler is a failure, not
// retried: the handler asked the program to stop.
class TableLines {
 public:
  // The lines of `text`, which must outlive the reader; `name` begins the
  // messages (empty: none).
  explicit TableLines(std::string_view text, std::string name = {});
  TableLines() = default;
  ~TableLines();
  TableLines(const TableLines&) = delete;
  TableLines& operator=(const TableLines&) = delete;

  // Opens the file at `path`. False with "cannot read PATH: reason".
  bool Open(const std::string& path, std::string& error);

  // The next line, without its '\n'; valid until the next call. False at the
  // end of the input and on a failure (Error() then says which).
  bool Next(std::string_view& line);
  // The number of the line Next gave last, 1 for the first.
  std::int64_t Number() const { return number_; }
  // The offset in the input of that line's first byte.
  std::int64_t Offset() const { return offset_; }
  // Whether that line ended with '\n': only the last line can lack it.
  bool Ended() const { return ended_; }
  // After Next returned false: empty at the end, else one line saying why
  // ("PATH line 3 is longer than any table's row ...", "cannot read PATH: ...").
  const std::string& Error() const { return error_; }
  // The open file's descriptor, -1 for text in memory.
  int Descriptor() const { return fd_; }

 private:
  bool Fill();

  std::string name_;
  int fd_ = -1;
  std::string_view text_;  // text in memory, or what the buffer holds
  std::size_t at_ = 0;     // the next line's start in text_
  std::string buffer_;
  bool atEnd_ = false;
  std::int64_t number_ = 0;
  std::int64_t offset_ = 0;
  std::int64_t consumed_ = 0;  // input bytes before text_
  bool ended_ = false;
  std::string error_;
};

// The three tables this program writes, told apart by their header's columns:
//   Run        SeriesHeader's
//   SweepRuns  LongHeader's
//   Summary    SummaryHeader's up to half_step, more allowed; with any of
//              MeasurementColumnNames all of them, and its rows are measured.
// Columns are found by name; others are ignored.
enum class TableKind { Run, SweepRuns, Summary };

// Reads a header line as one of the three tables: false with one sentence
// in `error` when it is none of them or lacks a column of its kind.
bool ReadTableHeader(std::string_view line, TableKind& kind, bool& measured, std::string& error);
// "run table", "sweep's runs table", "summary table".
std::string_view TableName(TableKind kind);

// One table's rows read field by field, each column found by its header
// name and read in the form this program writes it. Fields may carry white
// space around them. Every failure is one sentence naming the line and the
// column, the field quoted by QuoteInput: line 7: "x" in column c_fraction
// is not a number.
class TableRowReader {
 public:
  explicit TableRowReader(std::string_view header);

  bool Has(std::string_view column) const;
  // Starts a data line; false when its field count differs from the header's.
  bool Begin(std::int64_t lineNumber, std::string_view line);

  // A whole number of at least 0: every whole column of the tables counts
  // something (steps, sites, runs).
  bool Whole(std::string_view column, std::int64_t& value);
  // A whole number of at least 0 that may be left empty (half_step of a run that never got there).
  bool OptionalWhole(std::string_view column, std::optional<std::int64_t>& value);
  // A finite decimal.
  bool Decimal(std::string_view column, double& value);
  // A decimal from 0 to 1.
  bool Share(std::string_view column, double& value);
  // "true" or "false", as a summary writes converged (1 and 0 also read).
  bool Boolean(std::string_view column, bool& value);
  // A parameter's column, by its row's key.
  bool Parameter(const ParameterRow& row, double& value) { return Decimal(row.key, value); }
  // A measured row's statistics, the columns in MeasurementColumnNames'
  // order: each quantity's mean, error and tau; each derived quantity's
  // value and error; samples; converged.
  bool Measured(Measurement::Summary& summary);

  // Sets the error and returns false.
  bool Fail(std::string message);
  const std::string& Error() const { return error_; }
  std::int64_t Line() const { return line_; }

 private:
  std::string_view Field(std::string_view column) const;
  bool NotANumber(std::string_view column);

  std::vector<std::string> columns_;
  std::vector<std::string_view> fields_;
  std::int64_t line_ = 0;
  std::string error_;
};

}  // namespace coordgame
