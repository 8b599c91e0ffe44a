/*
 * Writes run, sweep and summary tables as comma-separated text and reads them back. Headers and
 * rows are built separately, so the column order in SummaryColumns, SummaryLine and the
 * measurement functions has to agree. For reading, TableLines hands out one line at a time,
 * ReadTableHeader tells the kind of table from its column names, and TableRowReader then looks
 * fields up by name. Begin must succeed on a row before its fields are read. The readers return
 * false on failure and keep or hand back a message.
 */
#include "run/table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "run/quote.h"

namespace coordgame {
namespace {

// Each key has its comma in front, so the result can follow "run" directly.
std::string ParameterKeys() {
  std::string keys;
  for (const ParameterRow& row : ParameterTable()) {
    keys += ',';
    keys += row.key;
  }
  return keys;
}

std::string Shortest(std::int64_t cSites, std::int64_t sites) {
  // Converted before dividing, because an integer division would make 1 of 4 sites 0. `sites` must
  // not be 0.
  return FormatParameterValue(static_cast<double>(cSites) / static_cast<double>(sites));
}

}  // namespace

std::string_view SeriesHeader() { return "step,c_sites,c_fraction\n"; }

std::string_view LongHeader() {
  // Built once on the first call and kept for the rest of the program, so the returned view stays
  // valid.
  static const std::string header = "run" + ParameterKeys() + ",step,c_sites,c_fraction,sweep\n";
  return header;
}

namespace {

// The summary's columns before the measurement's and `sweep`.
std::string SummaryColumns() {
  return "run" + ParameterKeys() +
         ",steps,c_sites_final,c_fraction_final,half_step,runs,c_fraction_min,min_step,seconds";
}

}  // namespace

std::string_view SummaryHeader() {
  static const std::string header = SummaryColumns() + ",sweep\n";
  return header;
}

std::string_view MeasuredSummaryHeader() {
  static const std::string header = [] {
    std::string text = SummaryColumns();
    // The measurement's names go between `seconds` and `sweep`, where SummaryLine puts the values
    // of a measured run.
    for (const std::string& name : MeasurementColumnNames()) text += ',' + name;
    return text + ",sweep\n";
  }();
  return header;
}

// Finds the fewest decimals whose power of ten reaches `sites`, but at least 8, so that one site
// more or less shows in the text. 4,096 sites need 4 and get 8; 200,000,000 need 9.
int FractionDecimals(std::int64_t sites) {
  int decimals = 0;
  for (std::int64_t power = 1; power < sites; power *= 10) ++decimals;
  return decimals < 8 ? 8 : decimals;
}

std::string FormatFraction(std::int64_t cSites, std::int64_t sites) {
  // Rounded half up on the exact value, as the files written so far are:
  // printf would round an exact tie (8 of 4,096 sites is 0.001953125) to
  // even. A share of a count is a multiple of at least 2^-81 (sites < 2^29,
  // 53 bits of mantissa), so 120 decimals are its exact expansion and the
  // first dropped digit decides.
  const double fraction = static_cast<double>(cSites) / static_cast<double>(sites);
  const int decimals = FractionDecimals(sites);
  char text[160];
  const auto end = std::to_chars(text, text + sizeof text, fraction, std::chars_format::fixed, 120);
  const std::string_view exact(text, static_cast<std::size_t>(end.ptr - text));
  const std::size_t point = exact.find('.');
  // The cut text is rounded by hand from the digit after it. For 8 of 4,096 sites at 8 decimals,
  // "0.00195312" is kept, the next digit is 5, and the result is "0.00195313".
  std::string kept(exact.substr(0, point + 1 + static_cast<std::size_t>(decimals)));
  if (exact[kept.size()] < '5') return kept;
  // Carries from the right: nines turn to 0 until a smaller digit takes the one, so 0.99999999
  // followed by a 5 or more becomes 1.00000000. The decimal point is stepped over.
  for (std::size_t i = kept.size(); i-- > 0;) {
    if (kept[i] == '.') continue;
    if (kept[i] != '9') {
      ++kept[i];
      return kept;
    }
    kept[i] = '0';
  }
  // Needed only when every digit was a 9. A count between 0 and `sites` does not get here, since
  // its text starts with 0 whenever it is rounded up.
  kept.insert(kept.begin(), '1');
  return kept;
}

// Ends in a comma, so that SeriesRow and SummaryLine can append their first column straight away.
std::string RunFields(std::int64_t run, const Parameters& parameters) {
  std::string fields = std::to_string(run);
  for (const ParameterRow& row : ParameterTable()) {
    fields += ',';
    fields += row.Format(parameters);
  }
  fields += ',';
  return fields;
}

// `fields` must bring its own trailing comma and `tail` its leading one. With both empty, step 3
// with 1 of 4 sites gives "3,1,0.25000000" and a line end.
std::string SeriesRow(std::string_view fields, std::int64_t step, std::int64_t cSites,
                      std::int64_t sites, std::string_view tail) {
  std::string row(fields);
  row += std::to_string(step);
  row += ',';
  row += std::to_string(cSites);
  row += ',';
  row += FormatFraction(cSites, sites);
  row += tail;
  row += '\n';
  return row;
}

std::string SummaryLine(const RunOutcome& o, std::int64_t runs, std::string_view sweep) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", o.seconds);
  std::string row = RunFields(o.run, o.parameters);
  // The order is that of SummaryColumns after the parameters. A negative half step means that half
  // was never reached and leaves the field empty, which OptionalWhole reads back as no value.
  for (const std::string& value :
       {std::to_string(o.steps), std::to_string(o.cSitesFinal), Shortest(o.cSitesFinal, o.sites),
        o.halfStep < 0 ? std::string() : std::to_string(o.halfStep), std::to_string(runs),
        Shortest(o.cSitesMin, o.sites), std::to_string(o.minStep)}) {
    row += value;
    row += ',';
  }
  row += seconds;
  if (o.measured) {
    const std::vector<double> values = MeasurementColumnValues(*o.measured);
    // The last two values are a count and a flag, written after the loop as a whole number and as
    // true or false. Adding 2 to `i` instead of subtracting from the unsigned size avoids a
    // wraparound.
    for (std::size_t i = 0; i + 2 < values.size(); ++i) row += ',' + FormatParameterValue(values[i]);
    row += ',' + std::to_string(static_cast<std::int64_t>(values[values.size() - 2]));
    row += o.measured->converged ? ",true" : ",false";
  }
  row += ',';
  row += sweep;
  row += '\n';
  return row;
}

// A line with n commas gives n + 1 fields: "a,,b" has an empty middle one, and an empty line has
// one empty field. Quotes have no special meaning. The fields point into `line`, which must
// outlive them.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t from = 0;;) {
    const std::size_t comma = line.find(',', from);
    fields.push_back(line.substr(from, comma == std::string_view::npos ? comma : comma - from));
    if (comma == std::string_view::npos) return fields;
    from = comma + 1;
  }
}

// --- Reading ---------------------------------------------------------------

namespace {

// The columns every table of a kind has: its writer's header, the summary's
// up to half_step (what a chart reads; a summary written by hand may stop
// there).
std::vector<std::string_view> RequiredColumns(TableKind kind) {
  const auto columns = [](std::string_view header) {
    // Drops the header's line end, which would otherwise become part of the last column's name.
    return SplitFields(header.substr(0, header.size() - 1));
  };
  switch (kind) {
    case TableKind::Run: return columns(SeriesHeader());
    case TableKind::SweepRuns: {
      // The sweep's identity is for --resume and merge; a chart reads the
      // tables written before it too.
      std::vector<std::string_view> all = columns(LongHeader());
      all.erase(std::remove(all.begin(), all.end(), "sweep"), all.end());
      return all;
    }
    case TableKind::Summary: {
      std::vector<std::string_view> all = columns(SummaryHeader());
      // Keeps everything up to and including half_step, so that column must remain in the
      // summary's header.
      all.erase(std::find(all.begin(), all.end(), "half_step") + 1, all.end());
      return all;
    }
  }
  return {};
}

// Also removes the carriage return that a file with CR LF line ends leaves on its last field. Text
// of nothing but white space becomes empty.
std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

// Reads from text already in memory. Being at the end from the start keeps Next from calling Fill,
// and the text must outlive this object and its lines.
TableLines::TableLines(std::string_view text, std::string name)
    : name_(std::move(name)), text_(text), atEnd_(true) {}

TableLines::~TableLines() {
  if (fd_ >= 0) ::close(fd_);
}

bool TableLines::Open(const std::string& path, std::string& error) {
  name_ = path;
  // O_CLOEXEC keeps the descriptor from being inherited by a program started while the table is
  // open.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Moves the unread rest of the buffer to its front and reads more after it.
bool TableLines::Fill() {
  buffer_.erase(0, at_);
  // `consumed_` is the file position of the buffer's first byte, from which Next works out where a
  // line begins.
  consumed_ += static_cast<std::int64_t>(at_);
  at_ = 0;
  const std::size_t kept = buffer_.size();
  buffer_.resize(kept + (std::size_t{1} << 16));
  const ssize_t size = ::read(fd_, buffer_.data() + kept, buffer_.size() - kept);
  if (size < 0) {
    error_ = "cannot read " + name_ + ": " + std::strerror(errno);
    buffer_.resize(kept);
    return false;
  }
  buffer_.resize(kept + static_cast<std::size_t>(size));
  // Only a read of zero bytes marks the end; a short read, as from a pipe, does not.
  atEnd_ = size == 0;
  // Erasing and resizing may move the buffer, so the view is taken anew. Lines handed out earlier
  // from a file no longer hold after this.
  text_ = buffer_;
  return true;
}

// Returns false both at the end and on an error; only an error sets `error_`. A line from a file
// has to be used or copied before the next call, which may refill the buffer.
bool TableLines::Next(std::string_view& line) {
  for (std::size_t searched = at_;;) {
    const std::size_t end = text_.find('\n', searched);
    const std::size_t length = (end == std::string_view::npos ? text_.size() : end) - at_;
    // Checked on unfinished lines too, so that a file without line ends is refused after a bounded
    // amount of reading instead of being loaded whole.
    if (length > MaxTableLineBytes) {
      error_ = (name_.empty() ? "" : name_ + " ") + "line " + std::to_string(number_ + 1) +
               " is longer than any table's row (more than " + std::to_string(MaxTableLineBytes) +
               " bytes): it is not one of this program's tables";
      return false;
    }
    if (end != std::string_view::npos || atEnd_) {
      // Only an input with nothing left gets here with no bytes. A last line without a line end is
      // still returned, with `ended_` false.
      if (at_ == text_.size()) return false;  // the end, after a line end or in an empty input
      line = text_.substr(at_, length);
      ended_ = end != std::string_view::npos;
      offset_ = consumed_ + static_cast<std::int64_t>(at_);
      ++number_;
      at_ = ended_ ? end + 1 : text_.size();
      return true;
    }
    // The part already searched is not searched again after a refill. Fill moves the unread rest
    // to the front, so the position drops by the old `at_`: with `at_` 100 and 65,536 bytes
    // searched, it becomes 65,436.
    searched = text_.size();
    const std::size_t read = at_;
    if (!Fill()) return false;
    searched -= read;
  }
}

std::string_view TableName(TableKind kind) {
  switch (kind) {
    case TableKind::Run: return "run table";
    case TableKind::SweepRuns: return "sweep's runs table";
    case TableKind::Summary: return "summary table";
  }
  return {};
}

// Columns may come in any order, and further ones are accepted. `kind` and possibly `measured` are
// already set when a missing column makes this return false, so they count only on success.
bool ReadTableHeader(std::string_view line, TableKind& kind, bool& measured, std::string& error) {
  std::vector<std::string_view> header = SplitFields(line);
  for (std::string_view& column : header) column = Trimmed(column);
  const auto has = [&header](std::string_view column) {
    return std::find(header.begin(), header.end(), column) != header.end();
  };
  // The columns that only one kind has tell the kinds apart; then every
  // column of that kind must be there.
  if (has("c_fraction_final") || has("half_step") || has("steps")) {
    // Has to be tested before the others because a summary has a `run` column too. Names are
    // compared whole, so `steps` does not pass for `step`.
    kind = TableKind::Summary;
  } else if (has("step") && has("run")) {
    kind = TableKind::SweepRuns;
  } else if (has("step")) {
    kind = TableKind::Run;
  } else {
    error = "not a coordgame table: its first line is " + QuoteInput(line) +
            ", not the header of a run, a sweep's runs or a summary";
    return false;
  }
  const std::vector<std::string> names = MeasurementColumnNames();
  // A single measurement column is enough to call a summary measured, after which all of them are
  // required. A summary with only some is thus reported as incomplete, not read as a plain one.
  measured = kind == TableKind::Summary &&
             std::any_of(names.begin(), names.end(), [&](const std::string& name) { return has(name); });
  std::vector<std::string_view> columns = RequiredColumns(kind);
  if (measured) columns.insert(columns.end(), names.begin(), names.end());
  for (const std::string_view column : columns) {
    if (!has(column)) {
      error = "not a complete " + std::string(TableName(kind)) + ": the column " + std::string(column) +
              " is missing";
      return false;
    }
  }
  return true;
}

TableRowReader::TableRowReader(std::string_view header) {
  for (const std::string_view column : SplitFields(header)) columns_.emplace_back(Trimmed(column));
}

bool TableRowReader::Has(std::string_view column) const {
  return std::find(columns_.begin(), columns_.end(), column) != columns_.end();
}

// Stores views into `line`, which must stay alive while the row's fields are read. Requiring as
// many fields as columns is what lets Field use a column's position as an index.
bool TableRowReader::Begin(std::int64_t lineNumber, std::string_view line) {
  line_ = lineNumber;
  fields_ = SplitFields(line);
  if (fields_.size() != columns_.size()) {
    return Fail("line " + std::to_string(line_) + " has " + std::to_string(fields_.size()) +
                " fields, the header " + std::to_string(columns_.size()));
  }
  return true;
}

// The column must exist, as checked by ReadTableHeader or Has: for an unknown name the position
// would lie past the last field.
std::string_view TableRowReader::Field(std::string_view column) const {
  // The first column of that name, as a header read by name finds it.
  const auto it = std::find(columns_.begin(), columns_.end(), column);
  return Trimmed(fields_[static_cast<std::size_t>(it - columns_.begin())]);
}

bool TableRowReader::Whole(std::string_view column, std::int64_t& value) {
  // `value` is left alone unless the field is a whole number of 0 or more.
  const std::optional<std::int64_t> number = ReadWholeNumber(Field(column));
  if (!number) return NotANumber(column);
  if (*number < 0) {
    // A whole number: its text is digits and a sign, safe to show as it is.
    return Fail("line " + std::to_string(line_) + ": " + std::string(Field(column)) + " in column " +
                std::string(column) + " is below 0");
  }
  value = *number;
  return true;
}

bool TableRowReader::OptionalWhole(std::string_view column, std::optional<std::int64_t>& value) {
  if (Field(column).empty()) {
    value.reset();
    return true;
  }
  std::int64_t number = 0;
  if (!Whole(column, number)) return false;
  value = number;
  return true;
}

bool TableRowReader::Decimal(std::string_view column, double& value) {
  const std::optional<double> number = ReadDecimal(Field(column));
  // Refusing NaN here matters to Share, whose two comparisons would both be false for it and let
  // it through.
  if (!number || !std::isfinite(*number)) return NotANumber(column);
  value = *number;
  return true;
}

bool TableRowReader::Share(std::string_view column, double& value) {
  // `value` is already overwritten when the range test fails, so callers may use it only after
  // true.
  if (!Decimal(column, value)) return false;
  if (value < 0.0 || value > 1.0) {
    // A finite number: its text is digits, safe to show as it is.
    return Fail("line " + std::to_string(line_) + ": " + std::string(Field(column)) + " in column " +
                std::string(column) + " is not a share between 0 and 1");
  }
  return true;
}

// Takes 1 and 0 besides the true and false that SummaryLine writes. Case matters, so "True" is
// refused.
bool TableRowReader::Boolean(std::string_view column, bool& value) {
  const std::string_view field = Field(column);
  if (field == "true" || field == "1") {
    value = true;
  } else if (field == "false" || field == "0") {
    value = false;
  } else {
    return Fail("line " + std::to_string(line_) + ": " + QuoteInput(field) + " in column " +
                std::string(column) + " is not true or false");
  }
  return true;
}

// Reads the columns in the order of MeasurementColumnNames and deals them out by position: three
// for each quantity, two for each of the three derived estimates, then the independent count and
// the flag. A change to that order must be made here as well.
bool TableRowReader::Measured(Measurement::Summary& summary) {
  const std::vector<std::string> names = MeasurementColumnNames();
  std::vector<double> values(names.size() - 1);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (!Decimal(names[i], values[i])) return false;
  }
  if (!Boolean(names.back(), summary.converged)) return false;
  // Set before the estimates are filled because each of them gets a copy of it and of the flag.
  summary.independent = values[values.size() - 1];
  std::size_t next = 0;
  for (Estimate& e : summary.quantity) {
    e = {values[next], values[next + 1], values[next + 2], summary.independent, summary.converged};
    next += 3;
  }
  // These have two columns each, so their third figure is set to 0 and `next` advances by 2.
  for (Estimate* e : {&summary.chi, &summary.binder, &summary.payoffFluctuation}) {
    *e = {values[next], values[next + 1], 0.0, summary.independent, summary.converged};
    next += 2;
  }
  return true;
}

// Returns false so that a check can store its message and leave in one statement.
bool TableRowReader::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool TableRowReader::NotANumber(std::string_view column) {
  // The field failed to parse and may hold any bytes, hence the quoting, unlike the range messages
  // that print it plainly.
  return Fail("line " + std::to_string(line_) + ": " + QuoteInput(Field(column)) + " in column " +
              std::string(column) + " is not a number");
}

}  // namespace coordgame
