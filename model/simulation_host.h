#pragma once

#include <cstdint>

#include "model/parameters.h"

namespace coordgame {

// Where a simulation reaches the outside world. Every method has an empty
// default, so a host overrides only what it listens to.
class SimulationHost {
 public:
  virtual ~SimulationHost() = default;
  // Paint site (x, y) in `strategy`; only for visible sites, x and y below
  // min(side, MaxVisibleSide), as they are set or switch.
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

}  // namespace coordgame
