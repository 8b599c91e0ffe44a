#include "model/simulation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "model/geometry.h"
#include "model/host.h"
#include "model/lattice.h"
#include "model/random.h"
#include "model/update.h"

namespace coordgame {

std::string FormatParameterValue(double value) {
  // Plain digits while they stay short ("0.0001", "1000000"), otherwise the
  // shortest form ("1e-300", "1.7e+308"); both read back as the same double.
  char text[400];
  const auto fixed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (fixed.ec == std::errc() && fixed.ptr - text <= 20) return std::string(text, fixed.ptr);
  const auto shortest = std::to_chars(text, text + sizeof text, value);
  return std::string(text, shortest.ptr);
}

std::string ParameterRule(ParameterField field, const std::string& given) {
  const std::string payoffRange = "a finite number from " + FormatParameterValue(-MaxPayoff) +
                                  " to " + FormatParameterValue(MaxPayoff);
  const auto wrong = [&](const char* name, const std::string& allowed) {
    return std::string(name) + " is " + given + "; it must be " + allowed;
  };
  switch (field) {
    case ParameterField::Side:
      return wrong("side", "a whole number from " + std::to_string(MinSide) + " to " +
                               std::to_string(MaxSide));
    case ParameterField::Temptation:
      return wrong("temptation T", payoffRange);
    case ParameterField::Sucker:
      return wrong("sucker's payoff S", payoffRange);
    case ParameterField::Noise:
      return wrong("noise K", "a finite number of at least " + FormatParameterValue(MinNoise));
    case ParameterField::InitialC:
      return wrong("initial C share", "a number from 0 to 1");
    case ParameterField::Seed:
      return wrong("seed", "a whole number from " + std::to_string(MinSeed) + " to " +
                               std::to_string(MaxSeed));
  }
  return "";
}

std::string ParameterError(const Parameters& p) {
  using enum ParameterField;
  if (p.side < MinSide || p.side > MaxSide) return ParameterRule(Side, std::to_string(p.side));
  // Written so that NaN fails each test.
  if (!(std::abs(p.temptation) <= MaxPayoff)) {
    return ParameterRule(Temptation, FormatParameterValue(p.temptation));
  }
  if (!(std::abs(p.sucker) <= MaxPayoff)) return ParameterRule(Sucker, FormatParameterValue(p.sucker));
  if (!(p.noise >= MinNoise && std::isfinite(p.noise))) {
    return ParameterRule(Noise, FormatParameterValue(p.noise));
  }
  if (!(p.initialC >= 0.0 && p.initialC <= 1.0)) {
    return ParameterRule(InitialC, FormatParameterValue(p.initialC));
  }
  if (p.seed < MinSeed || p.seed > MaxSeed) return ParameterRule(Seed, std::to_string(p.seed));
  return "";
}

void FillPayoffs(double* table, double temptation, double sucker) {
  for (std::int32_t parity = 0; parity < 2; ++parity) {
    table[parity * 4 + 0] = 0.0;         // P: D meets D
    table[parity * 4 + 1] = temptation;  // T: D meets C
    table[parity * 4 + 2] = sucker;      // S: C meets D
    table[parity * 4 + 3] = 1.0;         // R: C meets C
  }
}

namespace {

const Parameters& Checked(const Parameters& parameters) {
  if (std::string error = ParameterError(parameters); !error.empty()) {
    throw std::invalid_argument(error);
  }
  return parameters;
}

// The window's host behind the default simulation: forwards to Host, which
// the window (or a test) fills and may change at any time.
class WindowHostAdapter : public SimulationHost {
 public:
  void DrawSite(std::int32_t x, std::int32_t y, std::int32_t strategy) override {
    Host.DrawSite(x, y, strategy);
  }
  void ProcessMessages() override { Host.ProcessMessages(); }
  void Sleep(std::int32_t milliseconds) override { Host.Sleep(milliseconds); }
};

// The default simulation's storage besides the window's named arrays.
WindowHostAdapter windowHost;
std::uint8_t windowCodes[SiteCount + KernelCodePadding];

}  // namespace

Simulation::Simulation(const Parameters& parameters, SimulationHost* host)
    : parameters_(Checked(parameters)) {
  const std::int32_t side = parameters_.side;
  const auto sites = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
  ownedCells_ = std::make_unique<std::int16_t[]>(sites);
  ownedCodes_ = std::make_unique<std::uint8_t[]>(sites + KernelCodePadding);
  ownedTables_ = std::make_unique<std::int32_t[]>(2 * static_cast<std::size_t>(side));
  ownedRing_ = std::make_unique<std::int32_t[]>(RandomRingSize);
  next_ = ownedTables_.get();
  prev_ = ownedTables_.get() + side;
  FillPayoffs(payoffs_, parameters_.temptation, parameters_.sucker);

  kernel_.side = side;
  kernel_.divisor = CoordinateDivisor(side);
  kernel_.cells = ownedCells_.get();
  kernel_.codes = ownedCodes_.get();
  kernel_.next = next_;
  kernel_.prev = prev_;
  kernel_.ring = ownedRing_.get();
  kernel_.counter = &counter_;
  kernel_.payoffs = payoffs_;
  kernel_.inverseNoise = 1.0 / parameters_.noise;
  kernel_.host = host;
  kernel_.visibleSide = host != nullptr ? std::min(side, MaxVisibleSide) : 0;
}

Simulation::Simulation(DefaultStorage) {
  next_ = NextIndex;
  prev_ = PrevIndex;
  kernel_.side = LatticeSide;
  kernel_.divisor = CoordinateDivisor(LatticeSide);
  kernel_.cells = Lattice;
  kernel_.codes = windowCodes;
  kernel_.next = NextIndex;
  kernel_.prev = PrevIndex;
  kernel_.ring = RandomTable;
  kernel_.counter = &RandomCounter;
  kernel_.payoffs = PayoffTable;  // filled by RunLoop, as the window's run does
  kernel_.inverseNoise = 1.0 / parameters_.noise;
  kernel_.host = &windowHost;
  kernel_.visibleSide = VisibleSide;
}

Simulation::~Simulation() = default;

void Simulation::Paint(std::int32_t x, std::int32_t y, std::int32_t strategy) {
  if (x < kernel_.visibleSide && y < kernel_.visibleSide) kernel_.host->DrawSite(x, y, strategy);
}

void Simulation::BuildInitialState() {
  const std::int32_t side = kernel_.side;
  SeedRing(kernel_.ring, parameters_.seed);

  for (std::int32_t i = 0; i < side; ++i) {
    next_[i] = i + 1;
    prev_[i] = i - 1;
  }
  next_[side - 1] = 0;
  prev_[0] = side - 1;

  const double initialC = parameters_.initialC;
  std::int16_t* cells = kernel_.cells;
  std::int64_t count = 0;
  for (std::int32_t x = 0; x < side; ++x) {
    for (std::int32_t y = 0; y < side; ++y) {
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

Simulation& DefaultSimulation() {
  static Simulation simulation{Simulation::DefaultStorage{}};
  return simulation;
}

}  // namespace coordgame
