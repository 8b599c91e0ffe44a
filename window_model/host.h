#pragma once

#include <cstdint>

// The model's only ways out into the world: painting one visible site,
// letting the window handle the input that is pending, and sleeping. The
// window fills them at start-up, the headless runner and the tests with their
// own. Painting is called only for a visible site that was just set or
// switched, so an indirect call costs nothing measurable on the hot path.
struct ModelHost {
  // Paint site (x, y), x and y below VisibleSide, in Palette[strategy].
  void (*DrawSite)(std::int32_t x, std::int32_t y, std::int32_t strategy);
  // Dispatch every pending window message, then return.
  void (*ProcessMessages)();
  // Suspend for the given time; no message is processed meanwhile.
  void (*Sleep)(std::int32_t milliseconds);
  // Number of the last step of a run: MaxSteps in the program. Tests shorten
  // runs here; the program's constant stays as it is.
  std::int32_t LastStep;
};

// Paints nothing, has no messages and does not sleep; runs end after
// MaxSteps. The state at program start.
ModelHost QuietHost();

extern ModelHost Host;

// Platform colour values (0x00BBGGRR) of D and C, assigned at every Start.
using PaletteColor = std::uint32_t;
inline constexpr PaletteColor ColorOfD = 0x000000;  // black
inline constexpr PaletteColor ColorOfC = 0xFFFFFF;  // white
extern PaletteColor Palette[2];
