#include <gtest/gtest.h>

#include <QWidget>

#include "picture/lattice_picture.h"
#include "platform/sleep.h"
#include "tests/form1_fixture.h"
#include "tests/qt_support.h"
#include "window/lattice_view.h"
#include "window/unit1.h"
#include "window_model/default_simulation.h"
#include "window_model/host.h"
#include "window_model/lattice.h"
#include "window_model/update.h"

namespace {

using namespace coordgame;

// Form1 at its designed size, on the screen, with the palette a Start sets.
class LatticeViewTest : public ShownForm1Test {
 protected:
  void SetUp() override {
    ShownForm1Test::SetUp();
    Palette[0] = ColorOfD;
    Palette[1] = ColorOfC;
    face_ = QGuiApplication::palette().color(QPalette::Button).rgb();
  }
  // What the screen shows once painting has been flushed; no event is
  // handled on the way.
  QImage Screen() {
    Sleep(20);
    return ScreenImage(Form1->Widget());
  }

  QRgb face_ = 0;
};

struct SiteCase {
  const char* name;
  std::int32_t x, y, strategy;
  QRect visible;  // what changes at the designed client size of 1000 x 746
};

class DrawSiteTest : public LatticeViewTest, public ::testing::WithParamInterface<SiteCase> {};

TEST_P(DrawSiteTest, PaintsTheSquareOfTheSiteAndNothingElse) {
  const SiteCase& site = GetParam();
  const QImage before = Screen();
  ASSERT_EQ(before.size(), QSize(1000, 746));
  DrawSite(site.x, site.y, site.strategy);
  const QImage after = Screen();
  EXPECT_EQ(ChangedRect(before, after), site.visible);
  const QRgb colour = site.strategy == 1 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
  for (int y = site.visible.top(); y <= site.visible.bottom(); ++y) {
    for (int x = site.visible.left(); x <= site.visible.right(); ++x) {
      ASSERT_EQ(after.pixel(x, y), colour) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrawSiteTest,
    ::testing::Values(SiteCase{"TopLeftC", 0, 0, 1, QRect(0, 0, 4, 4)},
                      SiteCase{"TopRightD", 199, 0, 0, QRect(796, 0, 4, 4)},
                      SiteCase{"Middle", 57, 101, 1, QRect(228, 404, 4, 4)},
                      SiteCase{"Row186ShowsTwoRowsC", 0, 186, 1, QRect(0, 744, 4, 2)},
                      SiteCase{"Row186ShowsTwoRowsD", 3, 186, 0, QRect(12, 744, 4, 2)},
                      SiteCase{"Row187IsCutOff", 5, 187, 1, QRect()},
                      SiteCase{"LastSiteIsCutOff", 199, 199, 1, QRect()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LatticeViewTest, RepaintChangesOnlyItsOwnSquare) {
  for (int x = 10; x <= 12; ++x) {
    for (int y = 10; y <= 12; ++y) DrawSite(x, y, (x + y) % 2);
  }
  const QImage block = Screen();
  DrawSite(11, 11, 1);  // the other strategy
  const QImage switched = Screen();
  EXPECT_EQ(ChangedRect(block, switched), QRect(44, 44, 4, 4));
  EXPECT_EQ(switched.pixel(44, 44), qRgb(255, 255, 255));
  DrawSite(11, 11, 1);  // the same strategy
  EXPECT_EQ(ChangedRect(switched, Screen()), QRect());
}

// Enlarged so that rows 746 and beyond show: the whole visible corner
// covers columns and rows 0 to 799, and nothing is painted beyond.
TEST_F(LatticeViewTest, NothingIsPaintedAtColumnOrRow800) {
  Form1->Widget()->resize(1000, 900);
  for (int x = 0; x < 200; ++x) {
    for (int y = 0; y < 200; ++y) DrawSite(x, y, 1);
  }
  const QImage screen = Screen();
  ASSERT_EQ(screen.size(), QSize(1000, 900));
  int white = 0;
  for (int y = 0; y < 900; ++y) {
    for (int x = 0; x < 900; ++x) {
      if (screen.pixel(x, y) == qRgb(255, 255, 255)) {
        ++white;
        ASSERT_LT(x, 800) << "painted at " << x << "," << y;
        ASSERT_LT(y, 800) << "painted at " << x << "," << y;
      } else {
        ASSERT_TRUE(x >= 800 || y >= 800) << "not painted at " << x << "," << y;
        ASSERT_EQ(screen.pixel(x, y), face_) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(white, 800 * 800);
}

// The headless runner's corner picture is what the window shows, pixel for
// pixel, once a run has painted its initial state and its switches: here well
// into the invasion of C, where both colours cover large areas.
TEST_F(LatticeViewTest, ShowsWhatTheHeadlessCornerPictureShows) {
  Host.DrawSite = DrawSite;
  BuildInitialState();
  FillPayoffTable();
  for (int step = 0; step < 1000; ++step) UpdateSites(SiteCount);
  const std::int32_t c = CountC();
  ASSERT_GT(c, SiteCount / 10);
  ASSERT_LT(c, SiteCount * 9 / 10);

  const QImage screen = Screen();
  const QImage corner = RenderLattice(coordgame::DefaultSimulation(), Region::Corner);
  ASSERT_EQ(corner.size(), QSize(800, 800));
  for (int y = 0; y < screen.height(); ++y) {
    for (int x = 0; x < 800; ++x) {
      ASSERT_EQ(screen.pixel(x, y), corner.pixel(x, y)) << x << "," << y;
    }
  }
}

}  // namespace
