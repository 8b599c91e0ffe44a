/*
 * Resets the window model's globals between tests and supplies forced draws and a painting
 * recorder. ResetModelState must come before RecordPainting, because it replaces Host and empties
 * the recorded list.
 */
#include "tests/model_state.h"

#include <cstring>

#include "window_model/lattice.h"
#include "window_model/random_table.h"
#include "window_model/run_control.h"
#include "window_model/update.h"

void ResetModelState() {
  std::memset(RandomTable, 0, sizeof RandomTable);
  RandomCounter = 0;
  std::memset(Lattice, 0, sizeof Lattice);
  std::memset(NextIndex, 0, sizeof NextIndex);
  std::memset(PrevIndex, 0, sizeof PrevIndex);
  std::memset(PayoffTable, 0, sizeof PayoffTable);
  std::memset(Palette, 0, sizeof Palette);
  Running = 0;
  ExitRequested = 0;
  StepCounter = 0;
  SitesPerStep = 0;
  UpdateCounter = 0;
  Host = QuietHost();
  Painted().clear();
  LatticeChanged();
}

void ForceNextDraws(std::initializer_list<std::int32_t> draws) {
  std::memset(RandomTable, 0, sizeof RandomTable);
  std::uint32_t c = RandomCounter;
  for (const std::int32_t draw : draws) {
    // Draw numbers start at RandomCounter + 1, hence the increment before the write; c is a copy,
    // so RandomCounter stays put.
    ++c;
    // The other three taps of draw c read zeros, so it returns this entry.
    RandomTable[(c - RandomLag1) & RandomRingMask] = draw;
  }
}

// One list serves the whole process and keeps its entries until ResetModelState clears it.
std::vector<PaintedSite>& Painted() {
  static std::vector<PaintedSite> painted;
  return painted;
}

void RecordPainting() {
  Host.DrawSite = [](std::int32_t x, std::int32_t y, std::int32_t strategy) {
    Painted().push_back({x, y, strategy});
  };
}
