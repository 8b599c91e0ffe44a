#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cstdlib>

// The icon comes twice: window/coordgame.png, 32 x 32 pixels, which the window
// shows and the menu uses at that size, and packaging/coordgame.svg, which the
// menu scales to every other size. Both must show the same picture.

namespace {

QImage Opaque(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

}  // namespace

TEST(IconTest, ScalableIconDrawnAt32PixelsIsThePixelIcon) {
  const QImage pixels(QStringLiteral(COORDGAME_ICON_PNG));
  ASSERT_FALSE(pixels.isNull()) << "cannot read " << COORDGAME_ICON_PNG;
  ASSERT_EQ(pixels.size(), QSize(32, 32));

  QSvgRenderer svg(QStringLiteral(COORDGAME_ICON_SVG));
  ASSERT_TRUE(svg.isValid()) << "cannot read " << COORDGAME_ICON_SVG;
  EXPECT_EQ(svg.defaultSize(), QSize(32, 32));
  QImage drawn(32, 32, QImage::Format_ARGB32_Premultiplied);
  drawn.fill(Qt::transparent);
  {
    QPainter painter(&drawn);
    svg.render(&painter);
  }

  // Both pictures are black and white; only the antialiased rims of the round
  // shapes differ, as two renderers cover partial pixels their own way: by at
  // most 59 grey levels, 2.2 a pixel on average, with Qt 6.4. A circle moved
  // by a pixel or a radius half a pixel off differs by 134 or more somewhere,
  // a square moved by a pixel by 255.
  const QImage a = Opaque(pixels), b = Opaque(drawn);
  long total = 0;
  int largest = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const int difference = std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
      total += difference;
      largest = std::max(largest, difference);
    }
  }
  EXPECT_LE(largest, 80) << "a pixel of the scalable icon differs by " << largest << " of 255";
  EXPECT_LE(total / (32.0 * 32.0), 2.5) << "the icons differ by " << total << " grey levels in all";
}
