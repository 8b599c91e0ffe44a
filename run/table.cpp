#include "run/table.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace coordgame {
namespace {

std::string ParameterKeys() {
  std::string keys;
  for (const ParameterRow& row : ParameterTable()) {
    keys += ',';
    keys += row.key;
  }
  return keys;
}

std::string Shortest(std::int64_t cSites, std::int64_t sites) {
  return FormatParameterValue(static_cast<double>(cSites) / static_cast<double>(sites));
}

}  // namespace

std::string_view SeriesHeader() { return "step,c_sites,c_fraction\n"; }

std::string_view LongHeader() {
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
    for (const std::string& name : MeasurementColumnNames()) text += ',' + name;
    return text + ",sweep\n";
  }();
  return header;
}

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
  std::string kept(exact.substr(0, point + 1 + static_cast<std::size_t>(decimals)));
  if (exact[kept.size()] < '5') return kept;
  for (std::size_t i = kept.size(); i-- > 0;) {
    if (kept[i] == '.') continue;
    if (kept[i] != '9') {
      ++kept[i];
      return kept;
    }
    kept[i] = '0';
  }
  kept.insert(kept.begin(), '1');
  return kept;
}

std::string RunFields(std::int64_t run, const Parameters& parameters) {
  std::string fields = std::to_string(run);
  for (const ParameterRow& row : ParameterTable()) {
    fields += ',';
    fields += row.Format(parameters);
  }
  fields += ',';
  return fields;
}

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
    for (std::size_t i = 0; i + 2 < values.size(); ++i) row += ',' + FormatParameterValue(values[i]);
    row += ',' + std::to_string(static_cast<std::int64_t>(values[values.size() - 2]));
    row += o.measured->converged ? ",true" : ",false";
  }
  row += ',';
  row += sweep;
  row += '\n';
  return row;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t from = 0;;) {
    const std::size_t comma = line.find(',', from);
    fields.push_back(line.substr(from, comma == std::string_view::npos ? comma : comma - from));
    if (comma == std::string_view::npos) return fields;
    from = comma + 1;
  }
}

}  // namespace coordgame
