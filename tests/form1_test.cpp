#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QApplication>
#include <QFontInfo>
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

#include "model/host.h"
#include "model/lattice.h"
#include "model/run_control.h"
#include "platform/sleep.h"
#include "tests/form1_fixture.h"
#include "tests/qt_support.h"
#include "window/lattice_view.h"
#include "window/program.h"
#include "window/unit1.h"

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
// RunDepthError's message and the interrupted run goes on. Every level's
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

  EXPECT_EQ(errorBoxes_, std::vector<std::string>{RunDepthError().what()});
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
