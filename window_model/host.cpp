/*
 * Gives Host callbacks that do nothing from the start, so the model can run without a window.
 */
#include "window_model/host.h"

#include "window_model/run_control.h"

namespace {
void NoDraw(std::int32_t, std::int32_t, std::int32_t) {}
void NoMessages() {}
void NoSleep(std::int32_t) {}
}  // namespace

ModelHost QuietHost() { return ModelHost{NoDraw, NoMessages, NoSleep, MaxSteps}; }

ModelHost Host = QuietHost();
PaletteColor Palette[2];
