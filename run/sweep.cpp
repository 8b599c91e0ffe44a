/*
 * Numbers the runs of a parameter sweep, describes the sweep in a comparable identity text, and
 * carries out single runs. RunCount and RunParameters treat the axes as digits of a run number.
 * SweepIdentity writes the text that IdentityRows, WholeSweepIdentity and IdentityDifference later
 * take apart at its separators, so its format and theirs must change together. RunOfSweep sets up
 * one run and hands it to RunSteps, whose hooks gather the outcome's running figures.
 */
#include "run/sweep.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "model/checkpoint.h"
#include "model/measurement.h"
#include "run/quote.h"

namespace coordgame {

SweepAxes::SweepAxes() {
  const Parameters defaults;
  for (const ParameterRow& row : ParameterTable()) values.push_back({row.Get(defaults)});
}

std::int64_t RunCount(const SweepAxes& axes) {
  std::int64_t runs = 1;
  for (const std::vector<double>& axis : axes.values) {
    const auto size = static_cast<std::int64_t>(axis.size());
    if (size == 0) return 0;
    // Dividing first avoids overflow in the product. Once the count is MaxRuns + 1 it stays there,
    // since that exceeds MaxRuns / size for every size, yet a later empty axis still makes the
    // result 0.
    runs = runs > MaxRuns / size ? MaxRuns + 1 : runs * size;
  }
  return runs;
}

Parameters RunParameters(const SweepAxes& axes, std::int64_t run) {
  // Mixed radix, the last row the lowest digit.
  Parameters parameters;
  const auto rows = ParameterTable();
  // With two noises, three seeds and one value elsewhere, run 4 takes seed index 4 % 3 = 1 and
  // then noise index 4 / 3 = 1. No axis may be empty, as its size is the divisor.
  for (std::size_t i = rows.size(); i-- > 0;) {
    const std::vector<double>& axis = axes.values[i];
    const auto size = static_cast<std::int64_t>(axis.size());
    rows[i].Set(parameters, axis[static_cast<std::size_t>(run % size)]);
    run /= size;
  }
  return parameters;
}

double SitesOfAllRuns(const SweepAxes& axes) {
  const std::vector<double>& sides = axes.Of(ParameterField::Side);
  double sites = 0;
  for (const double side : sides) sites += side * side;
  // Each side occurs in the same number of runs. Sides 100 and 200 with three runs each give
  // (10,000 + 40,000) * 3 = 150,000. There must be at least one side, and RunCount must not have
  // been capped.
  return sites * static_cast<double>(RunCount(axes) / static_cast<std::int64_t>(sides.size()));
}

std::string SweepIdentity(const SweepAxes& axes, std::int64_t steps, std::int64_t every,
                          const MeasurementWindow* window, std::int64_t shards) {
  // This text only feeds the checksum. Keys and separators are part of it, so that the lists 1|2
  // and 12, or one value moved to another parameter, give different texts.
  std::string values;
  const auto rows = ParameterTable();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    values += rows[i].key;
    char separator = '=';
    for (const double value : axes.values[i]) {
      values += separator;
      values += FormatParameterValue(value);
      separator = '|';
    }
    values += ';';
  }
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(Crc32c(values)));
  std::string identity = "steps=" + std::to_string(steps) + ";every=" + std::to_string(every);
  if (window != nullptr) {
    identity += ";measure=" + std::to_string(window->from) + '+' + std::to_string(window->every);
  }
  identity += ";rows=" + std::to_string(RowsPerRun(steps, every)) +
              ";shards=" + std::to_string(shards) + ";values=" + crc;
  return identity;
}

std::int64_t RowsPerRun(std::int64_t steps, std::int64_t every) {
  // Must agree with the rows RunRecorder makes: 10 steps with every = 4 give 2 + 1 + 1 = 4 rows
  // (0, 4, 8, 10), and 8 steps give 3. `every` must not be 0.
  return steps / every + 1 + (steps % every != 0 ? 1 : 0);
}

namespace {

// The items of an identity, split at ';'.
std::vector<std::string_view> IdentityItems(std::string_view identity) {
  std::vector<std::string_view> items;
  for (std::size_t from = 0; from <= identity.size();) {
    // A missing ';' counts as one at the end, which moves `from` past the size and ends the loop.
    // An empty identity yields one empty item, and the items point into the caller's text.
    const std::size_t end = std::min(identity.find(';', from), identity.size());
    items.push_back(identity.substr(from, end - from));
    from = end + 1;
  }
  return items;
}

std::string_view Key(std::string_view item) { return item.substr(0, item.find('=')); }

}  // namespace

std::optional<std::int64_t> IdentityRows(std::string_view identity) {
  for (const std::string_view item : IdentityItems(identity)) {
    // "rows=" is five characters, so a shorter item than six has no digit to read.
    if (Key(item) != "rows" || item.size() < 6) continue;
    std::int64_t rows = 0;
    const std::string_view number = item.substr(5);
    const auto [end, status] = std::from_chars(number.data(), number.data() + number.size(), rows);
    // The number must fill the item, so "rows=12x" and "rows=0" are passed over like an item of
    // another key.
    if (status == std::errc() && end == number.data() + number.size() && rows > 0) return rows;
  }
  return std::nullopt;
}

std::string WholeSweepIdentity(std::string_view identity) {
  std::string whole;
  for (const std::string_view item : IdentityItems(identity)) {
    if (!whole.empty()) whole += ';';
    whole += Key(item) == "shards" ? std::string_view("shards=1") : item;
  }
  return whole;
}

std::string IdentityDifference(std::string_view theirs, std::string_view ours) {
  if (theirs == ours) return {};
  // Bytes of a file are quoted whole unless they are plain text.
  const auto whole = [&] { return QuoteInput(theirs) + ", not \"" + std::string(ours) + '"'; };
  for (const char c : theirs) {
    // Bytes from 0x80 up are caught whether char is signed (below ' ') or unsigned (above '~').
    if (c < ' ' || c > '~') return whole();
  }
  const std::vector<std::string_view> a = IdentityItems(theirs), b = IdentityItems(ours);
  // An item one has and the other lacks (a measured sweep and a plain one)
  // shows as that item against none.
  for (std::size_t i = 0, j = 0; i < a.size() || j < b.size();) {
    // Both lists advance together over equal items, and a list that has run out gives an empty
    // item. "measure=0+1" against "rows=6" therefore means that only the first sweep is measured.
    const std::string_view x = i < a.size() ? a[i] : std::string_view();
    const std::string_view y = j < b.size() ? b[j] : std::string_view();
    if (x == y) {
      ++i, ++j;
    } else if (Key(x) == Key(y)) {
      const std::string text = std::string(x) + ", not " + std::string(y);
      return Key(x) == "values" ? "other parameter values (" + text + ")" : text;
    } else if (Key(x) == "measure") {
      return std::string(x) + ", not unmeasured";
    } else if (Key(y) == "measure") {
      return "unmeasured, not " + std::string(y);
    } else {
      break;
    }
  }
  // Also reached when the texts differ only by a trailing ';', because the extra empty item equals
  // the end of the other list.
  return whole();
}

void SweepRunHooks::Point(std::int64_t step, std::int64_t cSites) {
  // The strict comparison keeps the earliest step of a repeated minimum. Step 0 starts the figures
  // afresh; a resumed run does not record it and so goes on from the saved ones.
  if (step == 0 || cSites < outcome_.cSitesMin) {
    outcome_.cSitesMin = cSites;
    outcome_.minStep = step;
  }
  // Doubling the count avoids a division: of 5 sites, 2 are not half (4 < 5) but 3 are. Only the
  // first such step is kept.
  if (outcome_.halfStep < 0 && 2 * cSites >= outcome_.sites) outcome_.halfStep = step;
}

bool SweepRunHooks::Row(std::int64_t step, std::int64_t cSites, std::int64_t sites) {
  rows_ += SeriesRow(fields_, step, cSites, sites, tail_);
  return true;
}

RunEnd RunOfSweep(Simulation& simulation, const RecordPlan& plan, bool measure,
                  RunOutcome& outcome, RunHooks& hooks) {
  const auto begin = std::chrono::steady_clock::now();
  if (!plan.resumed) simulation.BuildInitialState();
  // Has to be set before RunSteps, since SweepRunHooks::Point compares against it from the first
  // record on.
  outcome.sites = simulation.Sites();
  std::optional<Measurement> measurement;
  if (measure) measurement.emplace(outcome.parameters.side, outcome.parameters.noise);
  const RunEnd end = RunSteps(simulation, plan, hooks, measurement ? &*measurement : nullptr);
  // A stopped or failed run leaves the final figures below unset, though its hooks may already
  // have updated the minimum and the half step.
  if (end != RunEnd::Complete) return end;
  outcome.steps = plan.steps;
  outcome.cSitesFinal = simulation.CSites();
  if (measurement) outcome.measured = measurement->Summarise();
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return end;
}

}  // namespace coordgame
