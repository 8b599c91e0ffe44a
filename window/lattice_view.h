#pragma once

#include <cstdint>

// Each visible site is a square of this many device pixels a side, from the
// top-left corner of Form1's client area.
inline constexpr std::int32_t SquareSide = 4;

// Paints the square of site (x, y) on Form1's canvas in Palette[strategy]:
// columns 4x to 4x + 3, rows 4y to 4y + 3. The caller passes a visible site.
void DrawSite(std::int32_t x, std::int32_t y, std::int32_t strategy);
