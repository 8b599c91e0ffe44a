/*
 * Drives the lab's main window: typed fields, menu actions and keys become commands for a worker
 * thread, and the snapshots that come back are drawn. Commands leave through run_; snapshots are
 * posted to the window's thread, where Show appends their counts to series_ and replaces shown_,
 * the source of the status text, the exports and the saves. Two sets of state run side by side:
 * runParameters_, started_ and running_ hold what the window last asked for, shown_ and series_
 * what the worker last reported, which lags behind. A state is therefore saved only after a pause
 * and once the snapshots still under way have been delivered. A null run_ means the window is
 * still being built or is closing.
 */
#include "lab/lab_window.h"

#include <QAction>
#include <QApplication>
#include <QAbstractAxis>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <system_error>

#include "coordgame_version.h"
#include "charts/chart_parameters.h"
#include "charts/run_chart.h"
#include "lab/lattice_widget.h"
#include "model/checkpoint.h"
#include "picture/lattice_picture.h"
#include "run/output_file.h"
#include "run/table.h"

namespace coordgame {

namespace {

// An index into SpeedSettings, not a rate: along 1, 2, 5, 10, 20, 50 the entry at 5 is 50.
constexpr int DefaultSpeedSetting = 5;  // 50 steps a second
// Each edit restarts this delay, so a new lattice is built once the typing rests, not for every
// digit of a side.
constexpr auto PreviewDelay = std::chrono::milliseconds(250);
// Paces the chart's redraws and, in Show, the status text too, each with its own timer.
constexpr auto ChartInterval = std::chrono::milliseconds(100);

// The row's help, with its default, as the option's help in coordgame-batch.
QString FieldTip(Field field) {
  // The default shown is formatted from a default-constructed Parameters, so the tip follows the
  // struct and needs no number of its own.
  const ParameterRow& row = ParameterRowOf(field);
  return QStringLiteral("%1 (default %2).")
      .arg(QString::fromLatin1(row.help), QString::fromStdString(row.Format(Parameters{})));
}

// `setting` must be a valid index into SpeedSettings. A rate of 0 stands for no limit. Rates are
// shown as whole numbers, so a fractional entry would lose its fraction here: 1 gives "1 step/s",
// 50 gives "50 steps/s".
QString SpeedText(int setting) {
  const double rate = SpeedSettings[setting];
  return rate > 0 ? QStringLiteral("%1 step%2/s").arg(CountText(static_cast<std::int64_t>(rate)),
                                                     rate == 1 ? QString() : QStringLiteral("s"))
                  : QStringLiteral("as fast as possible");
}

// The shared chart's type is sized for pictures of a thousand pixels and
// more; in the lab's panel, a third of that height, it would leave no room
// for the share axis's labels.
void FitChartToPanel(const RunChart& chart) {
  // Takes the font by value and changes only its size, so family and weight stay as the chart set
  // them.
  const auto sized = [](QFont font, double points) {
    font.setPointSizeF(points);
    return font;
  };
  QChart* shown = chart.chart();
  shown->setTitleFont(sized(shown->titleFont(), 11));
  shown->setMargins(QMargins(4, 2, 4, 2));
  for (QAbstractAxis* axis : {chart.stepAxis(), chart.shareAxis()}) {
    axis->setTitleFont(sized(axis->titleFont(), 9.5));
    axis->setLabelsFont(sized(axis->labelsFont(), 8.5));
  }
}

// Every file the lab saves goes through the one checked writer: whole or
// not at all, flushed to the disk before it replaces the old one.
bool WriteWhole(const QString& path, std::string_view content, QString& error) {
  // `error` is written only on failure; after a success it keeps whatever the caller had in it.
  std::string message;
  if (WriteFileWhole(path.toStdString(), content, message)) return true;
  error = QString::fromStdString(message);
  return false;
}

// The annexes of a saved state that hold the series: the C count after
// every step from the first step, 8 bytes little-endian each, and that first
// step in decimal when it is not 0 (a run opened from a runner's checkpoint).
constexpr char SeriesAnnex[] = "lab_series";
constexpr char SeriesFromAnnex[] = "lab_series_from";

// Shifts the bytes out lowest first instead of copying memory, so the annex is the same whatever
// the machine's byte order: 300 (0x012C) becomes 2C 01 and six zero bytes. DecodeSeries is its
// inverse, and the two must change together.
std::string EncodeSeries(const std::vector<std::int64_t>& counts) {
  std::string bytes;
  bytes.reserve(counts.size() * 8);
  for (const std::int64_t count : counts) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(static_cast<std::uint64_t>(count) >> (8 * i)));
  }
  return bytes;
}

// The counts of steps `from` to header.step, or nullopt when the annex is not
// that: one count a step, each a share of the lattice, the last the saved one.
std::optional<std::vector<std::int64_t>> DecodeSeries(const std::string& bytes, std::int64_t from,
                                                      const CheckpointHeader& header) {
  // Widened before the multiplication: the side is a 32-bit number, and 65536 x 65536 would
  // already overflow it.
  const std::int64_t sites = std::int64_t{header.parameters.side} * header.parameters.side;
  // Divided, not multiplied: a step near 2^61 would wrap the product round
  // to the annex's size.
  if (from < 0 || from > header.step || bytes.size() % 8 != 0 ||
      bytes.size() / 8 - 1 != static_cast<std::uint64_t>(header.step - from)) {
    // Steps 4 to 10 are 7 counts, 56 bytes: 56 / 8 - 1 = 6 = 10 - 4. An empty annex is refused as
    // well, because 0 - 1 wraps to the largest unsigned value, which no difference of steps
    // equals.
    return std::nullopt;
  }
  // The check above ties this size to the bytes already in memory, so a header naming a huge step
  // cannot ask for a huge allocation.
  std::vector<std::int64_t> counts(static_cast<std::size_t>(header.step - from + 1));
  for (std::size_t at = 0; at < counts.size(); ++at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      // The cast to unsigned char matters: where char is signed, a byte of 0x80 or more would be
      // sign-extended and set all the bits above it.
      value |= std::uint64_t{static_cast<unsigned char>(bytes[at * 8 + i])} << (8 * i);
    }
    counts[at] = static_cast<std::int64_t>(value);
    // A value with the top bit set turns negative in the conversion and is refused here too.
    if (counts[at] < 0 || counts[at] > sites) return std::nullopt;
  }
  // Ties the series to the lattice it came with: the last count belongs to the saved step, and
  // Adopt relies on the two being equal.
  if (counts.back() != header.cSites) return std::nullopt;
  return counts;
}

// Returns false with the path and the system's reason in `error`; `bytes` may then hold part of
// the file and must not be used.
bool ReadWhole(const QString& path, QByteArray& bytes, QString& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("%1: %2").arg(path, file.errorString());
    return false;
  }
  // readAll has no failure value, it returns what it got so far; only the file's error state tells
  // a broken read from a short file.
  bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    error = QStringLiteral("%1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

}  // namespace

// The order matters. The lattice widget comes before the panel, whose connections name it; the
// labels and menus come before the first UpdateStatus and UpdateControls, which use them without a
// null check; the worker comes last, when all that Show touches exists.
LabWindow::LabWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("coordgame lab"));
  // Message sends its texts through this function object, so how they are shown is decided in one
  // place; by default it is a modal box.
  messageSink_ = [this](const QString& title, const QString& text) {
    QMessageBox::warning(this, title, text);
  };

  lattice_ = new LatticeWidget;
  chart_ = std::make_unique<RunChart>(ChartParameters::Of(runParameters_), MaxLabSteps);
  FitChartToPanel(*chart_);
  auto* chartView = new QChartView(chart_->chart());
  chartView->setObjectName(QStringLiteral("chart"));
  chartView->setMinimumHeight(300);
  chartView->setRenderHint(QPainter::Antialiasing);
  // A click on the chart leaves the keyboard focus where it was, on the lattice for instance.
  chartView->setFocusPolicy(Qt::NoFocus);
  chartView->setToolTip(QStringLiteral("The share of C sites against the step (logarithmic)."));
  auto* view = new QSplitter(Qt::Vertical);
  view->addWidget(lattice_);
  view->addWidget(chartView);
  // Extra height is shared 3 to 2 between lattice and chart, and neither can be dragged shut.
  view->setStretchFactor(0, 3);
  view->setStretchFactor(1, 2);
  view->setChildrenCollapsible(false);

  auto* central = new QWidget;
  auto* layout = new QHBoxLayout(central);
  layout->addWidget(BuildPanel());
  layout->addWidget(view, 1);
  setCentralWidget(central);

  stepStatus_ = new QLabel;
  cStatus_ = new QLabel;
  rateStatus_ = new QLabel;
  statusBar()->addPermanentWidget(stepStatus_);
  statusBar()->addPermanentWidget(cStatus_);
  statusBar()->addPermanentWidget(rateStatus_);
  BuildMenus();

  previewTimer_.setSingleShot(true);
  previewTimer_.setInterval(PreviewDelay);
  // Builds the edited parameters as a preview at step 0. Once a run has started the fields no
  // longer touch it. Fields that are invalid or equal to the current run give no value, and
  // nothing is built.
  connect(&previewTimer_, &QTimer::timeout, this, [this] {
    if (started_) return;
    if (const auto changed = ChangedPanel()) BuildRun(*changed);
  });
  // Show reads the elapsed time of both, so they must be running before the first snapshot is
  // delivered.
  sinceChart_.start();
  sinceStatus_.start();

  // The worker thread starts inside this constructor. The queued call runs Show later on the
  // window's thread, in the order the snapshots were posted; the lambda is mutable so that the
  // snapshot, with its counts, can be moved on and not copied.
  run_ = std::make_unique<LabRun>([this](RunSnapshot snapshot) {
    // On the worker thread: only post it to the window's.
    QMetaObject::invokeMethod(
        this, [this, snapshot = std::move(snapshot)]() mutable { Show(std::move(snapshot)); },
        Qt::QueuedConnection);
  });
  // Passes the slider's setting to the worker, which starts with rate 0, as fast as possible.
  // Without this call the label would say 50 steps a second and the run would ignore it.
  SpeedChanged(speed_->value());
  // Puts a lattice at step 0 on screen at once, paused until Start.
  BuildRun(runParameters_);
  lattice_->setFocus();
  // Room for a lattice and a readable chart, within the screen.
  const QSize available = screen() != nullptr ? screen()->availableSize() : QSize(1280, 960);
  // On a 1920 x 1080 desktop: min(1200, 1728) by min(980, 972), so 1200 x 972.
  resize(std::min(1200, available.width() * 9 / 10), std::min(980, available.height() * 9 / 10));
}

// The worker first: it stops handing over snapshots before anything they
// reach goes.
LabWindow::~LabWindow() { run_.reset(); }

// Called once, from the constructor, after lattice_ and before run_ and the status labels exist.
// The lambdas may name those because they run only later, when the user acts. The widgets made
// here belong to the returned panel through Qt's parent links.
QWidget* LabWindow::BuildPanel() {
  auto* parameters = new QGroupBox(QStringLiteral("Parameters"));
  auto* form = new QFormLayout(parameters);
  for (const Field field : AllFields) {
    auto* edit = new QLineEdit(FieldText(field, Parameters{}));
    edit->setObjectName(FieldKey(field));
    // The field's number is its place in fields_, fieldTips_ and fieldErrors_ alike.
    const int index = static_cast<int>(field);
    fieldTips_[index] = FieldTip(field);
    edit->setToolTip(fieldTips_[index]);
    edit->setAccessibleName(FieldLabel(field));
    // textEdited reports typing only, not setText. SetPanel therefore has to call FieldEdited
    // itself.
    connect(edit, &QLineEdit::textEdited, this, [this, field] { FieldEdited(field); });
    // Enter leaves the field, so that the run's keys work again.
    connect(edit, &QLineEdit::returnPressed, lattice_, [this] { lattice_->setFocus(); });
    fields_[index] = edit;
    form->addRow(FieldLabel(field), edit);
  }
  panelMessage_ = new QLabel;
  panelMessage_->setWordWrap(true);
  panelMessage_->setObjectName(QStringLiteral("panelMessage"));
  form->addRow(panelMessage_);
  auto* specified = new QPushButton(QStringLiteral("Specified run"));
  specified->setObjectName(QStringLiteral("specified"));
  specified->setToolTip(QStringLiteral(
      "Puts the specified run's values back in the fields: L = 420, T = 0.5, S = -0.4, "
      "K = 0.23, c0 = 0.01, seed 2593."));
  // In a started run only the fields change; the values wait for Reset. The tip above spells the
  // numbers out, so it has to be changed by hand if the defaults of Parameters change.
  connect(specified, &QPushButton::clicked, this, [this] {
    SetPanel(Parameters{});
    if (!started_) previewTimer_.start();
  });
  form->addRow(specified);

  auto* control = new QGroupBox(QStringLiteral("Run"));
  auto* controls = new QVBoxLayout(control);
  auto* buttons = new QHBoxLayout;
  startButton_ = new QPushButton(QStringLiteral("Start"));
  startButton_->setObjectName(QStringLiteral("start"));
  pauseButton_ = new QPushButton(QStringLiteral("Pause"));
  pauseButton_->setObjectName(QStringLiteral("pause"));
  pauseButton_->setToolTip(QStringLiteral("Pause or resume the run (Space)."));
  stepButton_ = new QPushButton(QStringLiteral("Step"));
  stepButton_->setObjectName(QStringLiteral("step"));
  stepButton_->setToolTip(QStringLiteral("One Monte Carlo step (L x L updates), then pause (S or Right)."));
  for (QPushButton* button : {startButton_, pauseButton_, stepButton_}) {
    // Enter clicks a focused button; Space is the run's own key.
    button->setAutoDefault(true);
    buttons->addWidget(button);
  }
  connect(startButton_, &QPushButton::clicked, this, [this] { StartOrReset(); });
  connect(pauseButton_, &QPushButton::clicked, this, [this] { TogglePause(); });
  connect(stepButton_, &QPushButton::clicked, this, [this] { StepOnce(); });
  controls->addLayout(buttons);

  speedLabel_ = new QLabel;
  speed_ = new QSlider(Qt::Horizontal);
  speed_->setObjectName(QStringLiteral("speed"));
  // Keeps every slider value a valid index into SpeedSettings, which is read without a check of
  // its own.
  speed_->setRange(0, SpeedSettingCount - 1);
  // Three settings along 1, 2, 5, 10 are a factor of ten.
  speed_->setPageStep(3);
  speed_->setTickPosition(QSlider::TicksBelow);
  // Set before the connection below is made: valueChanged would otherwise call SpeedChanged, and
  // with it UpdateStatus, while the status labels do not exist yet.
  speed_->setValue(DefaultSpeedSetting);
  speed_->setToolTip(QStringLiteral(
      "Speed, from one step per second to as fast as possible (logarithmic: 1, 2, 5, 10, ...)."));
  speed_->setAccessibleName(QStringLiteral("Speed"));
  speedLabel_->setBuddy(speed_);
  connect(speed_, &QSlider::valueChanged, this, [this](int setting) { SpeedChanged(setting); });
  controls->addWidget(speedLabel_);
  controls->addWidget(speed_);

  // The measurement: the steps before "from" are the run settling.
  auto* measureRow = new QFormLayout;
  measureFrom_ = new QLineEdit(QStringLiteral("0"));
  measureFrom_->setObjectName(QStringLiteral("measureFrom"));
  measureFrom_->setToolTip(QStringLiteral(
      "The first step measured; the steps before it are the run settling. Changing it starts the "
      "measurement afresh."));
  // Every valid keystroke takes effect at once: typing 100 sets 1, then 10, then 100, each
  // restarting the measurement. An invalid text only colours the field, and the last good step
  // stays in force.
  connect(measureFrom_, &QLineEdit::textEdited, this, [this] {
    bool ok = false;
    // `ok` is false for an empty field, for anything but a whole number and for one too large for
    // 64 bits.
    const qlonglong from = measureFrom_->text().trimmed().toLongLong(&ok);
    const bool good = ok && from >= 0 && from <= MaxLabSteps;
    measureFrom_->setStyleSheet(good ? QString() : QStringLiteral("QLineEdit { background: #ffd8d8; }"));
    if (good) run_->SetMeasureFrom(from);
  });
  connect(measureFrom_, &QLineEdit::returnPressed, lattice_, [this] { lattice_->setFocus(); });
  measureRow->addRow(QStringLiteral("&Measure from step"), measureFrom_);
  controls->addLayout(measureRow);
  measured_ = new QLabel;
  measured_->setObjectName(QStringLiteral("measured"));
  measured_->setWordWrap(true);
  measured_->setToolTip(QStringLiteral(
      "The C share's mean over the steps measured, with its error from a binning analysis that "
      "allows for the steps' correlation; tau is the autocorrelation time in steps, n the steps "
      "measured. Until the window holds about 50 tau, the error is only a lower bound."));
  controls->addWidget(measured_);

  auto* panel = new QWidget;
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(parameters);
  column->addWidget(control);
  column->addStretch();
  // A fixed width keeps long error texts from widening the panel; they wrap, and the lattice and
  // chart take the rest of the window.
  panel->setFixedWidth(300);
  return panel;
}

// Called once, after the panel. The actions share their methods with the panel's buttons, so a
// key, a menu entry and a click take the same path and meet the same checks.
void LabWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  QAction* open = file->addAction(QStringLiteral("&Open parameters..."), this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open parameters"), {},
                                                      QStringLiteral("Parameters (*.json);;All files (*)"));
    // An empty path means the dialog was cancelled, which is no error.
    if (path.isEmpty()) return;
    QString error;
    if (!OpenParameters(path, error)) Message(QStringLiteral("Open parameters"), error);
  });
  open->setShortcut(QKeySequence::Open);
  QAction* openState = file->addAction(QStringLiteral("Open s&tate..."), this, [this] {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open state"), {},
        QStringLiteral("Saved states and checkpoints (*.state *.ckpt);;All files (*)"));
    if (path.isEmpty()) return;
    QString error;
    if (!OpenState(path, error)) Message(QStringLiteral("Open state"), error);
  });
  openState->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  openState->setToolTip(QStringLiteral(
      "Goes on from a state saved by Save state or a checkpoint of coordgame-batch, paused at its step."));
  QAction* save = file->addAction(QStringLiteral("&Save parameters..."), this, [this] {
    SaveWithDialog(QStringLiteral("Save parameters"), QStringLiteral("Parameters (*.json)"),
                   QStringLiteral("json"), [this](const QString& path, QString& error) { return SaveParameters(path, error); });
  });
  save->setShortcut(QKeySequence::Save);
  QAction* saveState = file->addAction(QStringLiteral("Sa&ve state..."), this, [this] {
    // Paused before the dialog: the moment saved is the one on screen, whose
    // step names the file.
    if (QString error; !PauseHere(error)) return Message(QStringLiteral("Save state"), error);
    // SaveState pauses again by itself, since it can also be called without this dialog; on a run
    // already at rest that costs next to nothing.
    SaveWithDialog(QStringLiteral("Save state"), QStringLiteral("Saved states (*.state)"),
                   QStringLiteral("state"), [this](const QString& path, QString& error) { return SaveState(path, error); });
  });
  saveState->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  saveState->setToolTip(QStringLiteral(
      "Pauses the run and saves its whole state: opened again, here or elsewhere, it goes on bit for bit."));
  file->addSeparator();
  QAction* picture = file->addAction(QStringLiteral("Export &picture (PNG)..."), this, [this] {
    SaveWithDialog(QStringLiteral("Export picture"), QStringLiteral("PNG pictures (*.png)"),
                   QStringLiteral("png"), [this](const QString& path, QString& error) { return ExportPicture(path, error); });
  });
  picture->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  QAction* series = file->addAction(QStringLiteral("Export &series (CSV)..."), this, [this] {
    SaveWithDialog(QStringLiteral("Export series"), QStringLiteral("CSV files (*.csv)"),
                   QStringLiteral("csv"), [this](const QString& path, QString& error) { return ExportSeries(path, error); });
  });
  series->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
  QAction* copy = file->addAction(QStringLiteral("&Copy command line"), this, [this] {
    QApplication::clipboard()->setText(CommandLine());
    statusBar()->showMessage(QStringLiteral("Copied: %1").arg(CommandLine()), 8000);
  });
  copy->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  copy->setToolTip(QStringLiteral("Copies the coordgame-batch command that reproduces this run."));
  file->addSeparator();
  // Goes through close() and so through closeEvent, which stops the worker before the application
  // ends.
  QAction* quit = file->addAction(QStringLiteral("&Quit"), this, [this] { close(); });
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu* runMenu = menuBar()->addMenu(QStringLiteral("&Run"));
  pauseAction_ = runMenu->addAction(QStringLiteral("Start / Pause / Resume"), this, [this] { TogglePause(); });
  // Plain keys work as shortcuts because a line edit with the focus claims printable keys for
  // itself; elsewhere in the window they act on the run.
  pauseAction_->setShortcut(QKeySequence(Qt::Key_Space));
  stepAction_ = runMenu->addAction(QStringLiteral("Step"), this, [this] { StepOnce(); });
  stepAction_->setShortcuts({QKeySequence(Qt::Key_S), QKeySequence(Qt::Key_Right)});
  resetAction_ = runMenu->addAction(QStringLiteral("Reset"), this, [this] { Reset(); });
  resetAction_->setShortcut(QKeySequence(Qt::Key_R));
  runMenu->addSeparator();
  // Moving the slider is enough: its valueChanged calls SpeedChanged. At either end the slider
  // clamps the value and, as nothing changed, emits nothing.
  runMenu->addAction(QStringLiteral("Slower"), this, [this] { speed_->setValue(speed_->value() - 1); })
      ->setShortcut(QKeySequence(Qt::Key_Minus));
  runMenu->addAction(QStringLiteral("Faster"), this, [this] { speed_->setValue(speed_->value() + 1); })
      ->setShortcut(QKeySequence(Qt::Key_Plus));
  runMenu->addAction(QStringLiteral("Whole lattice"), this, [this] { lattice_->ResetView(); })
      ->setShortcut(QKeySequence(Qt::Key_0));

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->addAction(QStringLiteral("&Keys"), this, [this] {
    QMessageBox::information(
        this, QStringLiteral("Keys"),
        QStringLiteral("Space\tstart, pause, resume\nS or Right\tone step\nR\treset to step 0\n"
                       "+ / -\tfaster / slower\n0\twhole lattice\nCtrl+Q\tquit\n\n"
                       "In a field, the keys type; Enter leaves the field."));
  });
  help->addAction(QStringLiteral("&About coordgame-lab"), this, [this] {
    QMessageBox::about(
        this, QStringLiteral("About coordgame-lab"),
        QStringLiteral("coordgame-lab %1\n\nA coordination game with Glauber dynamics on a "
                       "periodic lattice: watch C domains nucleate and invade a D sea, and see "
                       "how that depends on T, S, K, the initial share and the side.\n\n"
                       "Free software under the MIT licence.")
            .arg(QString::fromLatin1(kVersion)));
  });
}

// Checks one field and shows the verdict by colour, tip and accessible description. It keeps only
// the error text, never the value: PanelParameters reads the texts again whenever the values are
// needed.
void LabWindow::FieldEdited(Field field) {
  const int index = static_cast<int>(field);
  Parameters scratch;
  // Read into a throwaway Parameters, because only the message matters here.
  fieldErrors_[index] = ReadField(field, fields_[index]->text(), scratch);
  QLineEdit* edit = fields_[index];
  const bool bad = !fieldErrors_[index].isEmpty();
  edit->setStyleSheet(bad ? QStringLiteral("QLineEdit { background: #ffd8d8; border: 1px solid #c00000; }")
                          : QString());
  edit->setToolTip(bad ? fieldTips_[index] + QStringLiteral("\n\n") + fieldErrors_[index]
                       : fieldTips_[index]);
  edit->setAccessibleDescription(fieldErrors_[index]);
  // Restarted for a bad text too: when the timer fires, ChangedPanel gives no value and the
  // lattice stays as it is.
  if (!started_) previewTimer_.start();
  UpdateControls();
}

// While the loop runs the panel mixes old and new values, and FieldEdited judges that mixture each
// time; the call for the last field leaves the controls right. Before a run has started this also
// sets off the preview timer, which BuildRun stops.
void LabWindow::SetPanel(const Parameters& parameters) {
  for (const Field field : AllFields) {
    fields_[static_cast<int>(field)]->setText(FieldText(field, parameters));
    FieldEdited(field);
  }
}

// All or nothing: one unreadable field gives nullopt. The defaults it begins with do not survive,
// since each field is read over its own.
std::optional<Parameters> LabWindow::PanelParameters() const {
  Parameters parameters;
  for (const Field field : AllFields) {
    if (!ReadField(field, fields_[static_cast<int>(field)]->text(), parameters).isEmpty()) {
      return std::nullopt;
    }
  }
  return parameters;
}

// nullopt has two meanings, an invalid panel or one equal to the current run. Callers that must
// tell them apart ask PanelParameters first, as StepOnce does.
std::optional<Parameters> LabWindow::ChangedPanel() const {
  const auto panel = PanelParameters();
  if (panel && *panel != runParameters_) return panel;
  return std::nullopt;
}

// Derives texts and enabled states afresh from the fields, started_, running_ and shown_, so it
// can be called after any change and in any order. It reads the fields and changes none.
void LabWindow::UpdateControls() {
  const auto panel = PanelParameters();
  QStringList messages;
  for (const QString& error : fieldErrors_) {
    if (!error.isEmpty()) messages << error;
  }
  // Errors come first: the hint about Reset appears only when every field is valid and the values
  // differ from those of the run.
  if (messages.isEmpty() && started_ && panel && *panel != runParameters_) {
    messages << QStringLiteral("The new values apply at Reset (R).");
  }
  panelMessage_->setText(messages.join(u'\n'));
  panelMessage_->setStyleSheet(
      std::any_of(fieldErrors_.begin(), fieldErrors_.end(), [](const QString& e) { return !e.isEmpty(); })
          ? QStringLiteral("color: #b00000;")
          : QString());

  startButton_->setText(started_ ? QStringLiteral("Reset") : QStringLiteral("Start"));
  startButton_->setToolTip(started_ ? QStringLiteral("Back to step 0 with the panel's parameters (R).")
                                    : QStringLiteral("Start the run (Space)."));
  // Without valid fields only the run as it is can go on.
  startButton_->setEnabled(started_ || panel.has_value());
  resetAction_->setEnabled(true);
  // Before the start the button says Pause but is disabled; Resume appears only for a started run
  // at rest.
  pauseButton_->setText(running_ || !started_ ? QStringLiteral("Pause") : QStringLiteral("Resume"));
  pauseButton_->setEnabled(started_ && !shown_.finished && run_ != nullptr);
  stepButton_->setEnabled(!shown_.finished && (started_ || panel.has_value()));
}

void LabWindow::UpdateStatus() {
  stepStatus_->setText(QStringLiteral("Step %1").arg(CountText(shown_.step)));
  // sites is 0 until the first snapshot arrives and after a failed build; the share is then 0 and
  // not a division by zero.
  const double share = shown_.sites > 0 ? static_cast<double>(shown_.cSites) / shown_.sites : 0;
  cStatus_->setText(QStringLiteral("C %1 of %2 sites (%3 %)")
                        .arg(CountText(shown_.cSites), CountText(shown_.sites))
                        .arg(100 * share, 0, 'f', 2));
  QString rate;
  // The order decides: a finished run has running_ false as well and would otherwise read as
  // paused.
  if (shown_.finished) {
    rate = QStringLiteral("finished at step %1").arg(CountText(MaxLabSteps));
  } else if (!running_) {
    rate = started_ ? QStringLiteral("paused") : QStringLiteral("ready");
  } else if (const double measured = rate_.StepsPerSecond(); measured >= 0) {
    // One decimal below 10, none from there on: 3.7 steps/s, but 48 steps/s. A negative
    // measurement means there is no figure yet, and the text falls back to "running".
    rate = QStringLiteral("%1 steps/s").arg(measured, 0, 'f', measured < 10 ? 1 : 0);
  } else {
    rate = QStringLiteral("running");
  }
  rateStatus_->setText(rate);
  measured_->setText(MeasurementText());
  const double measured = rate_.StepsPerSecond();
  speedLabel_->setText(QStringLiteral("&Speed: %1%2")
                           .arg(SpeedText(speed_->value()),
                                running_ && measured >= 0
                                    ? QStringLiteral(" (achieved %1)").arg(measured, 0, 'f', measured < 10 ? 1 : 0)
                                    : QString()));
}

// Replaces the current run by a new one, paused at step 0. On a refusal it returns false before
// changing anything, so the old run goes on. On success the new run is only requested: shown_
// describes the old one until the worker's next snapshot. run_ must not be null.
bool LabWindow::BuildRun(const Parameters& parameters) {
  // Refused before anything is allocated: the memory may have shrunk since
  // the field was accepted.
  const QString memory = MemoryError(parameters.side, MemoryAvailable());
  if (!memory.isEmpty()) {
    Message(QStringLiteral("Reset"), memory);
    return false;
  }
  // A preview still due would only ask again for what is being built now.
  previewTimer_.stop();
  runParameters_ = parameters;
  started_ = false;
  running_ = false;
  // Samples of the old run would give a meaningless rate against the new one's step numbers.
  rate_.Clear();
  run_->Build(parameters);
  UpdateControls();
  return true;
}

// Starts the run that is built. Invalid fields do not stop it here: the button is disabled and
// TogglePause checks the panel before it calls.
void LabWindow::Start() {
  if (run_ == nullptr || started_) return;
  // Start pressed within the preview delay finds the last edit not yet built, so it is built now;
  // if it does not fit in memory, nothing starts. BuildRun clears started_ and running_, so they
  // are set only after it.
  if (const auto changed = ChangedPanel(); changed && !BuildRun(*changed)) return;
  started_ = true;
  running_ = true;
  rate_.Clear();
  run_->SetRunning(true);
  UpdateControls();
}

void LabWindow::Reset() {
  if (run_ == nullptr) return;
  // With an invalid field the current run's own parameters are used, so Reset works whatever the
  // panel holds.
  BuildRun(PanelParameters().value_or(runParameters_));
}

void LabWindow::StartOrReset() { started_ ? Reset() : Start(); }

void LabWindow::TogglePause() {
  if (run_ == nullptr) return;
  if (!started_) {
    // Silent with an invalid panel: the field already shows its error.
    if (PanelParameters()) Start();
    return;
  }
  if (shown_.finished) return;
  // running_ is what the window wants; the worker follows after the step under way, so snapshots
  // of the earlier state may still arrive.
  running_ = !running_;
  rate_.Clear();
  run_->SetRunning(running_);
  UpdateControls();
  UpdateStatus();
}

// Also serves as a pause when the run is going. Several quick presses add up: the worker counts
// the steps asked for and takes them one by one.
void LabWindow::StepOnce() {
  if (run_ == nullptr || shown_.finished) return;
  if (!started_) {
    if (!PanelParameters()) return;
    if (const auto changed = ChangedPanel(); changed && !BuildRun(*changed)) return;
  }
  // A single step counts as a start: from here on edited fields wait for Reset and no preview
  // replaces the lattice.
  started_ = true;
  running_ = false;
  run_->StepOnce();
  UpdateControls();
}

void LabWindow::SpeedChanged(int setting) {
  if (run_ != nullptr) run_->SetRate(SpeedSettings[setting]);
  // The achieved rate is measured afresh, or it would average steps taken at the old setting with
  // those at the new.
  rate_.Clear();
  UpdateStatus();
}

void LabWindow::Show(RunSnapshot snapshot) {
  // Snapshots posted before the window closed can still be delivered after the worker is gone.
  if (run_ == nullptr) return;
  // shown_ still holds the previous snapshot here, so a different number marks the first one of a
  // new run, whose counts begin at its seriesFrom.
  if (snapshot.runId != shown_.runId) {
    series_.clear();
    seriesFrom_ = snapshot.seriesFrom;
  }
  if (snapshot.runId != chartRun_) {
    chart_->Reset(ChartParameters::Of(snapshot.parameters), MaxLabSteps);
    // Applied after a reset as after the chart's creation, so that the panel's small type holds
    // for each run.
    FitChartToPanel(*chart_);
    chartRun_ = snapshot.runId;
  }
  {
    // Qt Charts recomputes the whole line's outline for every point added
    // (hundreds in one frame early in a fast run, seconds of work); with the
    // series quiet while the frame's points go in, the replace below is the
    // only recomputation.
    QLineSeries* line = chart_->series();
    // Compared after the loop: only a changed number of points makes the curve worth redrawing.
    const qsizetype before = line->count();
    {
      // Confined to the inner block. The replace further down must be heard by the chart, so the
      // blocker has to be gone by then.
      const QSignalBlocker quiet(line);
      const double sites = static_cast<double>(std::max<std::int64_t>(snapshot.sites, 1));
      for (const std::int64_t count : snapshot.newCounts) {
        // The next count's step follows from how many are held: with seriesFrom_ 100 and three
        // counts stored it is 103. The push_back must therefore come after this call.
        chart_->Append(seriesFrom_ + static_cast<std::int64_t>(series_.size()),
                       static_cast<double>(count) / sites);
        series_.push_back(count);
      }
      if (!snapshot.running) chart_->Finish();
    }
    // The curve moves slowly: redrawn ten times a second it looks as
    // smooth, and costs the run a sixth of what it would at sixty.
    chartDirty_ = chartDirty_ || line->count() != before;
    // A snapshot of a run at rest is drawn at once, since no later one may come to do it. While
    // running, a frame that comes too early leaves chartDirty_ set and a later one draws the
    // points of both.
    if (chartDirty_ && (!snapshot.running || sinceChart_.elapsed() >= ChartInterval.count())) {
      // Puts the line's own points back: the data stay as they are, but the chart is told once to
      // recompute.
      line->replace(line->points());
      chartDirty_ = false;
      sinceChart_.restart();
    }
  }
  // They are in series_ now; shown_ need not keep a second copy.
  snapshot.newCounts.clear();
  // Also lets go of the previous picture. QImage shares its pixels, and the worker draws into a
  // picture again only when nothing else shares it.
  shown_ = std::move(snapshot);
  lattice_->SetPicture(shown_.picture);
  // Judged by running_, the window's wish: a snapshot that arrives just after a pause does not
  // enter the rate.
  if (running_) rate_.Sample(LabClock::now(), shown_.step);
  // The worker stops by itself at the last step; the window's wish has to follow.
  if (shown_.finished) running_ = false;
  if (!shown_.error.isEmpty() && reportedErrorRun_ != shown_.runId) {
    // Marked before the message is shown: a modal box runs its own event loop, in which Show can
    // be called again with the same error.
    reportedErrorRun_ = shown_.runId;
    Message(QStringLiteral("Reset"), shown_.error);
  }
  // New text relays out the status bar and the panel: ten times a second
  // is as readable and leaves the run the time.
  if (!shown_.running || sinceStatus_.elapsed() >= ChartInterval.count()) {
    UpdateStatus();
    UpdateControls();
    sinceStatus_.restart();
  }
}

// Blocks the window's thread until the worker is idle, then delivers the snapshots it posted, so
// shown_ and series_ are up to date on return. No deadlock arises, because the worker never waits
// for the window. PauseHere relies on it as well.
bool LabWindow::SettleForTest(std::chrono::milliseconds timeout) {
  if (run_ == nullptr || !run_->WaitIdle(timeout)) return false;
  // The worker posted its last snapshot before it fell idle.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  return true;
}

bool LabWindow::OpenParameters(const QString& path, QString& error) {
  const auto parameters = ReadParametersFile(path, error);
  if (!parameters) return false;
  // Before BuildRun, which stops the preview timer the changed fields may have started.
  SetPanel(*parameters);
  BuildRun(*parameters);
  return true;
}

QString LabWindow::MeasurementText() const {
  const Measurement::Summary& measured = shown_.measured;
  // Fewer than two samples give no spread to derive an error from.
  if (measured.samples < 2) return QStringLiteral("c: measuring from step %1").arg(measureFrom_->text().trimmed());
  const Estimate& c = measured.quantity[static_cast<int>(Quantity::C)];
  // For example c = 0.4213 ± 0.0012 (τ = 3.5, n = 1,000): the mean has four decimals, the error
  // two significant digits.
  return QStringLiteral("c = %1 ± %2 (τ = %3, n = %4)%5")
      .arg(c.mean, 0, 'f', 4)
      .arg(c.error, 0, 'g', 2)
      .arg(c.tau, 0, 'f', 1)
      .arg(CountText(measured.samples))
      .arg(c.converged ? QString() : QStringLiteral(", not yet converged"));
}

// The content decides, not the file's name. A file that cannot be opened goes on to
// OpenParameters, which then reports the failure.
bool LabWindow::OpenFile(const QString& path, QString& error) {
  QFile file(path);
  if (file.open(QIODevice::ReadOnly) && LooksLikeCheckpoint(file.read(64).toStdString())) {
    return OpenState(path, error);
  }
  return OpenParameters(path, error);
}

// Stops the run and brings the window level with it: afterwards shown_ and series_ describe the
// very step the worker stands at. Queued single steps not yet begun are dropped.
bool LabWindow::PauseHere(QString& error) {
  if (run_ == nullptr) return false;
  running_ = false;
  rate_.Clear();
  // Besides pausing, this clears the worker's idle flag under the lock, so the wait below cannot
  // be satisfied by an idle state from before.
  run_->SetRunning(false);
  // The worker's counts up to the step it stands at reach series_ first.
  if (!SettleForTest(std::chrono::seconds(30))) {
    error = QStringLiteral("the run did not pause within 30 seconds; nothing was saved");
    return false;
  }
  UpdateControls();
  UpdateStatus();
  return true;
}

// Saves the lattice together with the C count of each step held, so that OpenState can restore the
// chart and the series and not only the last step.
bool LabWindow::SaveState(const QString& path, QString& error) {
  if (!PauseHere(error)) return false;
  // The series must have one count for each step from its first to the one shown: steps 0 to 50
  // are 51 counts. After a failed build it is empty at step 0, and 0 is not 1, so that case is
  // refused here.
  if (shown_.parameters.side == 0 ||
      seriesFrom_ + static_cast<std::int64_t>(series_.size()) != shown_.step + 1) {
    error = QStringLiteral("there is no run to save");
    return false;
  }
  std::vector<CheckpointAnnex> annexes = {{SeriesAnnex, EncodeSeries(series_)}};
  // Left out for a series from step 0, which is what OpenState assumes when the annex is absent.
  if (seriesFrom_ > 0) annexes.push_back({SeriesFromAnnex, std::to_string(seriesFrom_)});
  std::int64_t step = -1;
  const auto bytes = run_->SaveState(annexes, step, std::chrono::seconds(30));
  // The annex was made from series_ and the lattice comes from the worker. Only if both stand at
  // the same step do they belong in one file; DecodeSeries would refuse a mismatch on opening.
  if (!bytes || step != shown_.step) {
    error = QStringLiteral("there is no run to save");
    return false;
  }
  return WriteWhole(path, *bytes, error);
}

// Checks run from cheap to costly: header, step, series, memory, and last the lattice itself.
// Until the lattice is restored nothing in the window changes, so a refused file leaves the
// current run untouched.
bool LabWindow::OpenState(const QString& path, QString& error) {
  QByteArray file;
  if (!ReadWhole(path, file, error)) return false;
  // A view into `file`, without a copy; `file` must live until RestoreCheckpoint has read it.
  const std::string_view bytes(file.constData(), static_cast<std::size_t>(file.size()));
  const auto refuse = [&](const std::string& reason) {
    error = QStringLiteral("%1: %2").arg(path, QString::fromStdString(reason));
    return false;
  };
  std::string reason;
  CheckpointHeader header;
  if (const auto checked = ReadCheckpointHeader(bytes, reason)) {
    header = *checked;
  } else {
    return refuse(reason);
  }
  // A checkpoint of another program (coordgame-batch's) holds no counts
  // before its step: the series begins there.
  std::int64_t from = header.step;
  // One count for the one step known, which is just what Adopt expects when `from` equals the
  // simulation's step.
  std::optional<std::vector<std::int64_t>> counts = std::vector<std::int64_t>{header.cSites};
  // Exactly the last step is accepted: the run then opens as finished.
  if (header.step > MaxLabSteps) {
    return refuse("saved at step " + std::to_string(header.step) + ", past the lab's last step " +
                  std::to_string(MaxLabSteps));
  }
  if (const std::string* annex = header.Annex(SeriesAnnex)) {
    from = 0;
    if (const std::string* first = header.Annex(SeriesFromAnnex)) {
      const char* end = first->data() + first->size();
      // This `error` is the conversion's own and hides the function's parameter within the block.
      const auto [ptr, error] = std::from_chars(first->data(), end, from);
      // The whole text must be a number: "12x" stops before the end. The -1 is then refused by
      // DecodeSeries, so a damaged first step gets the same message as a damaged series.
      if (error != std::errc{} || ptr != end) from = -1;
    }
    counts = DecodeSeries(*annex, from, header);
    if (!counts) return refuse("its series does not match its step and C count");
  }
  if (const QString memory = MemoryError(header.parameters.side, MemoryAvailable()); !memory.isEmpty()) {
    error = QStringLiteral("%1: %2").arg(path, memory);
    return false;
  }
  std::unique_ptr<Simulation> simulation;
  try {
    simulation = RestoreCheckpoint(bytes, reason);
  } catch (const std::bad_alloc&) {
    return refuse("its lattice does not fit in memory");
  }
  // A null result is a refusal with its reason in `reason`; running out of memory arrives as the
  // exception above.
  if (simulation == nullptr) return refuse(reason);
  previewTimer_.stop();
  runParameters_ = header.parameters;
  // Set before SetPanel, so that FieldEdited starts no preview; with runParameters_ already in
  // place the panel ends up equal to the run and shows no hint about Reset.
  started_ = true;
  running_ = false;
  rate_.Clear();
  SetPanel(header.parameters);
  previewTimer_.stop();
  // Each count goes over to the worker and returns as newCounts of the new run's first snapshot,
  // so Show fills series_ and the chart in the same way as for a run built here.
  run_->Adopt(std::move(simulation), from, std::move(*counts));
  UpdateControls();
  return true;
}

bool LabWindow::SaveParameters(const QString& path, QString& error) const {
  // Writes the parameters of the run on screen; fields edited since then are not included.
  return WriteWhole(path, ParametersJson(shown_.parameters).toStdString(), error);
}

bool LabWindow::ExportPicture(const QString& path, QString& error) const {
  if (shown_.picture.isNull()) {
    error = QStringLiteral("there is no lattice to save");
    return false;
  }
  std::string message;
  // The snapshot's picture is indexed black and white, one pixel per site; it is converted to RGB
  // before it goes to the writer.
  if (WritePicture(path.toStdString(), shown_.picture.convertToFormat(QImage::Format_RGB32),
                   message)) {
    return true;
  }
  error = QString::fromStdString(message);
  return false;
}

bool LabWindow::ExportSeries(const QString& path, QString& error) const {
  // The tables' own rows: the same run gives coordgame-batch's bytes.
  std::string csv(SeriesHeader());
  for (std::size_t at = 0; at < series_.size(); ++at) {
    // The row's step is the first step plus the position: a series from step 100 has step 100 in
    // its first row.
    csv += SeriesRow({}, seriesFrom_ + static_cast<std::int64_t>(at), series_[at], shown_.sites);
  }
  return WriteWhole(path, csv, error);
}

// Names the steps done so far, so the command leads to the state on screen and not to the end of
// the run.
QString LabWindow::CommandLine() const { return BatchCommandLine(shown_.parameters, shown_.step); }

void LabWindow::SaveWithDialog(const QString& title, const QString& filter, const QString& suffix,
                               const std::function<bool(const QString&, QString&)>& write) {
  const Parameters& p = shown_.parameters;
  // Made before the dialog opens, while shown_ stands still: for example
  // coordgame-L420-T0.5-S-0.4-K0.23-step1000.png.
  const QString name = QStringLiteral("coordgame-L%1-T%2-S%3-K%4-step%5.%6")
                           .arg(FieldText(Field::Side, p), FieldText(Field::Temptation, p),
                                FieldText(Field::Sucker, p), FieldText(Field::Noise, p))
                           .arg(shown_.step)
                           .arg(suffix);
  QString path = QFileDialog::getSaveFileName(this, title, name, filter);
  if (path.isEmpty()) return;
  // A name typed without the ending gets it: "run" becomes "run.png", and "T0.45" becomes
  // "T0.45.png", since its own dot does not count.
  path = WithSuffix(path, suffix);
  QString error;
  if (write(path, error)) {
    statusBar()->showMessage(QStringLiteral("Wrote %1").arg(path), 8000);
  } else {
    Message(title, error);
  }
}

void LabWindow::Message(const QString& title, const QString& text) {
  if (messageSink_) messageSink_(title, text);
}

void LabWindow::closeEvent(QCloseEvent* event) {
  // The window goes at once; the worker stops after the step under way (a
  // second or more at the largest sides) and nothing else waits.
  previewTimer_.stop();
  // Hidden before the reset, which blocks until the worker has ended. The timer is stopped earlier
  // still, because its callback leads to BuildRun, which uses run_ without a check.
  hide();
  run_.reset();
  event->accept();
}

}  // namespace coordgame
