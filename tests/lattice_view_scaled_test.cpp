#include <gtest/gtest.h>

#include <QWidget>

#include "tests/form1_fixture.h"
#include "tests/qt_support.h"
#include "window/lattice_view.h"
#include "window/unit1.h"
#include "window_model/host.h"

namespace {

// At twice the screen density the window and its buttons grow; a site stays
// a square of 4 x 4 device pixels.
class ScaledLatticeViewTest : public ShownForm1Test {
 protected:
  void SetUp() override {
    EnsurePlatform({{"QT_SCALE_FACTOR", "2"}});
    ShownForm1Test::SetUp();
  }
};

TEST_F(ScaledLatticeViewTest, SquaresAreFourDevicePixels) {
  ASSERT_EQ(Form1->Widget()->devicePixelRatioF(), 2.0);
  Palette[0] = ColorOfD;
  Palette[1] = ColorOfC;
  const QImage before = Form1->Canvas()->Image().copy();
  DrawSite(1, 2, 1);
  DrawSite(199, 0, 0);
  const QImage after = Form1->Canvas()->Image().copy();
  ASSERT_EQ(after.size(), QSize(2000, 1492));
  EXPECT_EQ(ChangedRect(before, after), QRect(4, 0, 796, 12));
  EXPECT_EQ(after.pixel(4, 8), qRgb(255, 255, 255));
  EXPECT_EQ(after.pixel(7, 11), qRgb(255, 255, 255));
  EXPECT_NE(after.pixel(8, 11), qRgb(255, 255, 255));
  EXPECT_EQ(after.pixel(796, 0), qRgb(0, 0, 0));
  EXPECT_EQ(after.pixel(799, 3), qRgb(0, 0, 0));
  // The window draws the canvas one to one onto its device pixels.
  const QImage shown = Form1->Widget()->grab().toImage();
  ASSERT_EQ(shown.size(), QSize(2000, 1492));
  EXPECT_EQ(shown.pixel(4, 8), qRgb(255, 255, 255));
  EXPECT_EQ(shown.pixel(3, 8), after.pixel(3, 8));
  EXPECT_EQ(shown.pixel(8, 8), after.pixel(8, 8));
}

}  // namespace
