// picture/'s renderer: the runner's pictures, full and the window's corner,
// and the lab's Indexed8 picture drawn in place, at sides that fill whole
// tiles of the transpose and sides that do not.

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>

#include "model/simulation.h"
#include "picture/lattice_picture.h"

namespace coordgame {
namespace {

// A lattice with both strategies everywhere, some steps into its run.
struct Lattice {
  explicit Lattice(std::int32_t side) : simulation(Of(side)) {
    simulation.BuildInitialState();
    simulation.Step();
  }
  static Parameters Of(std::int32_t side) {
    Parameters parameters;
    parameters.side = side;
    parameters.initialC = 0.5;
    parameters.seed = 5;
    return parameters;
  }
  Simulation simulation;
};

TEST(PictureTest, EveryPictureShowsSiteXYAtColumnXRowY) {
  for (const std::int32_t side : {4, 63, 64, 230}) {
    SCOPED_TRACE(side);
    Lattice lattice(side);
    const Simulation& s = lattice.simulation;
    const QRgb colours[2] = {ToQRgb(ColorOfD), ToQRgb(ColorOfC)};
    const QImage full = RenderLattice(s, Region::Full);
    const QImage corner = RenderLattice(s, Region::Corner);
    QImage indexed;
    RenderLatticeInto(s, indexed);
    const std::int32_t shown = std::min(side, MaxVisibleSide);
    ASSERT_EQ(full.size(), QSize(side, side));
    ASSERT_EQ(corner.size(), QSize(4 * shown, 4 * shown));
    ASSERT_EQ(indexed.format(), QImage::Format_Indexed8);
    EXPECT_EQ(indexed.convertToFormat(QImage::Format_RGB32), full);
    for (std::int32_t x = 0; x < side; ++x) {
      for (std::int32_t y = 0; y < side; ++y) {
        const QRgb colour = colours[s.Cells()[std::int64_t{x} * side + y]];
        ASSERT_EQ(full.pixel(x, y), colour) << x << "," << y;
        if (x < shown && y < shown) {
          ASSERT_EQ(corner.pixel(4 * x, 4 * y), colour) << x << "," << y;
          ASSERT_EQ(corner.pixel(4 * x + 3, 4 * y + 3), colour) << x << "," << y;
        }
      }
    }
  }
}

// The lab draws into the picture it drew before when nothing else holds it,
// and into a new one when the window still shows the old: never over
// pixels another holder reads.
TEST(PictureTest, TheIndexedPictureIsDrawnInPlaceOnlyWhenNothingElseHoldsIt) {
  Lattice lattice(130);
  Simulation& s = lattice.simulation;
  QImage picture;
  RenderLatticeInto(s, picture);
  const uchar* bits = picture.constBits();

  s.Step();
  RenderLatticeInto(s, picture);
  EXPECT_EQ(picture.constBits(), bits) << "drawn in place";
  EXPECT_EQ(picture.convertToFormat(QImage::Format_RGB32), RenderLattice(s, Region::Full));

  const QImage held = picture;
  const QImage before = held.copy();
  s.Step();
  s.Step();
  RenderLatticeInto(s, picture);
  EXPECT_NE(picture.constBits(), held.constBits());
  EXPECT_EQ(held, before) << "the holder's picture is left as it was";
  EXPECT_EQ(picture.convertToFormat(QImage::Format_RGB32), RenderLattice(s, Region::Full));

  Lattice other(64);
  RenderLatticeInto(other.simulation, picture);
  EXPECT_EQ(picture.size(), QSize(64, 64)) << "another side, another picture";
  EXPECT_EQ(picture.convertToFormat(QImage::Format_RGB32), RenderLattice(other.simulation, Region::Full));
}

}  // namespace
}  // namespace coordgame
