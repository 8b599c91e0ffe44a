// The engine as the page's worker sees it: one run at a time, a handful of
// plain C functions over coordgame::Simulation. The worker's module instance
// is its own address space, so the run lives in this file's one variable and
// two pages (or two workers) never share it.
//
// Strings returned are valid until the next call that returns one.

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "model/simulation.h"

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

// The model's sentence for the set, then the page's own limit.
std::string Problem(const Parameters& p) {
  std::string error = coordgame::ParameterError(p);
  if (error.empty() && p.side > MaxPageSide) {
    error = "side is " + std::to_string(p.side) + "; the page runs sides up to " +
            std::to_string(MaxPageSide) + " (coordgame-batch and coordgame-lab up to " +
            std::to_string(coordgame::MaxSide) + ")";
  }
  return error;
}

// The fraction as coordgame-batch writes it: eight decimals, a tie rounded
// away from zero (not to even, as printf does). A tie needs the double to be
// a multiple of 2^-9, since 10^9 = 2^9 * 5^9; then its ninths are exact in
// integers and rounded by hand. Every other value printf rounds correctly.
std::string Fraction(std::int64_t cSites, std::int64_t sites) {
  const double fraction = static_cast<double>(cSites) / static_cast<double>(sites);
  char buffer[32];
  const double scaled = fraction * 512.0;  // exact
  if (scaled == std::floor(scaled)) {
    const auto billionths = static_cast<std::int64_t>(scaled) * 1953125;  // 10^9 / 2^9
    const std::int64_t units = (billionths + 5) / 10;
    std::snprintf(buffer, sizeof buffer, "%lld.%08lld", static_cast<long long>(units / 100000000),
                  static_cast<long long>(units % 100000000));
  } else {
    std::snprintf(buffer, sizeof buffer, "%.8f", fraction);
  }
  return buffer;
}

}  // namespace

extern "C" {

// Empty when the parameters are valid for the page; otherwise one sentence.
EMSCRIPTEN_KEEPALIVE const char* cg_problem(std::int32_t side, double temptation, double sucker,
                                            double noise, double initialC, std::int32_t seed) {
  return Text(Problem(Of(side, temptation, sucker, noise, initialC, seed)));
}

// A new run in its initial state (step 0). Returns the empty string, or why
// it did not start (the previous run is dropped either way).
EMSCRIPTEN_KEEPALIVE const char* cg_start(std::int32_t side, double temptation, double sucker,
                                          double noise, double initialC, std::int32_t seed) {
  run = Run{};
  const Parameters p = Of(side, temptation, sucker, noise, initialC, seed);
  if (std::string error = Problem(p); !error.empty()) return Text(error);
  // Ask for the whole run's memory at once, so that a tab that cannot have
  // it says so instead of stopping halfway (this build does not throw).
  const std::int64_t needed = std::int64_t{side} * side * BytesPerSite + (1 << 20);
  void* probe = std::malloc(static_cast<std::size_t>(needed));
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
  std::string csv = "step,c_sites,c_fraction\n";
  for (std::size_t step = 0; step < run.counts.size(); ++step) {
    csv += std::to_string(step) + ',' + std::to_string(run.counts[step]) + ',' +
           Fraction(run.counts[step], sites) + '\n';
  }
  return Text(std::move(csv));
}

}  // extern "C"
