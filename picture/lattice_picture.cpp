#include "picture/lattice_picture.h"

#include <QBuffer>
#include <algorithm>
#include <atomic>
#include <cstring>

#include "model/geometry.h"
#include "platform/color.h"
#include "run/output_file.h"

namespace coordgame {

namespace {

// Draws the top-left `sites` x `sites` sites into `bits` (`stride` bytes a
// row), site (x, y) as a Square x Square block of colour(cell) at column
// Square * x, row Square * y. The engine keeps site (x, y) at x * side + y,
// the picture at row y, column x: the copy transposes, in square tiles of
// sites so that both sides stay in cache on large lattices (one pass over
// an L = 4096 lattice reads 32 MiB of cells a column at a time).
template <int Square, typename Pixel, typename Colour>
void DrawSites(const Simulation& simulation, std::int32_t sites, Colour colour, uchar* bits,
               qsizetype stride) {
  const std::int32_t side = simulation.Side();
  const std::int16_t* cells = simulation.Cells();
  constexpr std::int32_t Tile = 64;
  for (std::int32_t y0 = 0; y0 < sites; y0 += Tile) {
    const std::int32_t y1 = std::min(sites, y0 + Tile);
    for (std::int32_t x0 = 0; x0 < sites; x0 += Tile) {
      const std::int32_t x1 = std::min(sites, x0 + Tile);
      for (std::int32_t y = y0; y < y1; ++y) {
        auto* line = reinterpret_cast<Pixel*>(bits + std::int64_t{y} * Square * stride);
        for (std::int32_t x = x0; x < x1; ++x) {
          const Pixel pixel = colour(cells[std::int64_t{x} * side + y]);
          for (int k = 0; k < Square; ++k) line[x * Square + k] = pixel;
        }
      }
    }
  }
  if constexpr (Square > 1) {
    // The other rows of each block repeat its first.
    for (std::int32_t y = 0; y < sites; ++y) {
      const uchar* first = bits + std::int64_t{y} * Square * stride;
      for (int k = 1; k < Square; ++k) {
        std::memcpy(bits + (std::int64_t{y} * Square + k) * stride, first,
                    static_cast<std::size_t>(sites) * Square * sizeof(Pixel));
      }
    }
  }
}

}  // namespace

QRgb ToQRgb(PaletteColor color) { return OpaqueRgbOf(color); }

QImage RenderLattice(const coordgame::Simulation& simulation, Region region) {
  const std::int32_t side = simulation.Side();
  const QRgb colors[2] = {ToQRgb(ColorOfD), ToQRgb(ColorOfC)};
  const auto colour = [&colors](std::int16_t cell) { return colors[cell]; };
  if (region == Region::Corner) {
    const std::int32_t sites = std::min(side, coordgame::MaxVisibleSide);
    QImage image(sites * SquareSide, sites * SquareSide, QImage::Format_RGB32);
    DrawSites<SquareSide, QRgb>(simulation, sites, colour, image.bits(), image.bytesPerLine());
    return image;
  }
  QImage image(side, side, QImage::Format_RGB32);
  DrawSites<1, QRgb>(simulation, side, colour, image.bits(), image.bytesPerLine());
  return image;
}

void RenderLatticeInto(const coordgame::Simulation& simulation, QImage& picture) {
  const std::int32_t side = simulation.Side();
  if (picture.format() == QImage::Format_Indexed8 && picture.width() == side &&
      picture.height() == side && picture.isDetached()) {
    // isDetached() reads the count of holders without ordering; another
    // thread that held the picture until now (the lab's window) read its
    // pixels before it let go, and those reads come before the writes below.
    std::atomic_thread_fence(std::memory_order_acquire);
  } else {
    picture = QImage(side, side, QImage::Format_Indexed8);
    if (picture.isNull()) return;
    picture.setColorTable({ToQRgb(ColorOfD), ToQRgb(ColorOfC)});
  }
  // A cell's strategy is its colour's index as it stands.
  static_assert(StrategyD == 0 && StrategyC == 1);
  DrawSites<1, uchar>(simulation, side, [](std::int16_t cell) { return static_cast<uchar>(cell); },
                      picture.bits(), picture.bytesPerLine());
}

bool WritePicture(std::string_view path, const QImage& image, std::string& error) {
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
    error = CannotWrite(path, "the picture could not be encoded as PNG");
    return false;
  }
  return WriteFileWhole(path, std::string_view(png.constData(), static_cast<std::size_t>(png.size())),
                        error);
}

}  // namespace coordgame
