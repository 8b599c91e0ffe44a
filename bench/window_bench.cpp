#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdlib>

#include "platform/application.h"
#include "platform/canvas.h"
#include "platform/platform_session.h"
#include "window/program.h"
#include "window/unit1.h"
#include "window_model/host.h"
#include "window_model/lattice.h"
#include "window_model/random_table.h"
#include "window_model/run_control.h"

namespace {

constexpr std::int32_t StepsPerRound = 10;

// The real main window, shown on Qt's offscreen platform unless another is
// chosen.
void EnsureWindow() {
  static bool ready = [] {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "window_bench";
    static char* argv[] = {name, nullptr};
    new PlatformSession(argc, argv);
    new TApplication();
    Application->CreateForm(Form1);
    Form1->Show();
    while (!Form1->Widget()->windowHandle()->isExposed()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
  }();
  (void)ready;
}

// The first run's initial state, then StepsPerRound running steps of RunLoop
// with `host`; returns the time of the steps alone.
double TimeRound(const ModelHost& host) {
  Host = host;
  Host.Sleep = [](std::int32_t) {};
  Host.LastStep = StepsPerRound;
  RandomCounter = 0;
  BuildInitialState();
  Application->ProcessMessages();
  Running = 1;
  const auto start = std::chrono::steady_clock::now();
  RunLoop();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same steps from the same state, once without a window and once painting
// into it and handling its messages every step; rounds alternate so that both
// see the same machine.
void BM_WindowOverHeadless(benchmark::State& state) {
  EnsureWindow();
  double headless = 0;
  double window = 0;
  for (auto _ : state) {
    headless += TimeRound(QuietHost());
    window += TimeRound(WindowHost());
  }
  const double steps = double(state.iterations()) * StepsPerRound;
  state.counters["headless_ms_per_step"] = 1000 * headless / steps;
  state.counters["window_ms_per_step"] = 1000 * window / steps;
  state.counters["window_over_headless"] = window / headless;
}
BENCHMARK(BM_WindowOverHeadless)->Unit(benchmark::kMillisecond)->Iterations(30);

// Painting alone: the initial state's 40,000 visible sites into the window.
void BM_PaintInitialState(benchmark::State& state) {
  EnsureWindow();
  Host = WindowHost();
  for (auto _ : state) {
    RandomCounter = 0;
    BuildInitialState();
  }
  state.SetItemsProcessed(state.iterations() * VisibleSide * VisibleSide);
}
BENCHMARK(BM_PaintInitialState)->Unit(benchmark::kMillisecond);

// The initial picture on a canvas that has painted nothing yet, as after
// Start in a new window: the 200 x 200 squares column by column, once with
// the kept image grown by the squares alone and once sized first by Reserve,
// alternating so that both see the same machine.
void BM_InitialPictureOnANewCanvas(benchmark::State& state) {
  EnsureWindow();
  const auto paint = [](bool reserve) {
    QWidget surface;
    surface.resize(Form1->Widget()->size());
    TCanvas canvas(&surface, clBtnFace);
    const auto start = std::chrono::steady_clock::now();
    if (reserve) canvas.Reserve(4 * VisibleSide, 4 * VisibleSide);
    for (std::int32_t x = 0; x < VisibleSide; ++x) {
      for (std::int32_t y = 0; y < VisibleSide; ++y) {
        canvas.Brush->Color = (x + y) % 7 == 0 ? clWhite : clBlack;
        canvas.FillRect({4 * x, 4 * y, 4 * x + 4, 4 * y + 4});
      }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double grown = 0;
  double reserved = 0;
  for (auto _ : state) {
    grown += paint(false);
    reserved += paint(true);
  }
  const double n = double(state.iterations());
  state.counters["grown_ms"] = 1000 * grown / n;
  state.counters["reserved_ms"] = 1000 * reserved / n;
  state.counters["grown_over_reserved"] = grown / reserved;
}
BENCHMARK(BM_InitialPictureOnANewCanvas)->Unit(benchmark::kMillisecond)->Iterations(20);

// The fixed price of a step in the window: handling no pending message.
void BM_ProcessMessages(benchmark::State& state) {
  EnsureWindow();
  for (auto _ : state) Application->ProcessMessages();
}
BENCHMARK(BM_ProcessMessages)->Unit(benchmark::kMicrosecond);

// The price of one flush when painting is spread over the whole picture,
// paid at most about 60 times a second.
void BM_FlushWholePicture(benchmark::State& state) {
  EnsureWindow();
  TCanvas* canvas = Form1->Canvas();
  for (auto _ : state) {
    canvas->FillRect({0, 0, 4, 4});
    canvas->FillRect({796, 740, 800, 744});
    canvas->Flush();
  }
}
BENCHMARK(BM_FlushWholePicture)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
