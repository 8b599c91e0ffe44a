// The WebAssembly kernel (model/kernel_wasm.cpp) against the model's literal
// update, Simulation::UpdateSite, as the web build compiles both. Each case
// runs two simulations of one parameter set from the same initial state: one
// by UpdateSites in calls of uneven sizes (so that groups of four, blocks,
// the ring's end and the few updates left over fall everywhere), one update
// at a time. After every call the draw counter and the C count must agree,
// and at the end the cells and the ring. Noisy cases switch often, on sides
// small enough that one group of four updates often switches a site and then
// decides its neighbour. Built by the web build and run by web_test.py in
// node: prints the first difference and exits 1, or what agreed.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "model/parameters.h"
#include "model/random.h"
#include "model/simulation.h"

namespace {

struct Case {
  std::int32_t side;
  double temptation, sucker, noise, initialC;
  std::int64_t updates;
};

// Sides across several remainder shifts (4 ... 2,049), the window's side
// with its own parameters and with many switches.
constexpr Case Cases[] = {
    {4, 0.5, -0.4, 5.0, 0.5, 200000},    {5, 1.2, -0.7, 3.0, 0.5, 200000},
    {7, 0.5, -0.4, 0.23, 0.3, 100000},   {64, 0.9, -0.2, 2.0, 0.5, 300000},
    {65, 0.5, -0.4, 0.23, 0.01, 300000}, {420, 0.5, -0.4, 0.23, 0.01, 3 * 420 * 420 + 5},
    {420, 0.3, 0.1, 4.0, 0.5, 420 * 420 + 3}, {2049, 0.5, -0.4, 0.6, 0.2, 2049 * 2049 + 1},
};

// UpdateSites' call sizes, in turn.
constexpr std::int64_t Calls[] = {1, 2, 3, 4, 5, 155, 156, 157, 468, 469, 1000, 4093, 40000};

bool Differs(const Case& c, const char* what, long long got, long long want, std::int64_t done) {
  std::printf("side %d, after %lld updates: %s is %lld, not %lld\n", c.side,
              static_cast<long long>(done), what, got, want);
  return true;
}

bool RunCase(const Case& c) {
  coordgame::Parameters p;
  p.side = c.side;
  p.temptation = c.temptation;
  p.sucker = c.sucker;
  p.noise = c.noise;
  p.initialC = c.initialC;
  coordgame::Simulation kernel(p), literal(p);
  kernel.BuildInitialState();
  literal.BuildInitialState();
  std::int64_t done = 0;
  for (std::size_t call = 0; done < c.updates; ++call) {
    const std::int64_t want = Calls[call % (sizeof Calls / sizeof Calls[0])];
    const std::int64_t n = want < c.updates - done ? want : c.updates - done;
    kernel.UpdateSites(n);
    for (std::int64_t i = 0; i < n; ++i) literal.UpdateSite();
    done += n;
    if (kernel.DrawCounter() != literal.DrawCounter()) {
      return !Differs(c, "the draw counter", kernel.DrawCounter(), literal.DrawCounter(), done);
    }
    if (kernel.CSites() != literal.CSites()) {
      return !Differs(c, "the C count", kernel.CSites(), literal.CSites(), done);
    }
  }
  for (std::int64_t site = 0; site < kernel.Sites(); ++site) {
    if (kernel.Cells()[site] != literal.Cells()[site]) {
      return !Differs(c, "a cell", site, -1, done);
    }
  }
  if (std::memcmp(kernel.Ring(), literal.Ring(), RandomRingSize * sizeof *kernel.Ring()) != 0) {
    return !Differs(c, "the ring", 0, 1, done);
  }
  std::printf("side %d: %lld updates agree, %lld C sites\n", c.side,
              static_cast<long long>(done), static_cast<long long>(kernel.CSites()));
  return true;
}

}  // namespace

int main() {
  for (const Case& c : Cases) {
    if (!RunCase(c)) return 1;
  }
  std::printf("the kernel's updates agree with the literal ones\n");
  return 0;
}
