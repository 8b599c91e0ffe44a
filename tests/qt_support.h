#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <memory>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/application.h"

class PlatformSession;
class QWidget;

extern PlatformSession* TestPlatform;

// Starts Qt once per test program and leaves it up until the process ends.
// `environment` (name, value) is set before Qt starts, so it only takes
// effect on the first call.
void EnsurePlatform(std::initializer_list<std::pair<const char*, std::string>> environment = {});

// Every test gets Qt, a fresh Application whose error box records what it
// would show, and the model as at program start.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<TApplication> application_;
  std::vector<std::string> errorBoxes_;
};

// What the screen shows of `widget`'s client area, in device pixels, taken
// from the window system without handling any event.
QImage ScreenImage(QWidget* widget);

// The rectangle of pixels that differ between two images of equal size;
// empty when they are equal.
QRect ChangedRect(const QImage& before, const QImage& after);
