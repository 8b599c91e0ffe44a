// The engine as the page's worker sees it: one run at a time, a handful of
// plain C functions over coordgame::Simulation. The worker's module instance
// is its own address space, so the run lives in this file's one variable and
// two pages (or two workers) never share it.
//
// Strings returned are valid until the next call that returns one.

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "model/parameters.h"
#include "model/simulation.h"
#include "run/table.h"

namespace {

using coordgame::Parameters;
using coordgame::Simulation;

// The page's largest side: the worker keeps the cells (2 bytes a site), the
// kernel's codes (1) and a colour picture (4) in WebAssembly memory, and the
// page a copy of the picture; at 4096 that is about half a gigabyte, which a
// browser tab still gets on a school laptop.
constexpr std::int32_t MaxPageSide = 4096;
constexpr std::int64_t BytesPerSite = 2 + 1 + 4;

struct Run {
  std::unique_ptr<Simulation> simulation;
  std::vector<std::int32_t> counts;   // C sites after step 0, 1, 2, ...
  std::vector<std::uint32_t> picture;  // RGBA, row y, column x
};

Run run;
std::string text;  // the last string returned

const char* Text(std::string value) {
  text = std::move(value);
  return text.c_str();
}

Parameters Of(std::int32_t side, double temptation, double sucker, double noise, double initialC,
              std::int32_t seed) {
  Parameters p;
  p.side = side;
  p.temptation = temptation;
  p.sucker = sucker;
  p.noise = noise;
  p.initialC = initialC;
  p.seed = seed;
  return p;
}

// The page's own limit, past the model's rule.
std::string PageLimit(std::int32_t side) {
  if (side <= MaxPageSide) return "";
  return "side is " + std::to_string(side) + "; the page runs sides up to " +
         std::to_string(MaxPageSide) + " (coordgame-batch and coordgame-lab up to " +
         std::to_string(coordgame::MaxSide) + ")";
}

// The model's sentence for the set, then the page's limit.
std::string Problem(const Parameters& p) {
  std::string error = coordgame::ParameterError(p);
  return error.empty() ? PageLimit(p.side) : error;
}

}  // namespace

extern "C" {

// The parameter table, one row a line in its order, fields split by tabs:
// key, label, help, 1 for a whole number (else 0), the default value.
EMSCRIPTEN_KEEPALIVE const char* cg_parameter_rows() {
  const Parameters defaults;
  std::string rows;
  for (const coordgame::ParameterRow& row : coordgame::ParameterTable()) {
    rows += std::string(row.key) + '\t' + row.label + '\t' + row.help + '\t' +
            (row.IsWhole() ? "1" : "0") + '\t' + row.Format(defaults) + '\n';
  }
  return Text(std::move(rows));
}

// Reads the fields' texts, one a line in the table's order, each as the
// runner reads its option (ReadParameter). One line a row in return: key, the
// row's sentence (empty when the text is a valid value) and the value as
// FormatParameterValue writes it (which reads back as the same double),
// split by tabs.
EMSCRIPTEN_KEEPALIVE const char* cg_read(const char* texts) {
  std::string_view rest(texts);
  std::string lines;
  for (const coordgame::ParameterRow& row : coordgame::ParameterTable()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    Parameters p;
    std::string error = coordgame::ReadParameter(row, rest.substr(0, end), p);
    if (error.empty() && row.field == coordgame::ParameterField::Side) error = PageLimit(p.side);
    lines += std::string(row.key) + '\t' + error + '\t' + (error.empty() ? row.Format(p) : "") + '\n';
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return Text(std::move(lines));
}

// A new run in its initial state (step 0). Returns the empty string, or why
// it did not start (the previous run is dropped either way).
EMSCRIPTEN_KEEPALIVE const char* cg_start(std::int32_t side, double temptation, double sucker,
                                          double noise, double initialC, std::int32_t seed) {
  run = Run{};
  const Parameters p = Of(side, temptation, sucker, noise, initialC, seed);
  if (std::string error = Problem(p); !error.empty()) return Text(error);
  // Ask for the whole run's memory at once, so that a tab that cannot have
  // it says so instead of stopping halfway (this build does not throw). The
  // pointer is volatile: the compiler removes a malloc whose block is only
  // freed, and with it the check.
  const std::int64_t needed = std::int64_t{side} * side * BytesPerSite + (1 << 20);
  void* volatile probe = std::malloc(static_cast<std::size_t>(needed));
  if (probe == nullptr) {
    return Text("side is " + std::to_string(side) + "; the browser gave this page too little memory for " +
                std::to_string((needed + (1 << 20) - 1) >> 20) + " MB");
  }
  std::free(probe);
  run.simulation = std::make_unique<Simulation>(p);
  run.simulation->BuildInitialState();
  run.counts.push_back(static_cast<std::int32_t>(run.simulation->CSites()));
  run.picture.resize(static_cast<std::size_t>(side) * side);
  return Text("");
}

// Runs `steps` more steps; the counts grow by as many.
EMSCRIPTEN_KEEPALIVE void cg_steps(std::int32_t steps) {
  for (std::int32_t i = 0; i < steps; ++i) {
    run.simulation->Step();
    run.counts.push_back(static_cast<std::int32_t>(run.simulation->CSites()));
  }
}

EMSCRIPTEN_KEEPALIVE double cg_step() { return static_cast<double>(run.simulation->StepsDone()); }

// C sites after step 0, 1, ..., cg_step(): cg_step() + 1 entries.
EMSCRIPTEN_KEEPALIVE const std::int32_t* cg_counts() { return run.counts.data(); }

// A fingerprint of the lattice, to compare runs by: FNV-1a (64 bits) over
// one byte per site, 0 for D and 1 for C, x outer and y inner, as 16 hex
// digits.
EMSCRIPTEN_KEEPALIVE const char* cg_lattice_hash() {
  std::uint64_t hash = 14695981039346656037u;
  const std::int16_t* cells = run.simulation->Cells();
  for (std::int64_t i = 0; i < run.simulation->Sites(); ++i) {
    hash = (hash ^ static_cast<std::uint8_t>(cells[i])) * 1099511628211u;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return Text(digits);
}

// The lattice as side x side RGBA pixels, site (x, y) at column x, row y,
// D black and C white.
EMSCRIPTEN_KEEPALIVE const std::uint32_t* cg_picture() {
  const std::int32_t side = run.simulation->Side();
  const std::int16_t* cells = run.simulation->Cells();
  // Little-endian RGBA: alpha in the top byte; C white, D black.
  constexpr std::uint32_t colours[2] = {0xFF000000u, 0xFFFFFFFFu};
  // Square tiles, so that both the cells (read along y) and the picture
  // (written along x) stay in cache.
  constexpr std::int32_t Tile = 64;
  std::uint32_t* picture = run.picture.data();
  for (std::int32_t x0 = 0; x0 < side; x0 += Tile) {
    for (std::int32_t y0 = 0; y0 < side; y0 += Tile) {
      const std::int32_t x1 = std::min(x0 + Tile, side), y1 = std::min(y0 + Tile, side);
      for (std::int32_t x = x0; x < x1; ++x) {
        for (std::int32_t y = y0; y < y1; ++y) {
          picture[std::int64_t{y} * side + x] = colours[cells[std::int64_t{x} * side + y]];
        }
      }
    }
  }
  return picture;
}

// The series as coordgame-batch --csv writes it for this run: a header, then
// step,c_sites,c_fraction for every step from 0 to cg_step().
EMSCRIPTEN_KEEPALIVE const char* cg_csv() {
  const std::int64_t sites = run.simulation->Sites();
  std::string csv(coordgame::SeriesHeader());
  for (std::size_t step = 0; step < run.counts.size(); ++step) {
    csv += coordgame::SeriesRow("", static_cast<std::int64_t>(step), run.counts[step], sites);
  }
  return Text(std::move(csv));
}

}  // extern "C"
