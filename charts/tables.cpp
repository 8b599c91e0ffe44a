/*
 * Turns the text of a run, sweep or summary table into the Table the charts are drawn from. Both
 * entry points wrap their source in a TableLines and hand it to ReadTableLines, which derives the
 * table's kind from the header and feeds each later line that is not blank to a TableBuilder. The
 * builder reads a row's fields in a fixed order through one TableRowReader and checks each row
 * against earlier ones. Finish must follow the last row, because a sweep's runs reach the table
 * only there. The first error ends the reading.
 */
#include "charts/tables.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>

#include "run/quote.h"
#include "run/table.h"

namespace coordgame {

namespace {

// The side of the lattice that a run's counts imply: c_sites / c_fraction is
// the number of sites, L * L. Empty when no row has a C site.
std::optional<double> InferSide(const std::vector<std::int64_t>& cSites,
                                const std::vector<double>& cFraction) {
  // The first row with a positive count and share decides; the others are not consulted. For
  // example, 5,000 C sites at a share of 0.5 give 10,000 sites, so side 100. Rounding absorbs the
  // digits the share lost when it was written as text.
  for (std::size_t i = 0; i < cSites.size(); ++i) {
    if (cSites[i] > 0 && cFraction[i] > 0.0) {
      const double side = std::round(std::sqrt(static_cast<double>(cSites[i]) / cFraction[i]));
      if (side >= 1.0) return side;
    }
  }
  return std::nullopt;
}

// An empty line counts as blank too. '\r' is in the set, so the blank lines of a CRLF file are
// recognised before WithoutReturn has been applied.
bool Blank(std::string_view line) { return line.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// A line without the '\r' of a CRLF line end.
std::string_view WithoutReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Fills `table` from its rows, one kind's fields a row; each kind's last
// check is in Finish.
class TableBuilder {
 public:
  // Clears both lists, so a Table that is used again keeps nothing from an earlier read. A run
  // table gets its one series here, before any row, because AddRunRow and FinishRun reach it
  // through front().
  TableBuilder(Table& table, TableKind kind, bool measured, std::string_view header)
      : table_(table), measured_(measured), reader_(header) {
    table_.kind = kind;
    table_.runs.clear();
    table_.summary.clear();
    if (kind == TableKind::Run) table_.runs.emplace_back();
  }

  // Begin has to accept the line before any field is read from it. After a false return the reason
  // is in Error().
  bool Add(std::int64_t number, std::string_view line) {
    if (!reader_.Begin(number, line)) return false;
    switch (table_.kind) {
      case TableKind::Run: return AddRunRow();
      case TableKind::SweepRuns: return AddSweepRunsRow();
      case TableKind::Summary: return AddSummaryRow();
    }
    return false;
  }

  // The runs in run order; false when there are too few points to chart.
  bool Finish() {
    switch (table_.kind) {
      case TableKind::Run: return FinishRun();
      case TableKind::SweepRuns: return FinishSweepRuns();
      case TableKind::Summary:
        if (table_.summary.size() < 2) {
          return reader_.Fail(table_.summary.empty() ? "the summary table has no rows"
                                                     : "the summary table has one run: a chart needs two runs or more");
        }
        return true;
    }
    return false;
  }

  const std::string& Error() const { return reader_.Error(); }

 private:
  // The fields go into locals first, so a row that fails adds nothing. The three lists grow
  // together, which lets InferSide pair a count with the share at the same index.
  bool AddRunRow() {
    RunSeries& run = table_.runs.front();
    std::int64_t step = 0, sites = 0;
    double share = 0.0;
    if (!reader_.Whole("step", step) || !reader_.Whole("c_sites", sites) || !reader_.Share("c_fraction", share)) {
      return false;
    }
    // Steps must rise strictly: after step 10, both 9 and a second 10 are refused. The first row
    // has nothing to be compared with.
    if (!run.steps.empty() && step <= run.steps.back()) {
      return reader_.Fail("line " + std::to_string(reader_.Line()) + ": step " + std::to_string(step) +
                          " does not follow step " + std::to_string(run.steps.back()));
    }
    run.steps.push_back(step);
    run.cFraction.push_back(share);
    cSites_.push_back(sites);
    return true;
  }

  bool AddSweepRunsRow() {
    std::int64_t number = 0, step = 0;
    ChartParameters parameters;
    double share = 0.0;
    if (!reader_.Whole("run", number) || !ReadParameters(parameters) || !reader_.Whole("step", step) ||
        !reader_.Share("c_fraction", share)) {
      return false;
    }
    // The lookup creates a run at its first row, so an empty step list marks a new run. Each row
    // is compared only with its own run's last step, so rows of different runs may be interleaved.
    RunSeries& run = sweepRuns_[number];
    if (run.steps.empty()) {
      // The first row's parameters stand for the whole run; those of its later rows are parsed but
      // not stored.
      run.parameters = parameters;
    } else if (step <= run.steps.back()) {
      return reader_.Fail("line " + std::to_string(reader_.Line()) + ": step " + std::to_string(step) +
                          " of run " + std::to_string(number) + " does not follow step " +
                          std::to_string(run.steps.back()));
    }
    run.steps.push_back(step);
    run.cFraction.push_back(share);
    return true;
  }

  bool AddSummaryRow() {
    SummaryRow row;
    if (!reader_.Whole("run", row.run) || !ReadParameters(row.parameters) || !reader_.Whole("steps", row.steps) ||
        !reader_.Whole("c_sites_final", row.cSitesFinal) ||
        !reader_.Share("c_fraction_final", row.cFractionFinal) ||
        !reader_.OptionalWhole("half_step", row.halfStep)) {
      return false;
    }
    // emplace makes an empty summary for the reader to fill. Without the measurement's columns the
    // optional stays empty, which is how a chart can tell the two cases apart.
    if (measured_ && !reader_.Measured(row.measured.emplace())) return false;
    table_.summary.push_back(std::move(row));
    return true;
  }

  bool ReadParameters(ChartParameters& parameters) {
    // The columns are read in the order of ParameterTable, for sweep rows and summary rows alike.
    for (const ParameterRow& row : ParameterTable()) {
      double value = 0.0;
      if (!reader_.Parameter(row, value)) return false;
      parameters.Set(row.field, value);
    }
    return true;
  }

  bool FinishRun() {
    RunSeries& run = table_.runs.front();
    if (run.steps.size() < 2) {
      return reader_.Fail(run.steps.empty() ? "the run table has no rows"
                                            : "the run table has one row: a chart needs two steps or more");
    }
    // A run's rows carry no parameters, so the side is the only one that can be recovered. It
    // stays unset when no row has a C site.
    if (const std::optional<double> side = InferSide(cSites_, run.cFraction)) {
      run.parameters.Set(ParameterField::Side, *side);
    }
    return true;
  }

  bool FinishSweepRuns() {
    std::size_t points = 0;
    for (auto& [number, run] : sweepRuns_) {
      // The longest run decides: a sweep passes if one run has two steps, even when the others
      // have one. The size must be taken before the run is moved into the table. The map is sorted
      // by run number, which gives the table its order.
      points = std::max(points, run.steps.size());
      table_.runs.push_back(std::move(run));
    }
    if (points < 2) {
      return reader_.Fail(table_.runs.empty()
                              ? "the sweep's runs table has no rows"
                              : "the sweep's runs table has one step per run: a chart needs two or more");
    }
    return true;
  }

  Table& table_;
  bool measured_;
  TableRowReader reader_;
  std::vector<std::int64_t> cSites_;  // a single run's counts, for its side
  std::map<std::int64_t, RunSeries> sweepRuns_;
};

// Reads the table from its lines. A failure to read the lines themselves
// (their own message, naming the file) sets `linesFailed`.
bool ReadTableLines(TableLines& lines, Table& table, std::string& error, bool& linesFailed) {
  linesFailed = false;
  // Next returns false both at the end of the input and on a read failure; only Error() tells them
  // apart.
  const auto failedLines = [&]() {
    linesFailed = !lines.Error().empty();
    error = linesFailed ? lines.Error() : std::string("the table is empty");
    return false;
  };
  std::string_view line;
  if (!lines.Next(line)) return failedLines();
  // The header is copied because it is still needed after further calls to Next.
  const std::string header(WithoutReturn(line));
  if (Blank(header)) {
    // Blank lines alone are an empty table; before anything else, not a header.
    while (lines.Next(line)) {
      if (!Blank(line)) {
        error = "not a coordgame table: its first line is " + QuoteInput(header) +
                ", not the header of a run, a sweep's runs or a summary";
        return false;
      }
    }
    return failedLines();
  }
  TableKind kind = TableKind::Run;
  bool measured = false;
  if (!ReadTableHeader(header, kind, measured, error)) return false;
  TableBuilder builder(table, kind, measured, header);
  while (lines.Next(line)) {
    if (Blank(line)) continue;
    if (!builder.Add(lines.Number(), WithoutReturn(line))) {
      error = builder.Error();
      return false;
    }
  }
  // A read failure ends the loop just as the end of the input does. It is checked before Finish,
  // or a table cut short could pass as a complete one.
  if (!lines.Error().empty()) {
    linesFailed = true;
    error = lines.Error();
    return false;
  }
  if (!builder.Finish()) {
    error = builder.Error();
    return false;
  }
  return true;
}

}  // namespace

bool ReadTable(const QByteArray& text, Table& table, QString& error) {
  TableLines lines(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
  std::string reason;
  bool linesFailed = false;
  if (ReadTableLines(lines, table, reason, linesFailed)) return true;
  error = QString::fromStdString(reason);
  return false;
}

bool ReadTableFile(const QString& path, Table& table, QString& error) {
  TableLines lines;
  std::string reason;
  bool linesFailed = false;
  // If Open fails, ReadTableLines does not run and linesFailed stays false, so the message below
  // also looks at the descriptor to decide whether to put the path in front.
  if (lines.Open(path.toStdString(), reason) && ReadTableLines(lines, table, reason, linesFailed)) {
    return true;
  }
  // The lines' own failures name the file already.
  error = linesFailed || lines.Descriptor() < 0 ? QString::fromStdString(reason)
                                                : QStringLiteral("%1: %2").arg(path, QString::fromStdString(reason));
  return false;
}

}  // namespace coordgame
