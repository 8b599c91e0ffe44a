#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "model/kernel.h"
#include "model/parameters.h"
#include "model/simulation_host.h"

namespace coordgame {

// One independent simulation: lattice, neighbour tables, generator ring and
// counter, payoff table, kernel state, step counter. It allocates at
// construction only; instances share no mutable state, so several may run on
// different threads at once. Not copyable: the kernel holds pointers into it.
//
// A headless run with parameters p is
//   Simulation s(p); s.BuildInitialState(); for (n steps) s.Step();
// and its result depends on p only: a fresh instance's draw counter is 0.
class Simulation {
 public:
  // Throws std::invalid_argument(ParameterError(parameters)) for an invalid
  // set, std::bad_alloc when the lattice does not fit in memory. The host, if
  // any, must outlive the simulation.
  explicit Simulation(const Parameters& parameters = {}, SimulationHost* host = nullptr);

  // Arrays a simulation borrows instead of allocating them: its owner keeps
  // them alive (and unshared with any other simulation) for the simulation's
  // lifetime. Sizes for side L: cells L * L, codes L * L + KernelCodePadding,
  // next and prev L each, ring RandomRingSize, payoffs 8.
  struct Storage {
    std::int16_t* cells = nullptr;
    std::uint8_t* codes = nullptr;
    std::int32_t* next = nullptr;
    std::int32_t* prev = nullptr;
    std::int32_t* ring = nullptr;
    std::uint32_t* counter = nullptr;
    double* payoffs = nullptr;
  };
  // A simulation over borrowed storage. Nothing is written at construction:
  // the payoff table is the owner's to fill (FillPayoffs) before the first
  // update, and the draw counter goes on from the value it holds. The
  // kernel's mixed-site map (from KernelMapFromSide on) is the simulation's own
  // either way. Throws like
  // the other constructor for an invalid set.
  Simulation(const Parameters& parameters, const Storage& storage, SimulationHost* host);
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Seeds the ring with the seed, builds the neighbour tables and the initial
  // lattice: x outer, y inner, per site one dropped draw then u, C when
  // u < c0, visible sites painted as they are set. Counts the C sites, sets
  // StepsDone() to 0 and tells the host RunStarted. The draw counter goes on
  // from where it is (0 for a fresh instance).
  void BuildInitialState();
  // side * side kernel updates, then ++StepsDone(), then
  // host->StepEnded(StepsDone(), CSites()).
  void Step();
  // `count` (>= 0) updates with the production kernel.
  void UpdateSites(std::int64_t count);
  // One update written out exactly as the rule reads: x = draw % side,
  // y = draw % side, the payoff totals in the neighbour order x+1, y+1, x-1,
  // y-1, p = 1 / (exp(-dU * c) + 1), u = draw * 2^-31, a switch when u < p.
  // The reference every faster formulation is held to.
  void UpdateSite();

  const Parameters& GetParameters() const { return parameters_; }
  std::int32_t Side() const { return kernel_.side; }
  std::int64_t Sites() const { return std::int64_t{kernel_.side} * kernel_.side; }
  // C sites; kept up to date on every switch, no scan.
  std::int64_t CSites() const;
  std::int64_t StepsDone() const { return steps_; }
  // Sites() cells, site (x, y) at x * side + y, 0 = D, 1 = C.
  const std::int16_t* Cells() const { return kernel_.cells; }
  std::uint32_t DrawCounter() const { return *kernel_.counter; }
  // The payoff table: index parity * 4 + own * 2 + neighbour, both halves
  // P, T, S, R.
  const double* Payoffs() const { return kernel_.payoffs; }
  // c = 1.0 / K.
  double InverseNoise() const { return kernel_.inverseNoise; }

  // Whatever wrote the cells other than this simulation says so here: the
  // kernel's codes and the C count are rebuilt before they are next used.
  void CellsChanged();

  // --- Saved state: what a run goes on from (model/checkpoint.h keeps it) ---
  // Besides the parameters, a run's future depends on its cells and the
  // generator's ring and draw counter alone; StepsDone() says where it stands.
  // The neighbour tables and the kernel's codes, C count and thresholds follow
  // from those and are rebuilt by RestoreState.

  // The generator's ring, RandomRingSize entries.
  const std::int32_t* Ring() const { return kernel_.ring; }
  // Puts this simulation where a run with its parameters stood: the ring
  // (RandomRingSize entries, each 0 ... 2^31 - 1), the draw counter and the
  // steps done as given, the cells as `fillCells` writes them (Sites()
  // entries, site (x, y) at x * side + y, each StrategyD or StrategyC). Builds
  // the neighbour tables, the kernel's codes and the C count, and paints the
  // visible sites, x outer, y inner. Stepping on is then stepping on that run,
  // bit for bit. Tells the host nothing else.
  void RestoreState(const std::int32_t* ring, std::uint32_t drawCounter, std::int64_t steps,
                    const std::function<void(std::int16_t* cells)>& fillCells);

 private:
  void Attach(const Storage& storage, SimulationHost* host);
  // next_ and prev_ for the side: the periodic successor and predecessor.
  void BuildNeighbourTables();

  std::int32_t Draw() { return DrawFrom(kernel_.ring, *kernel_.counter); }
  void Paint(std::int32_t x, std::int32_t y, std::int32_t strategy);

  Parameters parameters_;
  KernelState kernel_;
  std::int64_t steps_ = 0;
  std::uint32_t counter_ = 0;  // the draw counter, when owned
  double payoffs_[8] = {};     // the payoff table, when owned
  // Owned storage, empty when borrowed.
  std::unique_ptr<std::int16_t[]> ownedCells_;
  std::unique_ptr<std::uint8_t[]> ownedCodes_;
  std::unique_ptr<std::int32_t[]> ownedTables_;  // next, then prev
  std::unique_ptr<std::int32_t[]> ownedRing_;
  // The kernel's mixed-site map, always owned; empty below KernelMapFromSide.
  std::unique_ptr<std::uint32_t[]> ownedMixed_;
  // Writable views of the neighbour tables, for BuildInitialState.
  std::int32_t* next_ = nullptr;
  std::int32_t* prev_ = nullptr;
};

// Writes the eight payoff entries for T and S: both halves P, T, S, R.
void FillPayoffs(double* table, double temptation, double sucker);

}  // namespace coordgame
