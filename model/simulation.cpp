/*
 * Runs a two-strategy model on a periodic square lattice, from parameter check to stepping and
 * restoring a saved run. Both constructors meet in Attach, which points the kernel state at owned
 * or borrowed arrays; BuildInitialState or RestoreState must then fill these before the first
 * update. Step and UpdateSites hand the work to the kernel, while UpdateSite does one update in
 * plain code on the same cells, ring and counter. Code that writes cells directly marks what the
 * kernel derives from them as stale, so that it is rebuilt before use.
 */
#include "model/simulation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "model/geometry.h"
#include "model/random.h"

namespace coordgame {

// Both parity halves get the same four values, so parity picks a half without changing the payoff.
// The index is parity * 4 + own * 2 + neighbour: C facing D on an odd site reads 4 + 2 + 0 = 6,
// the sucker payoff.
void FillPayoffs(double* table, double temptation, double sucker) {
  for (std::int32_t parity = 0; parity < 2; ++parity) {
    table[parity * 4 + 0] = 0.0;         // P: D meets D
    table[parity * 4 + 1] = temptation;  // T: D meets C
    table[parity * 4 + 2] = sucker;      // S: C meets D
    table[parity * 4 + 3] = 1.0;         // R: C meets C
  }
}

namespace {

// Called from the initialiser lists, so an invalid set throws before a constructor body sizes an
// array or divides by the noise.
const Parameters& Checked(const Parameters& parameters) {
  if (std::string error = ParameterError(parameters); !error.empty()) {
    throw std::invalid_argument(error);
  }
  return parameters;
}

}  // namespace

Simulation::Simulation(const Parameters& parameters, SimulationHost* host)
    : parameters_(Checked(parameters)) {
  const std::int32_t side = parameters_.side;
  const auto sites = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
  ownedCells_ = std::make_unique<std::int16_t[]>(sites);
  ownedCodes_ = std::make_unique<std::uint8_t[]>(sites + KernelCodePadding);
  ownedTables_ = std::make_unique<std::int32_t[]>(2 * static_cast<std::size_t>(side));
  ownedRing_ = std::make_unique<std::int32_t[]>(RandomRingSize);
  FillPayoffs(payoffs_, parameters_.temptation, parameters_.sucker);
  // One allocation holds both neighbour tables: next in the first `side` entries, prev from offset
  // `side` on.
  Attach({ownedCells_.get(), ownedCodes_.get(), ownedTables_.get(), ownedTables_.get() + side,
          ownedRing_.get(), &counter_, payoffs_},
         host);
}

Simulation::Simulation(const Parameters& parameters, const Storage& storage, SimulationHost* host)
    : parameters_(Checked(parameters)) {
  Attach(storage, host);
}

void Simulation::Attach(const Storage& storage, SimulationHost* host) {
  const std::int32_t side = parameters_.side;
  next_ = storage.next;
  prev_ = storage.prev;
  kernel_.side = side;
  kernel_.divisor = CoordinateDivisor(side);
  kernel_.cells = storage.cells;
  kernel_.codes = storage.codes;
  // Below this side the map stays unallocated and kernel_.mixed is null.
  if (side >= KernelMapFromSide) {
    ownedMixed_ = std::make_unique<std::uint32_t[]>(
        static_cast<std::size_t>(KernelMixedWords(std::int64_t{side} * side)));
  }
  kernel_.mixed = ownedMixed_.get();
  kernel_.next = storage.next;
  kernel_.prev = storage.prev;
  kernel_.ring = storage.ring;
  kernel_.counter = storage.counter;
  kernel_.payoffs = storage.payoffs;
  kernel_.inverseNoise = 1.0 / parameters_.noise;
  kernel_.host = host;
  // Without a host this is 0, so Paint's comparison fails for every site and the null host is
  // never called.
  kernel_.visibleSide = host != nullptr ? std::min(side, MaxVisibleSide) : 0;
}

Simulation::~Simulation() = default;

void Simulation::Paint(std::int32_t x, std::int32_t y, std::int32_t strategy) {
  if (x < kernel_.visibleSide && y < kernel_.visibleSide) kernel_.host->DrawSite(x, y, strategy);
}

void Simulation::BuildInitialState() {
  const std::int32_t side = kernel_.side;
  // Seeding leaves the counter alone, so a second call on the same instance can read the taps from
  // another position and build a different lattice.
  SeedRing(kernel_.ring, parameters_.seed);
  BuildNeighbourTables();

  const double initialC = parameters_.initialC;
  std::int16_t* cells = kernel_.cells;
  std::int64_t count = 0;
  for (std::int32_t x = 0; x < side; ++x) {
    for (std::int32_t y = 0; y < side; ++y) {
      // Each site takes two draws, so side 100 uses 20,000 before the first update. Leaving this
      // one out would shift every later number of the run.
      Draw();  // only advances the generator
      std::int32_t s = StrategyD;
      if (static_cast<double>(Draw()) * DrawScale < initialC) s = StrategyC;
      cells[std::int64_t{x} * side + y] = static_cast<std::int16_t>(s);
      count += s;
      Paint(x, y, s);
    }
  }
  kernel_.cSites = count;
  kernel_.countStale = false;
  kernel_.codesStale = true;
  steps_ = 0;
  if (kernel_.host != nullptr) kernel_.host->RunStarted(parameters_);
}

void Simulation::Step() {
  RunKernel(kernel_, Sites());
  ++steps_;
  if (kernel_.host != nullptr) kernel_.host->StepEnded(steps_, CSites());
}

void Simulation::UpdateSites(std::int64_t count) { RunKernel(kernel_, count); }

void Simulation::UpdateSite() {
  const std::int32_t side = kernel_.side;
  const std::int16_t* cells = kernel_.cells;
  const double* payoffs = kernel_.payoffs;
  const auto at = [&](std::int32_t x, std::int32_t y) { return std::int64_t{x} * side + y; };

  // Draws are never negative, so the remainder is a valid index. Separate statements fix the
  // order, x before y.
  const std::int32_t x = Draw() % side;
  const std::int32_t y = Draw() % side;
  const std::int32_t own = cells[at(x, y)];
  const std::int32_t parity = (x + y) % 2;
  const std::int32_t alt = 1 - own;

  const std::int32_t xPlus = next_[x];
  const std::int32_t yPlus = next_[y];
  const std::int32_t xMinus = prev_[x];
  const std::int32_t yMinus = prev_[y];
  const std::int32_t neighbours[4] = {cells[at(xPlus, y)], cells[at(x, yPlus)],
                                      cells[at(xMinus, y)], cells[at(x, yMinus)]};

  double current = 0.0;
  double alternative = 0.0;
  for (const std::int32_t s : neighbours) {
    current = current + payoffs[parity * 4 + own * 2 + s];
    alternative = alternative + payoffs[parity * 4 + alt * 2 + s];
  }
  const double gain = alternative - current;
  // Zero gain gives p = 1/2. A hugely negative gain makes exp infinite and p 0, a hugely positive
  // one makes p 1, so neither extreme needs a special case.
  const double p = 1.0 / (std::exp(-gain * kernel_.inverseNoise) + 1.0);

  const double u = static_cast<double>(Draw()) * DrawScale;
  if (u < p) {
    kernel_.cells[at(x, y)] = static_cast<std::int16_t>(alt);
    kernel_.cSites += alt != 0 ? 1 : -1;
    kernel_.codesStale = true;
    Paint(x, y, alt);
  }
}

std::int64_t Simulation::CSites() const {
  // The scan below is not stored, this method being const: each call repeats it while the flag
  // stays set.
  if (!kernel_.countStale) return kernel_.cSites;
  // Only after cells were written from outside (CellsChanged).
  std::int64_t count = 0;
  for (std::int64_t i = 0; i < Sites(); ++i) count += kernel_.cells[i];
  return count;
}

void Simulation::CellsChanged() {
  kernel_.codesStale = true;
  kernel_.countStale = true;
}

// --- Saved state ---

void Simulation::BuildNeighbourTables() {
  const std::int32_t side = kernel_.side;
  for (std::int32_t i = 0; i < side; ++i) {
    next_[i] = i + 1;
    prev_[i] = i - 1;
  }
  // The loop leaves `side` and -1 at the two ends; these lines wrap them. Side 4 gives next 1, 2,
  // 3, 0 and prev 3, 0, 1, 2.
  next_[side - 1] = 0;
  prev_[0] = side - 1;
}

void Simulation::RestoreState(const std::int32_t* ring, std::uint32_t drawCounter,
                              std::int64_t steps,
                              const std::function<void(std::int16_t* cells)>& fillCells) {
  // Ring and counter must come from the same moment of a run, since the counter decides which
  // entries the next draw reads.
  std::copy(ring, ring + RandomRingSize, kernel_.ring);
  *kernel_.counter = drawCounter;
  steps_ = steps;
  BuildNeighbourTables();
  fillCells(kernel_.cells);
  // Marked stale before the refresh, so that codes and count are rebuilt from the cells just
  // filled in.
  CellsChanged();
  RefreshKernel(kernel_);
  const std::int32_t side = kernel_.side;
  for (std::int32_t x = 0; x < kernel_.visibleSide; ++x) {
    for (std::int32_t y = 0; y < kernel_.visibleSide; ++y) {
      Paint(x, y, kernel_.cells[std::int64_t{x} * side + y]);
    }
  }
}

}  // namespace coordgame
