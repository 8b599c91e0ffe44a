#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "window_model/host.h"

// Puts every piece of the model's process-wide state back to what it is at
// program start (all zero, the quiet host), as if the process had just begun.
void ResetModelState();

// Arranges the ring so that the next draws return exactly `draws`, in order,
// whatever the counter is. Every other ring entry becomes 0.
void ForceNextDraws(std::initializer_list<std::int32_t> draws);

struct PaintedSite {
  std::int32_t x;
  std::int32_t y;
  std::int32_t strategy;
  bool operator==(const PaintedSite&) const = default;
};

// Installs a host whose DrawSite appends to Painted(); the rest stays quiet.
void RecordPainting();
std::vector<PaintedSite>& Painted();
