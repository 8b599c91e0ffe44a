#include "picture/lattice_picture.h"

#include <QBuffer>

#include "model/geometry.h"
#include "platform/color.h"
#include "run/output_file.h"

namespace coordgame {

namespace {
constexpr int CornerSquare = 4;  // pixels per site side in the window
}  // namespace

QRgb ToQRgb(PaletteColor color) { return OpaqueRgbOf(color); }

QImage RenderLattice(const coordgame::Simulation& simulation, Region region) {
  const std::int32_t side = simulation.Side();
  const int sites = region == Region::Corner ? std::min(side, coordgame::MaxVisibleSide) : side;
  const int square = region == Region::Corner ? CornerSquare : 1;
  const QRgb colors[2] = {ToQRgb(ColorOfD), ToQRgb(ColorOfC)};
  const std::int16_t* cells = simulation.Cells();

  QImage image(sites * square, sites * square, QImage::Format_RGB32);
  for (int row = 0; row < image.height(); ++row) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
    const std::int64_t y = row / square;
    for (int column = 0; column < image.width(); ++column) {
      line[column] = colors[cells[std::int64_t{column / square} * side + y]];
    }
  }
  return image;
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
