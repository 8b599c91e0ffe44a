#pragma once

#include <cstdint>

// The platform's colour value 0x00BBGGRR as Qt's QRgb, 0xAARRGGBB, fully
// opaque. Plain integers, so that whatever paints such colours (the canvas,
// the headless runner's pictures) converts them one way.
constexpr std::uint32_t OpaqueRgbOf(std::uint32_t bgr) {
  return 0xFF000000u | (bgr & 0xFFu) << 16 | (bgr & 0xFF00u) | (bgr >> 16 & 0xFFu);
}
