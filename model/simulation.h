#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/kernel.h"

namespace coordgame {

// One parameter set of the coordination game; the defaults are the window's
// run. Every value is exactly the double (or integer) given: a decimal typed by
// a user is the double strtod reads from it.
struct Parameters {
  std::int32_t side = 420;   // L, lattice L x L, periodic; MinSide ... MaxSide
  double temptation = 0.5;   // T (payoff of D meeting C); R = 1, P = 0 fixed
  double sucker = -0.4;      // S (payoff of C meeting D)
  double noise = 0.23;       // K > 0; inverse noise c = 1.0 / K in double
  double initialC = 0.01;    // c0 in [0, 1]: a site starts C when its uniform draw u < c0
  std::int32_t seed = 2593;  // MinSeed ... MaxSeed
  bool operator==(const Parameters&) const = default;
};
inline constexpr std::int32_t MinSide = 4, MaxSide = 16384;
inline constexpr std::int32_t MinSeed = 1, MaxSeed = 2147483646;
// T and S lie within +-MaxPayoff, so that no payoff total overflows.
inline constexpr double MaxPayoff = 1e6;
// K is at least MinNoise, so that c = 1 / K is finite.
inline constexpr double MinNoise = 1e-300;

// Empty when the set is valid; otherwise one sentence naming the parameter
// (the first invalid one), what was given and what is allowed, such as
// "noise K is 0; it must be a finite number of at least 1e-300". Used by
// coordgame-batch and coordgame-lab alike.
std::string ParameterError(const Parameters&);

// The parameters one by one, for a caller that reads them separately (a
// command line, a form) and words its own errors the same way.
enum class ParameterField { Side, Temptation, Sucker, Noise, InitialC, Seed };
// ParameterError's sentence for `field` given as `given` (a value as typed,
// or as FormatParameterValue shows it).
std::string ParameterRule(ParameterField field, const std::string& given);

// A value as ParameterError shows it: the shortest decimal that reads back as
// the same double ("-0.4", "1e-300", "inf", "nan").
std::string FormatParameterValue(double value);

// Where a simulation reaches the outside world. Every method has an empty
// default, so a host overrides only what it listens to.
class SimulationHost {
 public:
  virtual ~SimulationHost() = default;
  // Paint site (x, y) in `strategy`; only for visible sites, x and y below
  // min(side, 200), as they are set or switch.
  virtual void DrawSite(std::int32_t x, std::int32_t y, std::int32_t strategy) {
    (void)x, (void)y, (void)strategy;
  }
  // Handle whatever input is pending. Run control calls it; Step does not.
  virtual void ProcessMessages() {}
  // Suspend for the given time. Run control calls it; Step does not.
  virtual void Sleep(std::int32_t milliseconds) { (void)milliseconds; }
  // The initial state has just been built from these parameters.
  virtual void RunStarted(const Parameters& parameters) { (void)parameters; }
  // Step `step` (1, 2, ...) has ended with cSites C sites.
  virtual void StepEnded(std::int64_t step, std::int64_t cSites) { (void)step, (void)cSites; }
};

// Sites with x and y below this are painted through the host.
inline constexpr std::int32_t MaxVisibleSide = 200;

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

 private:
  friend Simulation& DefaultSimulation();
  struct DefaultStorage {};
  // The window's simulation, over the process-wide arrays.
  explicit Simulation(DefaultStorage);

  std::int32_t Draw() { return DrawFrom(kernel_.ring, *kernel_.counter); }
  void Paint(std::int32_t x, std::int32_t y, std::int32_t strategy);

  Parameters parameters_;
  KernelState kernel_;
  std::int64_t steps_ = 0;
  std::uint32_t counter_ = 0;  // the draw counter, when owned
  double payoffs_[8] = {};     // the payoff table, when owned
  // Owned storage, empty for the default simulation.
  std::unique_ptr<std::int16_t[]> ownedCells_;
  std::unique_ptr<std::uint8_t[]> ownedCodes_;
  std::unique_ptr<std::int32_t[]> ownedTables_;  // next, then prev
  std::unique_ptr<std::int32_t[]> ownedRing_;
  // Writable views of the neighbour tables, for BuildInitialState.
  std::int32_t* next_ = nullptr;
  std::int32_t* prev_ = nullptr;
};

// Writes the eight payoff entries for T and S: both halves P, T, S, R.
void FillPayoffs(double* table, double temptation, double sucker);

// The window's simulation: default parameters over the process-wide storage
// (Lattice, NextIndex, PrevIndex, RandomTable, RandomCounter, PayoffTable),
// painting through Host. The names of the window's model are a thin layer
// over it.
Simulation& DefaultSimulation();

}  // namespace coordgame
