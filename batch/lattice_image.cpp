/*
 * Paints the global lattice as flat squares, looking up for every pixel the site it falls in.
 */
#include "batch/lattice_image.h"

#include "model/geometry.h"
#include "model/lattice.h"

namespace {
constexpr int CornerSquare = 4;  // pixels per site side in the window
}  // namespace

// The input has red in its lowest byte, so 0x000000FF becomes 0xFFFF0000.
QRgb ToQRgb(PaletteColor color) {
  return qRgb(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
              static_cast<int>((color >> 16) & 0xFF));
}

QImage RenderLattice(Region region) {
  const int sites = region == Region::Corner ? VisibleSide : LatticeSide;
  const int square = region == Region::Corner ? CornerSquare : 1;
  const QRgb colors[2] = {ToQRgb(Palette[StrategyD]), ToQRgb(Palette[StrategyC])};

  QImage image(sites * square, sites * square, QImage::Format_RGB32);
  for (int row = 0; row < image.height(); ++row) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
    // Integer division repeats a site over its square: with side 4, rows 4 to 7 all give y = 1.
    const int y = row / square;
    for (int column = 0; column < image.width(); ++column) {
      line[column] = colors[Lattice[SiteIndex(column / square, y)]];
    }
  }
  return image;
}
