#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "lab/lab_pacing.h"
#include "lab/lab_parameters.h"
#include "lab/lab_window.h"
#include "model/simulation.h"

namespace {

using namespace std::chrono_literals;

// A round's steps at `side`: a thousand at the specified 420, as many
// updates at larger sides (at least 20 steps).
std::int64_t StepsPerRound(std::int32_t side) {
  return std::max<std::int64_t>(20, std::int64_t{1000} * 420 * 420 / (std::int64_t{side} * side));
}

// The lab's window at full speed, on Qt's offscreen platform unless another
// is chosen (DISPLAY=:99 QT_QPA_PLATFORM=xcb for Xvfb).
coordgame::LabWindow& Window() {
  static coordgame::LabWindow* window = [] {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "lab_bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    auto* lab = new coordgame::LabWindow;
    lab->show();
    while (lab->windowHandle() == nullptr || !lab->windowHandle()->isExposed()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    lab->findChild<QSlider*>(QStringLiteral("speed"))->setValue(coordgame::UnlimitedSpeedSetting);
    return lab;
  }();
  return *window;
}

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU time of the window's thread and of the whole process during the lab's rounds.
double GuiCpu = 0, ProcessCpu = 0;

// The specified run at `side`.
coordgame::Parameters AtSide(std::int32_t side) {
  coordgame::Parameters parameters;
  parameters.side = side;
  return parameters;
}

// Opens the specified run at `side` in the lab, through a parameters file.
void UseSide(coordgame::LabWindow& lab, std::int32_t side) {
  if (lab.Shown().parameters == AtSide(side)) return;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("p.json"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(coordgame::ParametersJson(AtSide(side))) < 0) std::abort();
  file.close();
  QString error;
  if (!lab.OpenParameters(path, error)) std::abort();
  lab.SettleForTest(60s);
}

// StepsPerRound steps of the specified run at `side` without a window.
double HeadlessRound(std::int32_t side) {
  const auto start = std::chrono::steady_clock::now();
  coordgame::Simulation simulation(AtSide(side));
  simulation.BuildInitialState();
  for (std::int64_t step = 0; step < StepsPerRound(side); ++step) simulation.Step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same steps in the lab: Reset, Start, and the window handling its events
// (snapshots, repaints of the lattice and the chart) until it shows the last.
double LabRound(std::int32_t side) {
  coordgame::LabWindow& lab = Window();
  UseSide(lab, side);
  auto* start = lab.findChild<QPushButton*>(QStringLiteral("start"));
  if (start->text() == QStringLiteral("Reset")) start->click();
  lab.SettleForTest(60s);
  const auto begin = std::chrono::steady_clock::now();
  const double gui = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  start->click();
  // An event loop as the program's, blocking between events; a light timer
  // looks for the last step.
  QEventLoop loop;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (static_cast<std::int64_t>(lab.Series().size()) > StepsPerRound(side)) loop.quit();
  });
  look.start(5ms);
  loop.exec();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  GuiCpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - gui;
  ProcessCpu += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process;
  lab.findChild<QPushButton*>(QStringLiteral("pause"))->click();
  lab.SettleForTest(60s);
  return seconds;
}

// Rounds alternate so that both see the same machine. The lab's round counts
// the steps it shows, which may run a frame past StepsPerRound; its time is
// for StepsPerRound all the same, which can only favour the headless run.
// The argument is the side: at 420 the steps dominate; at 2048 a step takes
// tens of milliseconds, every step is shown, and drawing the 4 MiB picture
// weighs on the lab's rate.
void BM_LabOverHeadless(benchmark::State& state) {
  Window();
  const auto side = static_cast<std::int32_t>(state.range(0));
  double headless = 0, lab = 0;
  GuiCpu = ProcessCpu = 0;
  for (auto _ : state) {
    headless += HeadlessRound(side);
    lab += LabRound(side);
  }
  const double rounds = static_cast<double>(state.iterations());
  const auto steps = static_cast<double>(StepsPerRound(side));
  state.counters["headless_steps_per_s"] = steps * rounds / headless;
  state.counters["lab_steps_per_s"] = steps * rounds / lab;
  state.counters["lab_over_headless"] = headless / lab;
  // The window's share of the lab's CPU time: on a machine with a core to
  // spare it costs the run nothing; on a saturated one it is taken from the run.
  state.counters["window_cpu_share"] = GuiCpu / ProcessCpu;
}
BENCHMARK(BM_LabOverHeadless)->Arg(420)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
