#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <iostream>
#include <map>
#include <new>
#include <string>

#include "platform/sleep.h"
#include "tests/form1_fixture.h"
#include "tests/qt_support.h"
#include "window/lattice_view.h"
#include "window/program.h"
#include "window/unit1.h"
#include "window_model/host.h"
#include "window_model/lattice.h"
#include "window_model/run_control.h"

namespace {

const QString Title =
    "Coordination game with Glauber dynamics for T=0.5,  S=-0.4,  K=0.23,    D dominance in the "
    "initial state";

// A click as the window system delivers it: press and release posted to the
// window, dispatched when the thread next processes messages.
void PostClick(TButton* button) {
  QWidget* widget = button->Widget();
  QWindow* window = widget->window()->windowHandle();
  const QPoint centre = widget->rect().center();
  const QPointF local = widget->mapTo(widget->window(), centre);
  const QPointF global = widget->mapToGlobal(centre);
  QCoreApplication::postEvent(window, new QMouseEvent(QEvent::MouseButtonPress, local, global,
                                                      Qt::LeftButton, Qt::LeftButton,
                                                      Qt::NoModifier));
  QCoreApplication::postEvent(window, new QMouseEvent(QEvent::MouseButtonRelease, local, global,
                                                      Qt::LeftButton, Qt::NoButton,
                                                      Qt::NoModifier));
}

// Form1 created and shown, the window's host installed with runs shortened:
// no waits, and each test chooses the last step and what happens when a
// step processes messages.
class Form1Test : public ShownForm1Test {
 protected:
  void SetUp() override {
    ShownForm1Test::SetUp();
    Host = WindowHost();
    Host.Sleep = [](std::int32_t) { TCanvas::FlushAll(); };
    Host.LastStep = 10;
    hook_ = nullptr;
    Host.ProcessMessages = [] {
      if (hook_) hook_();
      Application->ProcessMessages();
    };
  }
  void TearDown() override {
    hook_ = nullptr;
    ShownForm1Test::TearDown();
  }

  // Runs the main loop: Start is clicked, and the window is closed once the
  // run has ended.
  void StartAndRunToTheEnd() {
    QTimer::singleShot(0, [] {
      QTest::mouseClick(Form1->Start->Widget(), Qt::LeftButton);
      Form1->Widget()->close();
    });
    Application->Run();
  }

  static inline std::function<void()> hook_;
};

TEST_F(Form1Test, WindowMatchesItsDescription) {
  QWidget* window = Form1->Widget();
  EXPECT_EQ(window->windowTitle(), Title);
  EXPECT_EQ(window->windowTitle().size(), 104);
  EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(10, 10));
  EXPECT_EQ(window->size(), QSize(1000, 746));
  EXPECT_EQ(QFontInfo(window->font()).pixelSize(), 11);
  EXPECT_FALSE(window->font().bold());
  std::cout << "window font: " << QFontInfo(window->font()).family().toStdString() << "\n";
  // The program's icon, one 32 x 32 image of 32 bits per pixel.
  EXPECT_EQ(window->windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
  EXPECT_EQ(window->windowIcon().pixmap(32, 32).toImage().depth(), 32);

  // Right after start the client area shows only the button face, around
  // the buttons.
  const QRgb face = QGuiApplication::palette().color(QPalette::Button).rgb();
  const QImage screen = ScreenImage(window);
  for (int y = 0; y < 746; y += 3) {
    for (int x = 0; x < 900; x += 3) ASSERT_EQ(screen.pixel(x, y), face) << x << "," << y;
  }

  struct ButtonCase {
    TButton* button;
    QRect geometry;
    const char* caption;
    int tabOrder;
  };
  for (const ButtonCase& c : {ButtonCase{Form1->Start, QRect(917, 32, 75, 25), "Start", 0},
                              ButtonCase{Form1->StopContinue, QRect(917, 88, 75, 25), "StopContinue", 1},
                              ButtonCase{Form1->Exit, QRect(917, 144, 75, 25), "Exit", 2}}) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(c.button->Widget()->geometry(), c.geometry);
    EXPECT_EQ(c.button->Widget()->text(), QString(c.caption));
    EXPECT_EQ(c.button->Name, c.caption);
    EXPECT_EQ(c.button->TabOrder, c.tabOrder);
    EXPECT_TRUE(c.button->Widget()->isVisible());
    EXPECT_TRUE(c.button->Widget()->isEnabled());
    EXPECT_FALSE(c.button->Widget()->isDefault());
  }
}

TEST_F(Form1Test, TabCyclesStartStopContinueExit) {
  QWidget* window = Form1->Widget();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  ASSERT_EQ(QApplication::focusWidget(), Form1->Start->Widget());
  for (TButton* next : {Form1->StopContinue, Form1->Exit, Form1->Start, Form1->StopContinue}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), next->Widget()) << next->Name;
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), Form1->Start->Widget());
}

// Mouse and keyboard reach the handlers while no run is under way;
// StopContinue toggles Running and Exit sets the latch without closing.
TEST_F(Form1Test, ButtonsWorkWithMouseAndKeyboard) {
  QTest::mouseClick(Form1->StopContinue->Widget(), Qt::LeftButton);
  EXPECT_EQ(Running, 1);
  for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
    QTest::keyClick(Form1->StopContinue->Widget(), key);
  }
  EXPECT_EQ(Running, 0);
  QTest::keyClick(Form1->Exit->Widget(), Qt::Key_Space);
  EXPECT_EQ(ExitRequested, 1);
  EXPECT_TRUE(Form1->Widget()->isVisible());
  EXPECT_FALSE(Application->Terminated());
}

// Through the real window: Start, pause after the first steps, and the
// screen shows the model's lattice corner square for square; Exit ends the
// run and leaves the window, closing it ends the main loop.
TEST_F(Form1Test, EndToEndPictureFollowsTheLattice) {
  Host.LastStep = 1000;
  std::int32_t pausedSteps = 0;
  bool compared = false;
  hook_ = [&] {
    if (StepCounter == 3 && Running == 1) PostClick(Form1->StopContinue);
    if (Running != 1 && ++pausedSteps == 2) {
      const QImage screen = ScreenImage(Form1->Widget());
      for (int x = 0; x < VisibleSide; ++x) {
        for (int y = 0; y <= 186; ++y) {
          const QRgb expected =
              Lattice[SiteIndex(x, y)] == StrategyC ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
          for (int row = 4 * y; row < std::min(4 * y + 4, 746); ++row) {
            for (int column = 4 * x; column < 4 * x + 4; ++column) {
              ASSERT_EQ(screen.pixel(column, row), expected) << "site " << x << "," << y;
            }
          }
        }
      }
      compared = true;
      PostClick(Form1->Exit);
    }
  };
  StartAndRunToTheEnd();
  EXPECT_TRUE(compared);
  // Paused from step 3; the picture is compared at the top of step 5, where
  // Exit ends the run.
  EXPECT_EQ(pausedSteps, 2);
  EXPECT_EQ(StepCounter, 5);
  EXPECT_GT(CountC(), 0);
}

// Shrunk during a run, run on, enlarged and run on: every visible square on
// the screen shows its site's current strategy or the background, never a
// strategy the site has left while it was cut off.
TEST_F(Form1Test, ShrinkRunEnlargeShowsNoOldState) {
  Host.LastStep = 1000;
  const QRgb face = QGuiApplication::palette().color(QPalette::Button).rgb();
  std::int32_t pausedSteps = 0;
  int current = 0, background = 0, stale = 0;
  hook_ = [&] {
    QWidget* window = Form1->Widget();
    if (StepCounter == 2) window->resize(1000, 200);
    if (StepCounter == 5) window->resize(1000, 746);
    if (StepCounter == 6 && Running == 1) PostClick(Form1->StopContinue);
    if (Running != 1 && ++pausedSteps == 2) {
      const QImage screen = ScreenImage(window);
      for (int x = 0; x < VisibleSide; ++x) {
        for (int y = 0; y < 186; ++y) {
          const QRgb strategy =
              Lattice[SiteIndex(x, y)] == StrategyC ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
          bool isCurrent = true, isBackground = true;
          for (int row = 4 * y; row < 4 * y + 4; ++row) {
            for (int column = 4 * x; column < 4 * x + 4; ++column) {
              isCurrent &= screen.pixel(column, row) == strategy;
              isBackground &= screen.pixel(column, row) == face;
            }
          }
          (isCurrent ? current : isBackground ? background : stale) += 1;
        }
      }
      PostClick(Form1->Exit);
    }
  };
  StartAndRunToTheEnd();
  EXPECT_EQ(pausedSteps, 2);
  EXPECT_EQ(stale, 0) << current << " squares current, " << background << " background";
  EXPECT_GE(current, 200 * 50) << "the rows never cut off are all current";
  EXPECT_GT(background, 0) << "sites that switched while cut off are blank";
}

// The kept picture is the lattice's 800 x 800 pixels at most, however large
// the window is made during a run, and stays so when it is made small again.
TEST_F(Form1Test, HugeWindowKeepsOnlyTheLatticesPixels) {
  Host.LastStep = 1000;
  QSize hugeClient, keptWhileHuge, keptAfter;
  hook_ = [&] {
    QWidget* window = Form1->Widget();
    if (StepCounter == 2) window->resize(8000, 8000);
    if (StepCounter == 4) {
      hugeClient = window->size();
      keptWhileHuge = Form1->Canvas()->Kept().size();
      window->resize(1000, 746);
    }
    if (StepCounter == 5) {
      keptAfter = Form1->Canvas()->Kept().size();
      PostClick(Form1->Exit);
    }
  };
  StartAndRunToTheEnd();
  ASSERT_EQ(hugeClient, QSize(8000, 8000));
  // Rows 746 to 799 are painted once the window shows them and sites there
  // switch.
  EXPECT_EQ(keptWhileHuge, QSize(800, 800));
  EXPECT_EQ(keptAfter, QSize(800, 800));
}

struct CloseCase {
  const char* name;
  bool pause;               // StopContinue clicked while the initial state is built
  std::int32_t closeAtStep;  // 0: closed while the initial state is built
};

class CloseDuringRunTest : public Form1Test, public ::testing::WithParamInterface<CloseCase> {};

// Closed while the initial state is built (the close waits in the queue),
// while running or while paused: the window stays, the run goes on to its
// last step, then the main loop ends.
TEST_P(CloseDuringRunTest, RunGoesOnToItsEndThenTheLoopEnds) {
  static const CloseCase* close = nullptr;
  close = &GetParam();
  Host.LastStep = 6;
  Host.Sleep = [](std::int32_t) {
    if (StepCounter != 0) return;  // only the wait before the first step
    if (close->pause) PostClick(Form1->StopContinue);
    if (close->closeAtStep == 0) QTimer::singleShot(0, [] { Form1->Widget()->close(); });
  };
  std::int32_t lastStepSeen = 0;
  bool visibleAfterClose = true;
  hook_ = [&] {
    lastStepSeen = StepCounter;
    if (StepCounter == close->closeAtStep) QTimer::singleShot(0, [] { Form1->Widget()->close(); });
    if (Application->Terminated()) visibleAfterClose &= Form1->Widget()->isVisible();
  };
  QTimer::singleShot(0, [] { QTest::mouseClick(Form1->Start->Widget(), Qt::LeftButton); });
  Application->Run();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_TRUE(visibleAfterClose);
  EXPECT_EQ(lastStepSeen, 6);
  EXPECT_EQ(StepCounter, 7);
  EXPECT_EQ(Running, close->pause ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseDuringRunTest,
                         ::testing::Values(CloseCase{"WhileInitialising", false, 0},
                                           CloseCase{"WhileRunning", false, 3},
                                           CloseCase{"WhilePaused", true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Start clicked in every step nests runs up to MaxRunDepth; one more shows
// the window's sentence for RunDepthError and the interrupted run goes on. Every level's
// stack use is measured on the way, with the real window's frames between
// two levels.
TEST_F(Form1Test, StartBeyondTheDepthBoundIsShownAndTheRunGoesOn) {
  Host.LastStep = 2;
  std::map<std::int32_t, std::uintptr_t> frameAt;  // by depth, first step
  std::int32_t stepsAfterRefusal = 0;
  bool refused = false;
  hook_ = [&] {
    volatile char marker = 0;
    const std::int32_t depth = RunDepth();
    if (!frameAt.contains(depth)) {
      frameAt[depth] = reinterpret_cast<std::uintptr_t>(&marker);
      PostClick(Form1->Start);  // at MaxRunDepth: the refused one
      if (depth == MaxRunDepth) refused = true;
    } else if (refused && depth == MaxRunDepth) {
      ++stepsAfterRefusal;
    }
  };
  StartAndRunToTheEnd();

  EXPECT_EQ(errorBoxes_, std::vector<std::string>{RunDepthMessage()});
  EXPECT_NE(RunDepthMessage().find("64 runs"), std::string::npos);
  ASSERT_EQ(frameAt.size(), std::size_t(MaxRunDepth));
  EXPECT_EQ(stepsAfterRefusal, 1) << "the deepest run did its second step";
  EXPECT_EQ(RunDepth(), 0);

  const std::uintptr_t used = frameAt[1] - frameAt[MaxRunDepth];
  const std::uintptr_t perLevel = used / (MaxRunDepth - 1);
  std::cout << "stack per nested run: " << perLevel << " bytes; " << MaxRunDepth
            << " runs: " << used << " bytes\n";
  RecordProperty("stack_bytes_per_run", std::to_string(perLevel));
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
  if (limit.rlim_cur != RLIM_INFINITY) {
    EXPECT_LT(used, limit.rlim_cur / 4);
  }
}

// A key as the window system delivers it to the focused button: posted to
// the window, dispatched when the thread next processes messages.
void PostKey(QEvent::Type type, Qt::Key key, bool autoRepeat) {
  QCoreApplication::postEvent(Form1->Widget()->windowHandle(),
                              new QKeyEvent(type, key, Qt::NoModifier, QString(), autoRepeat));
}

struct KeyStormCase {
  const char* name;
  Qt::Key key;
};

class KeyStormTest : public Form1Test, public ::testing::WithParamInterface<KeyStormCase> {};

// Return, Enter or Space held down on the focused Start: the window system
// repeats the press, but only the first press (Return, Enter) or the release
// (Space) clicks, so one run starts; Exit, clicked during it, ends it.
TEST_P(KeyStormTest, HeldKeyOnStartClicksOnce) {
  const Qt::Key key = GetParam().key;
  Host.LastStep = 200;
  QApplication::setActiveWindow(Form1->Widget());
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form1->Widget()));
  ASSERT_EQ(QApplication::focusWidget(), Form1->Start->Widget());
  std::int32_t deepest = 0;
  std::int32_t lastStep = 0;
  hook_ = [&] {
    deepest = std::max(deepest, RunDepth());
    lastStep = StepCounter;
    if (StepCounter < 20) {
      PostKey(QEvent::KeyRelease, key, true);
      PostKey(QEvent::KeyPress, key, true);
    } else if (StepCounter == 20) {
      PostKey(QEvent::KeyRelease, key, false);
      PostClick(Form1->Exit);
    }
  };
  QTimer::singleShot(0, [key] {
    PostKey(QEvent::KeyPress, key, false);
    if (key == Qt::Key_Space) PostKey(QEvent::KeyRelease, key, false);
    QTimer::singleShot(0, [] { Form1->Widget()->close(); });
  });
  Application->Run();
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(ExitRequested, 1);
  EXPECT_LE(lastStep, 22) << "Exit ended the run within two steps";
  EXPECT_EQ(RunDepth(), 0);
  EXPECT_TRUE(errorBoxes_.empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyStormTest,
                         ::testing::Values(KeyStormCase{"Return", Qt::Key_Return},
                                           KeyStormCase{"Enter", Qt::Key_Enter},
                                           KeyStormCase{"Space", Qt::Key_Space}),
                         [](const auto& info) { return std::string(info.param.name); });

// Starts by key, one press at a time, up to the nesting bound and one more:
// the refusal is shown, and one Exit still ends every run.
TEST_F(Form1Test, ExitEndsEveryRunAfterAStormOfStarts) {
  Host.LastStep = 1000;
  QApplication::setActiveWindow(Form1->Widget());
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form1->Widget()));
  std::int32_t deepest = 0;
  std::int32_t stepsAtTheBound = 0;
  hook_ = [&] {
    deepest = std::max(deepest, RunDepth());
    if (RunDepth() == MaxRunDepth) ++stepsAtTheBound;
    if (stepsAtTheBound <= 1) {  // at the bound: the one that is refused
      Form1->Start->Widget()->setFocus();
      PostKey(QEvent::KeyPress, Qt::Key_Return, false);
      PostKey(QEvent::KeyRelease, Qt::Key_Return, false);
    } else if (stepsAtTheBound == 3) {
      PostClick(Form1->Exit);
    }
  };
  StartAndRunToTheEnd();
  EXPECT_EQ(deepest, MaxRunDepth);
  EXPECT_EQ(ExitRequested, 1);
  EXPECT_EQ(RunDepth(), 0);
  EXPECT_LT(StepCounter, 1000) << "Exit ended the runs, not their last step";
  EXPECT_EQ(errorBoxes_, std::vector<std::string>{RunDepthMessage()});
}

// The entry: the window's host is installed, and closing the window while
// idle ends the program with 0.
class EntryTest : public PlatformTest {
 protected:
  void TearDown() override {
    PlatformTest::TearDown();
    Form1 = nullptr;
  }
};

TEST_F(EntryTest, FillsTheHostAndReturnsZeroWhenTheWindowIsClosed) {
  QTimer::singleShot(0, [] { Form1->Widget()->close(); });
  EXPECT_EQ(ProgramEntry(), 0);
  EXPECT_NE(Form1, nullptr);
  EXPECT_TRUE(errorBoxes_.empty());
  EXPECT_EQ(Host.DrawSite, &DrawSite);
  EXPECT_EQ(Host.Sleep, &Sleep);
  EXPECT_EQ(Host.LastStep, MaxSteps);
}

// Main forms that cannot be created.
class TBrokenForm1 : public TForm {
 public:
  explicit TBrokenForm1(TComponent* Owner)
      : TForm(Owner, "TBrokenForm1", "Form1: TBrokenForm1 {\n  Caption = \"Broken\"\n  OnPaint = Form1Paint\n}\n",
              {}) {}
};
struct TAllocationFailingForm : TForm1 {
  explicit TAllocationFailingForm(TComponent* Owner) : TForm1(Owner) { throw std::bad_alloc(); }
};

// One error box, the form's reference null, exit code 0.
TEST_F(EntryTest, FormThatCannotBeCreatedShowsOneBoxAndReturnsZero) {
  TBrokenForm1* broken = nullptr;
  EXPECT_EQ(RunEntry(broken), 0);
  EXPECT_EQ(broken, nullptr);
  ASSERT_EQ(errorBoxes_.size(), 1u);
  EXPECT_EQ(errorBoxes_[0],
            "the form description of TBrokenForm1, line 3: TBrokenForm1.OnPaint: no such property");

  // An error of another class shows a box with no text.
  errorBoxes_.clear();
  TAllocationFailingForm* failing = nullptr;
  EXPECT_EQ(RunEntry(failing), 0);
  EXPECT_EQ(failing, nullptr);
  EXPECT_EQ(errorBoxes_, std::vector<std::string>{""});
  EXPECT_EQ(Application->MainForm(), nullptr);
}

struct DisplayCase {
  const char* name;
  const char* display;  // nullptr: DISPLAY unset
  const char* reason;
};

class WithoutDisplayTest : public ::testing::TestWithParam<DisplayCase> {};

// With no display to open a window on, the program says so in one line,
// with what can stand in for one, and fails: a start that opened no window
// is not reported as success.
TEST_P(WithoutDisplayTest, ProgramPrintsOneLineAndFails) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
  if (GetParam().display != nullptr) environment.insert("DISPLAY", GetParam().display);
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(COORDGAME_PROGRAM, {});
  ASSERT_TRUE(program.waitForFinished(60000)) << program.errorString().toStdString();
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 1);
  const QString error = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(error.count('\n'), 1) << error.toStdString();
  EXPECT_TRUE(error.startsWith("coordgame: cannot open a window: ")) << error.toStdString();
  EXPECT_TRUE(error.contains(GetParam().reason)) << error.toStdString();
  EXPECT_TRUE(error.contains("QT_QPA_PLATFORM=offscreen")) << error.toStdString();
  EXPECT_TRUE(error.contains("Xvfb")) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutDisplayTest,
    ::testing::Values(
        DisplayCase{"NoneSet", nullptr, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        // A display number that no X server answers on.
        DisplayCase{"NotAnswering", ":4711", "could not connect to display :4711"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
