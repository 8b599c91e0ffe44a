/*
 * Brings up one Qt session per process and gives each test a new application object between two
 * resets of the model state. It also supplies the helpers that read the screen and compare images.
 */
#include "tests/qt_support.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include "platform/platform_session.h"
#include "tests/model_state.h"

// Never destroyed: Qt cannot be taken down safely once main has returned.
// A global, so that leak checkers see it as reachable.
PlatformSession* TestPlatform = nullptr;

void EnsurePlatform(std::initializer_list<std::pair<const char*, std::string>> environment) {
  // Static so that the arguments outlive this call, as Qt goes on using them.
  static int argc = 1;
  static char name[] = "coordgame-test";
  static char* argv[] = {name, nullptr};
  if (TestPlatform != nullptr) return;
  for (const auto& [name, value] : environment) qputenv(name, QByteArray::fromStdString(value));
  TestPlatform = new PlatformSession(argc, argv);
}

void PlatformTest::SetUp() {
  EnsurePlatform();
  ResetModelState();
  application_ = std::make_unique<TApplication>();
  application_->SetErrorBox([this](const std::string& message) { errorBoxes_.push_back(message); });
}

void PlatformTest::TearDown() {
  // The error box callback writes to errorBoxes_, which is destroyed before application_;
  // releasing the application here keeps it from outliving that list.
  application_.reset();
  ResetModelState();
}

QImage ScreenImage(QWidget* widget) {
  QScreen* screen = widget->screen();
  const QPixmap pixmap = screen->grabWindow(widget->winId(), 0, 0, widget->width(), widget->height());
  return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

QRect ChangedRect(const QImage& before, const QImage& after) {
  QRect changed;
  for (int y = 0; y < before.height(); ++y) {
    for (int x = 0; x < before.width(); ++x) {
      // Grows one bounding box, gaps included: differences at (0,0) and (3,2) give a 4 x 3
      // rectangle.
      if (before.pixel(x, y) != after.pixel(x, y)) changed |= QRect(x, y, 1, 1);
    }
  }
  return changed;
}
