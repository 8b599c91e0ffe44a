#include "model/memory.h"

#include <fstream>
#include <sstream>
#include <string>

#include "model/kernel.h"
#include "model/random.h"

namespace coordgame {

namespace {

// "1,024": whole numbers as the messages write them.
std::string Grouped(std::int64_t value) {
  std::string digits = std::to_string(value);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > (digits[0] == '-' ? 1 : 0); at -= 3) {
    digits.insert(static_cast<std::size_t>(at), 1, ',');
  }
  return digits;
}

}  // namespace

std::int64_t SimulationBytes(std::int32_t side) {
  const std::int64_t sites = static_cast<std::int64_t>(side) * side;
  // Cells (int16) and codes (uint8) a site, the mixed-site map (a bit a
  // site, from KernelMapFromSide on), the next and previous tables (int32) a
  // row, the generator's ring and the kernel's padding.
  const std::int64_t map = side >= KernelMapFromSide ? 4 * KernelMixedWords(sites) : 0;
  return 3 * sites + map + 2 * 4 * static_cast<std::int64_t>(side) + 4 * RandomRingSize +
         KernelCodePadding;
}

std::string NoMemoryForLattice(std::int32_t side) {
  std::ostringstream message;
  message.precision(1);
  message << std::fixed << "not enough memory for a lattice of side " << side << " ("
          << static_cast<double>(SimulationBytes(side)) / 1e9 << " GB)";
  return message.str();
}

std::int64_t MemoryAvailable() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    std::istringstream fields(line);
    std::string key;
    std::int64_t kib = 0;
    if (fields >> key >> kib && key == "MemAvailable:") return kib * 1024;
  }
  return -1;
}

std::string MemoryShortfall(const std::string& what, std::int64_t needed, std::int64_t available) {
  if (available < 0 || needed <= available) return {};
  const auto megabytes = [](std::int64_t bytes) { return Grouped((bytes + (1 << 20) - 1) >> 20); };
  return what + " needs " + megabytes(needed) + " MB of memory, but only " + megabytes(available) +
         " MB are available";
}

}  // namespace coordgame
