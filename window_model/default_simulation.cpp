#include "window_model/default_simulation.h"

#include "window_model/host.h"
#include "window_model/lattice.h"
#include "window_model/random_table.h"
#include "window_model/update.h"

namespace coordgame {
namespace {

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

Simulation& DefaultSimulation() {
  static Simulation simulation{
      Parameters{},
      Simulation::Storage{Lattice, windowCodes, NextIndex, PrevIndex, RandomTable, &RandomCounter,
                          PayoffTable},
      &windowHost};
  return simulation;
}

}  // namespace coordgame
