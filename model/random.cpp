#include "random.h"

std::int32_t RandomTable[RandomRingSize];
std::uint32_t RandomCounter;

void SeedRandom(std::int32_t seed) {
  // Exact 64-bit integer arithmetic: every product is below 2^46, and the
  // remainder equals the floating-point remainder of the same product.
  constexpr std::int64_t multiplier = 16807;
  constexpr std::int64_t modulus = 2147483647;
  std::int64_t value = seed;
  for (std::int32_t i = 0; i < RandomRingSize; ++i) {
    value = value * multiplier % modulus;
    RandomTable[i] = static_cast<std::int32_t>(value);
  }
}
