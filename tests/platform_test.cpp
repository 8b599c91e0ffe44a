/*
 * Drives the platform layer through one small form built from a text description: its construction
 * and error messages, click handlers that throw, closing, painting and waiting. The fixture resets
 * the form class's static description and click action before each test; a test may replace them
 * and then creates the form through Application. Parameterised suites run one test body over a
 * table of broken descriptions, thrown errors or rectangles. Painting is checked by comparing
 * copies of the canvas image, or by reading pixels back from the window or the screen.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/application.h"
#include "platform/button.h"
#include "platform/canvas.h"
#include "platform/form.h"
#include "platform/sleep.h"
#include "tests/qt_support.h"

namespace {

const std::string ProbeDescription = R"(# a form for tests
Probe1: TProbeForm {
  Left = 20
  Top = 30
  ClientWidth = 300
  ClientHeight = 200
  Caption = "Probe \"quoted\" \\ done"
  Color = clBtnFace
  Probe: TButton {
    Left = 250
    Top = 20
    Width = 40
    Height = 25
    Caption = "Go"
    TabOrder = 0
    OnClick = ProbeClick
  }
}
)";

// A form whose description and click behaviour each test chooses.
class TProbeForm : public TForm {
 public:
  // Read by the constructor, so a test must set it before it creates the form. It is static
  // because CreateForm is given only the pointer to fill, which leaves no room to pass a text.
  static inline std::string Description;
  // Looked up at each click, not when the form is built, so a test may also set it after
  // CreateProbe. It can hold references to a test's locals, which is why SetUp clears it before
  // the next test.
  static inline std::function<void()> OnProbe;

  // The base class builds the controls from the description and ties the name ProbeClick to the
  // lambda; only after that can Published find the button by name. A description without a control
  // called Probe makes this constructor throw.
  explicit TProbeForm(TComponent* Owner)
      : TForm(Owner, "TProbeForm", Description,
              {{"ProbeClick", [](TObject*) {
                  // Calling an empty std::function throws, so a click is ignored while no action
                  // is set.
                  if (OnProbe) OnProbe();
                }}}),
        Probe(Published<TButton>("Probe")) {}

  TButton* const Probe;
};

class PlatformLayerTest : public PlatformTest {
 protected:
  // The base SetUp runs first because it creates the application that CreateProbe goes through.
  void SetUp() override {
    PlatformTest::SetUp();
    TProbeForm::Description = ProbeDescription;
    TProbeForm::OnProbe = nullptr;
  }

  TProbeForm* CreateProbe() {
    TProbeForm* form = nullptr;
    Application->CreateForm(form);
    return form;
  }

  TProbeForm* ShowProbe() {
    TProbeForm* form = CreateProbe();
    form->Show();
    // EXPECT rather than ASSERT: a gtest ASSERT returns without a value, which a function
    // returning the form cannot do.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
    QCoreApplication::processEvents();
    return form;
  }
};

TEST_F(PlatformLayerTest, DescriptionBuildsTheWindowAndItsControls) {
  TProbeForm* form = CreateProbe();
  QWidget* window = form->Widget();
  EXPECT_EQ(form->Name, "Probe1");
  EXPECT_EQ(window->windowTitle(), QString("Probe \"quoted\" \\ done"));
  EXPECT_EQ(window->size(), QSize(300, 200));
  EXPECT_EQ(window->pos(), QPoint(20, 30));
  EXPECT_EQ(form->Probe->Widget()->geometry(), QRect(250, 20, 40, 25));
  EXPECT_EQ(form->Probe->Widget()->text(), QString("Go"));
  EXPECT_EQ(Application->MainForm(), form);
  // clBtnFace is the system's button face, also in the canvas.
  const QRgb face = QGuiApplication::palette().color(QPalette::Button).rgb();
  // Nothing has been painted yet, so the canvas must already report the form's background here.
  EXPECT_EQ(form->Canvas()->Image().pixel(0, 0), face);
  EXPECT_EQ(window->palette().color(QPalette::Window).rgb(), face);
}

// One way to spoil the description: the first occurrence of `from` is replaced by `to`, and the
// exception's text must contain `message`. `name` becomes part of the test's name, so it may hold
// only letters, digits and underscores.
struct BrokenDescription {
  const char* name;
  const char* from;  // replaced in the probe's description by `to`
  const char* to;
  const char* message;
};

class BrokenDescriptionTest : public PlatformLayerTest,
                              public ::testing::WithParamInterface<BrokenDescription> {};

TEST_P(BrokenDescriptionTest, ConstructionThrowsAndLeavesTheReferenceNull) {
  const BrokenDescription& broken = GetParam();
  std::string text = ProbeDescription;
  const auto at = text.find(broken.from);
  // Guards the table: a fragment that no longer occurs in the description would otherwise test
  // nothing.
  ASSERT_NE(at, std::string::npos) << broken.from;
  text.replace(at, std::string(broken.from).size(), broken.to);
  TProbeForm::Description = text;

  // CreateForm has to overwrite this itself; starting from null would let the check below pass
  // without it. The pointer is never dereferenced.
  TProbeForm* form = reinterpret_cast<TProbeForm*>(&text);  // anything but null
  try {
    Application->CreateForm(form);
    FAIL() << "the construction did not throw";
  } catch (const Exception& error) {
    EXPECT_NE(error.Message.find(broken.message), std::string::npos) << error.Message;
  }
  EXPECT_EQ(form, nullptr);
  // A form whose construction failed must not stay behind as the main form.
  EXPECT_EQ(Application->MainForm(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenDescriptionTest,
    ::testing::Values(
        BrokenDescription{"Empty", ProbeDescription.c_str(), "",
                          "TProbeForm, line 1: expected the form's name, found the end"},
        BrokenDescription{"MissingEquals", "Left = 20", "Left 20",
                          "TProbeForm, line 3: expected '=', found '20'"},
        BrokenDescription{"UnclosedString", "\"Go\"", "\"Go",
                          "line 14: a string is not closed on its line"},
        BrokenDescription{"BadEscape", "\\\\ done", "\\n done", "only \\\" and \\\\ may follow"},
        BrokenDescription{"MissingBrace", "  }\n}\n", "  }\n",
                          "expected '}' before the end of the description"},
        BrokenDescription{"TrailingText", "  }\n}\n", "  }\n}\n}\n",
                          "expected the end of the description after '}', found '}'"},
        BrokenDescription{"UnknownProperty", "Color = clBtnFace", "Colour = clBtnFace",
                          "line 8: TProbeForm.Colour: no such property"},
        BrokenDescription{"TextForNumber", "Top = 30", "Top = \"30\"",
                          "line 4: TProbeForm.Top: expected a number"},
        BrokenDescription{"NumberOutOfRange", "Width = 40", "Width = 99999999999",
                          "TProbeForm.Probe.Width: the number is out of range"},
        BrokenDescription{"UnknownColour", "clBtnFace", "clChartreuse", "expected a colour"},
        BrokenDescription{"UnpublishedHandler", "OnClick = ProbeClick", "OnClick = ProbeClik",
                          "line 16: TProbeForm.Probe.OnClick: TProbeForm publishes no method "
                          "ProbeClik"},
        BrokenDescription{"UnknownControlClass", "Probe: TButton", "Probe: TEdit",
                          "line 9: unknown control class TEdit"},
        BrokenDescription{"OtherFormClass", "Probe1: TProbeForm", "Probe1: TForm1",
                          "it describes a TForm1, not a TProbeForm"},
        BrokenDescription{"PublishedControlMissing", "Probe: TButton", "Prob: TButton",
                          "no control 'Probe'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformLayerTest, StoredDescriptionThatIsMissingIsAnException) {
  try {
    StoredFormDescription("TNoSuchForm");
    FAIL() << "no exception";
  } catch (const Exception& error) {
    EXPECT_NE(error.Message.find("TNoSuchForm"), std::string::npos) << error.Message;
  }
}

// `raise` is run as the click action and throws; `shown` is the exact text the error box must
// receive.
struct HandlerError {
  const char* name;
  std::function<void()> raise;
  const char* shown;
};

class HandlerErrorTest : public PlatformLayerTest,
                         public ::testing::WithParamInterface<HandlerError> {};

// An error in a click handler is shown once and the message loop goes on; it
// never reaches Qt.
TEST_P(HandlerErrorTest, IsShownAndTheLoopGoesOn) {
  TProbeForm::OnProbe = GetParam().raise;
  TProbeForm* form = CreateProbe();
  bool loopWentOn = false;
  // Zero timers fire only once a message loop runs, so the click happens inside Run.
  QTimer::singleShot(0, [&] {
    QTest::mouseClick(form->Probe->Widget(), Qt::LeftButton);
    // Queued from within the first callback, so it needs the loop to continue after the error. If
    // the exception escaped from mouseClick, this line would not be reached. The close then lets
    // Run return.
    QTimer::singleShot(0, [&] {
      loopWentOn = true;
      form->Widget()->close();
    });
  });
  Application->Run();
  EXPECT_TRUE(loopWentOn);
  // Compares the whole list, so a second box for the same error fails the test too.
  EXPECT_EQ(errorBoxes_, std::vector<std::string>{GetParam().shown});
}

// The three cases are the layer's own Exception, a standard exception and a thrown int. The int
// carries no message, yet a box with an empty text is still expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandlerErrorTest,
    ::testing::Values(HandlerError{"Exception", [] { throw Exception("boom"); }, "boom"},
                      HandlerError{"StandardError", [] { throw std::runtime_error("bad"); }, "bad"},
                      HandlerError{"Other", [] { throw 42; }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformLayerTest, ClosingTheMainFormEndsRunButLeavesTheWindow) {
  TProbeForm* form = CreateProbe();
  bool stillVisible = false;
  QTimer::singleShot(0, [&] {
    form->Widget()->close();
    // Read straight after close(), while Run is still active: closing the main form sets
    // Terminated but does not hide the window.
    stillVisible = form->Widget()->isVisible();
    EXPECT_TRUE(Application->Terminated());
  });
  Application->Run();
  EXPECT_TRUE(stillVisible);
  EXPECT_TRUE(form->Widget()->isVisible());
}

TEST_F(PlatformLayerTest, ProcessMessagesMeetingACloseOnlyMarksTheApplication) {
  TProbeForm* form = ShowProbe();
  bool clicked = false;
  TProbeForm::OnProbe = [&] { clicked = true; };
  // The close is queued ahead of the click, so one ProcessMessages call meets both and has to
  // carry on past the close.
  QTimer::singleShot(0, [&] { form->Widget()->close(); });
  QTimer::singleShot(0, [&] { form->Probe->Widget()->click(); });
  Application->ProcessMessages();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_TRUE(clicked) << "messages after the close are still handled";
  EXPECT_TRUE(form->Widget()->isVisible());
}

// `rect` gives left, top, right and bottom, while `changed` gives x, y, width and height, as Qt
// does.
struct Fill {
  const char* name;
  TRect rect;
  QRect changed;  // empty: nothing changes
};

class FillRectTest : public PlatformLayerTest, public ::testing::WithParamInterface<Fill> {};

// Right and bottom edges excluded, no outline, clipped to the 300 x 200
// client area.
TEST_P(FillRectTest, FillsExactlyTheRectangleInsideTheClientArea) {
  TProbeForm* form = CreateProbe();
  TCanvas* canvas = form->Canvas();
  // A deep copy, so the fill that follows cannot alter the picture it is compared with.
  const QImage before = canvas->Image().copy();
  canvas->Brush->Color = 0x0000FF;  // red, as 0x00BBGGRR
  canvas->FillRect(GetParam().rect);
  const QImage after = canvas->Image().copy();
  EXPECT_EQ(ChangedRect(before, after), GetParam().changed);
  // An empty rectangle has no corner pixels to read. QRect's bottomRight is the last pixel inside,
  // so both corners must carry the fill colour.
  if (!GetParam().changed.isEmpty()) {
    EXPECT_EQ(after.pixel(GetParam().changed.topLeft()), qRgb(255, 0, 0));
    EXPECT_EQ(after.pixel(GetParam().changed.bottomRight()), qRgb(255, 0, 0));
  }
}

// Square runs from x 4 up to but not including 8, hence 4 pixels wide. ClippedAtBottomRight keeps
// 300 - 298 = 2 columns and 200 - 197 = 3 rows. An inverted rectangle is not turned round; it
// paints nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillRectTest,
    ::testing::Values(Fill{"Square", {4, 8, 8, 12}, QRect(4, 8, 4, 4)},
                      Fill{"OnePixel", {0, 0, 1, 1}, QRect(0, 0, 1, 1)},
                      Fill{"Empty", {5, 5, 5, 9}, QRect()},
                      Fill{"Inverted", {9, 9, 5, 5}, QRect()},
                      Fill{"ClippedAtTopLeft", {-2, -3, 3, 3}, QRect(0, 0, 3, 3)},
                      Fill{"ClippedAtBottomRight", {298, 197, 310, 210}, QRect(298, 197, 2, 3)},
                      Fill{"OutsideTheClientArea", {300, 0, 310, 10}, QRect()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformLayerTest, ColoursAreBlueGreenRed) {
  EXPECT_EQ(ColorToRgb(0x000000), qRgb(0, 0, 0));
  EXPECT_EQ(ColorToRgb(0xFFFFFF), qRgb(255, 255, 255));
  // Three different bytes show the order: the lowest, 0x56, is red, 0x34 green and 0x12 blue. The
  // cases above read the same either way round.
  EXPECT_EQ(ColorToRgb(0x123456), qRgb(0x56, 0x34, 0x12));
  EXPECT_EQ(ColorToRgb(clBtnFace), QGuiApplication::palette().color(QPalette::Button).rgb());
}

// The window shows what was painted whenever it is exposed, also in an area
// that was cut off and is shown again; what was painted while an area lay
// outside the client area never appears there.
TEST_F(PlatformLayerTest, CanvasKeepsThePictureAcrossResizes) {
  TProbeForm* form = ShowProbe();
  QWidget* window = form->Widget();
  TCanvas* canvas = form->Canvas();
  const QRgb face = canvas->Image().pixel(0, 0);
  canvas->Brush->Color = clWhite;
  canvas->FillRect({200, 100, 280, 180});
  // Cuts off the whole white square, which starts at x 200, so the later check needs pixels kept
  // from outside the visible area.
  window->resize(150, 150);
  canvas->FillRect({160, 10, 170, 20});  // outside the client area now
  window->resize(400, 300);
  const QImage shown = window->grab().toImage();
  EXPECT_EQ(shown.pixel(200, 100), qRgb(255, 255, 255));
  // The last pixel inside the fill, since 280 and 180 are excluded; the next check reads the first
  // one outside.
  EXPECT_EQ(shown.pixel(279, 179), qRgb(255, 255, 255));
  EXPECT_EQ(shown.pixel(280, 180), face);
  EXPECT_EQ(shown.pixel(165, 15), face);
  EXPECT_EQ(shown.pixel(350, 250), face) << "the new area shows the background";
}

// A painter that knows how far its picture reaches sizes the kept image once:
// nothing shown changes, and the image never reaches past the client area
// nor shrinks.
TEST_F(PlatformLayerTest, ReservingShowsNothingAndStaysInsideTheClientArea) {
  TProbeForm* form = ShowProbe();
  TCanvas* canvas = form->Canvas();
  const QImage before = canvas->Image().copy();
  const QImage shownBefore = form->Widget()->grab().toImage();
  // The width is cut to the client area's 300, and the height of 150 is taken as asked.
  canvas->Reserve(1000, 150);
  EXPECT_EQ(canvas->Kept().size(), QSize(300, 150)) << "the client area is 300 x 200";
  // Image() spans the whole client area even where the kept image does not reach, so both pictures
  // can be compared pixel by pixel.
  EXPECT_EQ(ChangedRect(before, canvas->Image()), QRect());
  EXPECT_EQ(ChangedRect(shownBefore, form->Widget()->grab().toImage()), QRect());
  canvas->Reserve(10, 10);
  EXPECT_EQ(canvas->Kept().size(), QSize(300, 150));
  canvas->Brush->Color = clWhite;
  canvas->FillRect({290, 190, 300, 200});
  EXPECT_EQ(canvas->Kept().size(), QSize(300, 200)) << "a fill beyond it grows it as before";
  EXPECT_EQ(ChangedRect(before, canvas->Image()), QRect(290, 190, 10, 10));
}

// Painting reaches the screen without the thread handling any event: a fill
// made 16 ms or more after the last flush flushes, and so does Sleep.
TEST_F(PlatformLayerTest, PaintingIsFlushedWithoutProcessingMessages) {
  TProbeForm* form = ShowProbe();
  TCanvas* canvas = form->Canvas();
  canvas->Brush->Color = clBlack;
  canvas->FillRect({0, 0, 4, 4});
  // Longer than the 16 ms between flushes, so the next fill must flush and carry the first fill
  // with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  canvas->FillRect({8, 0, 12, 4});
  QImage screen = ScreenImage(form->Widget());
  EXPECT_EQ(screen.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(screen.pixel(8, 0), qRgb(0, 0, 0));

  // Follows a flush closely, so it is Sleep that has to bring this fill to the screen if the fill
  // does not do so itself.
  canvas->FillRect({16, 0, 20, 4});
  Sleep(20);
  screen = ScreenImage(form->Widget());
  EXPECT_EQ(screen.pixel(16, 0), qRgb(0, 0, 0));
}

// Painting made right after a flush waits for the next one, which the
// message loop makes within a frame or two.
TEST_F(PlatformLayerTest, PaintingLeftOverIsFlushedWhenMessagesAreHandled) {
  TProbeForm* form = ShowProbe();
  TCanvas* canvas = form->Canvas();
  canvas->Brush->Color = clBlack;
  canvas->FillRect({100, 100, 101, 101});  // the first fill in 16 ms: flushed at once
  // Painted away from the first fill, so the pixel checked below can only come from this one.
  canvas->FillRect({0, 0, 4, 4});
  QTest::qWait(50);
  EXPECT_EQ(ScreenImage(form->Widget()).pixel(0, 0), qRgb(0, 0, 0));
}

TEST_F(PlatformLayerTest, SleepWaitsAndHandlesNoInput) {
  TProbeForm* form = ShowProbe();
  int clicks = 0;
  TProbeForm::OnProbe = [&] { ++clicks; };
  // Already due when Sleep starts; the click must wait until ProcessMessages handles it.
  QTimer::singleShot(0, [&] { form->Probe->Widget()->click(); });
  const auto start = std::chrono::steady_clock::now();
  Sleep(50);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(clicks, 0);
  Application->ProcessMessages();
  EXPECT_EQ(clicks, 1);
}

}  // namespace
