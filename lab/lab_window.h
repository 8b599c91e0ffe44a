#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "lab/lab_pacing.h"
#include "lab/lab_parameters.h"
#include "lab/lab_run.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QAction;

namespace coordgame {

class LatticeWidget;
class RunChart;

// The lab's main window: the parameters panel and run controls on the left,
// the lattice and the chart of the C share on the right, the run's state in
// the status bar. The run itself goes on in a LabRun on its own thread; the
// window shows every snapshot the worker hands it (at most 60 a second).
//
// Controls carry object names for tests and tools: the fields are named by
// FieldKey(), the buttons "start", "pause", "step" and "specified", the
// speed control "speed".
//
// A run uses the panel's parameters when it is built: at program start,
// at Reset, at Open, and whenever the panel changes while the run is still
// at step 0 (so the initial state on screen always matches the panel before
// a run starts). Once a run has started, edits wait for Reset.
class LabWindow : public QMainWindow {
 public:
  explicit LabWindow(QWidget* parent = nullptr);
  ~LabWindow() override;

  // Reads a parameters file into the panel and resets the run with it. A file
  // that cannot be read or is not such a file changes nothing; `error` says why.
  bool OpenParameters(const QString& path, QString& error);
  // The run's state as a checkpoint (model/checkpoint.h) that also holds the
  // series from step 0 (annex "lab_series": the C count after every step,
  // 8 bytes little-endian each). Saving pauses the run and saves the step it
  // stands at, which is then the one on screen.
  bool SaveState(const QString& path, QString& error);
  // Goes on from a checkpoint, paused at its step, with its parameters in the
  // panel: a state the lab saved, with its series (from step 0, or from the
  // step it was opened at), or a checkpoint coordgame-batch wrote
  // (--checkpoint), whose series and chart begin at its step: the counts
  // before it are not in the file, and the run goes on from it exactly. A
  // file that is no such state (the checkpoint loader's reason, a series
  // that does not match) changes nothing.
  bool OpenState(const QString& path, QString& error);
  // A parameters file or a saved state, told apart by content.
  bool OpenFile(const QString& path, QString& error);
  // What the File menu's exports write, for the run as it is on screen: its
  // parameters, the whole lattice one pixel per site (C white, D black, as
  // coordgame-batch's picture), the series from SeriesFrom() to the step
  // shown (as coordgame-batch's CSV). Each file is written whole or not at all.
  bool SaveParameters(const QString& path, QString& error) const;
  bool ExportPicture(const QString& path, QString& error) const;
  bool ExportSeries(const QString& path, QString& error) const;
  // The coordgame-batch command that reproduces the run on screen up to the step shown.
  QString CommandLine() const;

  // Where messages for the user go: a message box unless replaced (tests).
  using MessageSink = std::function<void(const QString& title, const QString& text)>;
  void SetMessageSink(MessageSink sink) { messageSink_ = std::move(sink); }

  // The panel's parameters, or nothing while a field is refused.
  std::optional<Parameters> PanelParameters() const;
  // The message shown for a refused field; empty when it is accepted.
  QString FieldError(Field field) const { return fieldErrors_[static_cast<int>(field)]; }
  // The snapshot on screen, and the C count after every step up to its step.
  const RunSnapshot& Shown() const { return shown_; }
  // The measurement line under the run controls, such as
  // "c = 0.1234 ± 0.0005 (τ = 3.1, n = 500)": the C share's mean over the
  // steps from the "measure from" field's step to the step shown, its error
  // and autocorrelation time (model/measurement.h), and the steps measured.
  QString MeasurementText() const;
  // The C count after every step from SeriesFrom() (0 but for a run opened
  // from a checkpoint without the lab's series) to the step shown.
  const std::vector<std::int64_t>& Series() const { return series_; }
  std::int64_t SeriesFrom() const { return seriesFrom_; }
  LatticeWidget* Lattice() const { return lattice_; }
  // Waits until the worker has carried out every command and is not
  // running, then shows the snapshots it handed over. False on timeout.
  bool SettleForTest(std::chrono::milliseconds timeout);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* BuildPanel();
  void BuildMenus();
  void FieldEdited(Field field);
  void SetPanel(const Parameters& parameters);
  void UpdateControls();
  void UpdateStatus();

  // Run control.
  bool BuildRun(const Parameters& parameters);
  void Start();
  void Reset();
  void TogglePause();
  void StepOnce();
  void StartOrReset();
  void SpeedChanged(int setting);
  // The panel's parameters if they are valid and differ from the run's.
  std::optional<Parameters> ChangedPanel() const;

  // Shows a snapshot the worker handed over: the lattice, the new counts in
  // the chart, the figures.
  void Show(RunSnapshot snapshot);

  // Pauses the run after the step under way and shows that step; false (and
  // `error`) when the worker does not answer in time.
  bool PauseHere(QString& error);
  void Message(const QString& title, const QString& text);
  void SaveWithDialog(const QString& title, const QString& filter, const QString& suffix,
                      const std::function<bool(const QString&, QString&)>& write);

  std::array<QLineEdit*, FieldCount> fields_{};
  std::array<QString, FieldCount> fieldErrors_;
  std::array<QString, FieldCount> fieldTips_;
  QLabel* panelMessage_ = nullptr;
  QPushButton* startButton_ = nullptr;
  QPushButton* pauseButton_ = nullptr;
  QPushButton* stepButton_ = nullptr;
  QSlider* speed_ = nullptr;
  QLineEdit* measureFrom_ = nullptr;
  QLabel* measured_ = nullptr;
  QLabel* speedLabel_ = nullptr;
  QAction* pauseAction_ = nullptr;
  QAction* stepAction_ = nullptr;
  QAction* resetAction_ = nullptr;
  LatticeWidget* lattice_ = nullptr;
  std::unique_ptr<RunChart> chart_;  // its QChart is owned by the view
  std::uint64_t chartRun_ = 0;         // the run the chart shows
  QLabel* stepStatus_ = nullptr;
  QLabel* cStatus_ = nullptr;
  QLabel* rateStatus_ = nullptr;

  std::unique_ptr<LabRun> run_;
  Parameters runParameters_;  // of the run last built
  bool started_ = false;      // the run has been started or stepped since it was built
  bool running_ = false;      // the run is meant to step on its own
  RunSnapshot shown_;
  std::uint64_t reportedErrorRun_ = 0;
  std::vector<std::int64_t> series_;
  std::int64_t seriesFrom_ = 0;
  RateMeter rate_;

  QElapsedTimer sinceChart_;
  QElapsedTimer sinceStatus_;
  bool chartDirty_ = false;  // points went in that the chart does not show yet
  QTimer previewTimer_;  // rebuilds the step-0 state once typing pauses
  MessageSink messageSink_;
};

}  // namespace coordgame
