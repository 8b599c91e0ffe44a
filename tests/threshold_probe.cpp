// Prints what a build's arithmetic makes of many parameter sets: the kernel's
// 64 acceptance thresholds (from exp, one division, one ceil each), and the
// model's text for numbers and invalid values. Built natively and for
// WebAssembly; web_test.py requires the two outputs to be identical, so the
// browser's libm and number formatting decide every update as the native
// build does, for every parameter set, not only the specified run's.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "model/kernel.h"
#include "model/random.h"
#include "model/simulation.h"

namespace {

using coordgame::Parameters;

// The kernel's thresholds for T, S and K, computed by the kernel itself on a
// 4 x 4 lattice of D.
void PrintThresholds(double temptation, double sucker, double noise) {
  constexpr std::int32_t side = 4;
  std::int16_t cells[side * side] = {};
  std::uint8_t codes[side * side + coordgame::KernelCodePadding] = {};
  std::int32_t next[side] = {1, 2, 3, 0};
  std::int32_t prev[side] = {3, 0, 1, 2};
  static std::int32_t ring[RandomRingSize];
  coordgame::SeedRing(ring, 1);
  std::uint32_t counter = 0;
  double payoffs[8];
  coordgame::FillPayoffs(payoffs, temptation, sucker);

  coordgame::KernelState state;
  state.side = side;
  state.divisor = coordgame::CoordinateDivisor(side);
  state.cells = cells;
  state.codes = codes;
  state.next = next;
  state.prev = prev;
  state.ring = ring;
  state.counter = &counter;
  state.payoffs = payoffs;
  state.inverseNoise = 1.0 / noise;
  coordgame::RunKernel(state, 1);

  std::printf("T %s S %s K %s:", coordgame::FormatParameterValue(temptation).c_str(),
              coordgame::FormatParameterValue(sucker).c_str(),
              coordgame::FormatParameterValue(noise).c_str());
  for (const std::uint32_t t : state.thresholds) std::printf(" %u", t);
  std::printf("\n");
}

// A fixed sequence of doubles in [0, 1): the same on every build.
double Uniform(std::uint64_t& state) {
  state = state * 6364136223846793005u + 1442695040888963407u;
  return static_cast<double>(state >> 11) * 0x1p-53;
}

}  // namespace

int main() {
  // A grid over the payoffs around the game's regions, at noises from almost
  // none to very large, then random sets; the specified run first.
  PrintThresholds(0.5, -0.4, 0.23);
  const double payoffs[] = {-2.0, -1.0, -0.7, -0.4, -0.1, 0.0, 0.1, 0.3, 0.5, 0.9, 1.0, 1.3, 2.0};
  const double noises[] = {1e-300, 1e-3, 0.05, 0.1, 0.23, 0.5, 1.0, 3.0, 1e6};
  for (const double t : payoffs) {
    for (const double s : payoffs) {
      for (const double k : noises) PrintThresholds(t, s, k);
    }
  }
  std::uint64_t state = 2593;
  for (int i = 0; i < 3000; ++i) {
    // One draw per statement: argument order differs between compilers.
    const double t = 4.0 * Uniform(state) - 2.0;
    const double s = 4.0 * Uniform(state) - 2.0;
    const double octave = 0.01 * (1 << static_cast<int>(12 * Uniform(state)));
    const double k = octave * (1.0 + Uniform(state));
    PrintThresholds(t, s, k);
  }

  // The model's words for values as typed: every message the page shows
  // passes through this formatting.
  // Binary exponents over the whole range of doubles (ldexp is exact).
  for (int i = 0; i < 4000; ++i) {
    // One draw per statement: argument order differs between compilers.
    const double mantissa = Uniform(state) - 0.5;
    const double value = std::ldexp(mantissa, static_cast<int>(Uniform(state) * 2100) - 1075);
    const double decimal = static_cast<double>(static_cast<std::int64_t>(Uniform(state) * 1e6)) / 1e4;
    std::printf("%s %s\n", coordgame::FormatParameterValue(value).c_str(),
                coordgame::FormatParameterValue(decimal).c_str());
  }
  Parameters p;
  p.noise = -0.0;
  p.initialC = 1.0000000000000002;
  std::printf("%s\n", coordgame::ParameterError(p).c_str());
  p = Parameters{};
  p.sucker = 1000000.5;
  std::printf("%s\n", coordgame::ParameterError(p).c_str());
  return 0;
}
