#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include "tests/form1_fixture.h"
#include "window/lattice_view.h"
#include "window_model/host.h"

namespace {

// Two screens side by side, the second twice as dense.
std::string TwoScreensPlatform() {
  const QString path = QDir::temp().filePath("coordgame-two-screens.json");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return "offscreen";
  file.write(R"({"screens": [
    {"name": "plain", "x": 0, "y": 0, "width": 1200, "height": 900,
     "logicalDpi": 96, "logicalBaseDpi": 96},
    {"name": "dense", "x": 1200, "y": 0, "width": 2400, "height": 1800,
     "logicalDpi": 192, "logicalBaseDpi": 96}]})");
  return "offscreen:configfile=" + path.toStdString();
}

class ScreenChangeTest : public ShownForm1Test {
 protected:
  void SetUp() override {
    EnsurePlatform({{"QT_QPA_PLATFORM", TwoScreensPlatform()}});
    ShownForm1Test::SetUp();
  }
};

// Moved to a denser screen, the window keeps the picture in the same device
// pixels, and new squares are 4 x 4 device pixels there too.
TEST_F(ScreenChangeTest, SquaresStayFourDevicePixelsOnADenserScreen) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  QWidget* window = Form1->Widget();
  ASSERT_EQ(window->devicePixelRatioF(), 1.0);
  Palette[0] = ColorOfD;
  Palette[1] = ColorOfC;
  DrawSite(1, 1, 1);
  const QRgb face = Form1->Canvas()->Image().pixel(3, 3);

  window->windowHandle()->setScreen(screens[1]);
  window->move(1300, 10);
  QTest::qWait(20);
  ASSERT_EQ(window->devicePixelRatioF(), 2.0);
  const QImage image = Form1->Canvas()->Image();
  EXPECT_EQ(image.devicePixelRatio(), 2.0);
  EXPECT_EQ(image.size(), QSize(2000, 1492));
  EXPECT_EQ(image.pixel(4, 4), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(7, 7), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(8, 8), face);

  // The denser client area is 1492 device pixels high: all of row 186.
  DrawSite(0, 186, 1);
  const QImage drawn = Form1->Canvas()->Image();
  EXPECT_EQ(drawn.pixel(0, 747), qRgb(255, 255, 255));
  EXPECT_EQ(drawn.pixel(3, 747), qRgb(255, 255, 255));
  EXPECT_EQ(drawn.pixel(0, 748), face);
}

}  // namespace
