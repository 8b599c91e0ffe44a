#pragma once

#include <cstdint>

// Paints the square of site (x, y) on Form1's canvas in Palette[strategy]:
// columns 4x to 4x + 3, rows 4y to 4y + 3. The caller passes a visible site.
void DrawSite(std::int32_t x, std::int32_t y, std::int32_t strategy);
