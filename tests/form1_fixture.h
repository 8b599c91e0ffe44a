#pragma once

#include <QTest>
#include <QWidget>

#include "tests/qt_support.h"
#include "window/unit1.h"

// Form1 created from its stored description and shown on the screen.
class ShownForm1Test : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    Application->CreateForm(Form1);
    Form1->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1->Widget()));
  }
  void TearDown() override {
    PlatformTest::TearDown();
    Form1 = nullptr;
  }
};
