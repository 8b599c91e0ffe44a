#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>
#include <string>

#include "batch/batch_options.h"
#include "batch/validate_command.h"

using namespace coordgame;

namespace {

// Never destroyed: Qt cannot be taken down safely once main has returned. A
// global, so that leak checkers see it as reachable.
QApplication* ValidateApplication = nullptr;

struct Outcome {
  int exitCode = -1;
  std::string out, err;
};

std::string ReadAll(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

class ValidateCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "validate_command_test";
    static char* argv[] = {name, nullptr};
    if (ValidateApplication == nullptr) ValidateApplication = new QApplication(argc, argv);
    ASSERT_TRUE(dir_.isValid());
  }

  // The command run in the test's folder, its outputs caught; the folder's
  // entries at its first progress line, what a stop then would leave, in
  // whileRunning_.
  Outcome Validate(const QStringList& options) {
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    std::FILE* out = std::tmpfile();
    err_.clear();
    whileRunning_.reset();
    std::FILE* err = fopencookie(this, "w", {nullptr, &ValidateCommand::WriteError, nullptr, nullptr});
    Outcome o;
    o.exitCode = RunValidateCommand(QStringList{"coordgame-batch", "validate"} + options, out, err);
    o.out = ReadAll(out);
    std::fclose(err);
    o.err = err_;
    QDir::setCurrent(previous);
    return o;
  }

  static ssize_t WriteError(void* cookie, const char* data, std::size_t size) {
    auto& test = *static_cast<ValidateCommand*>(cookie);
    test.err_.append(data, size);
    if (!test.whileRunning_ && test.err_.find("runs done") != std::string::npos) {
      test.whileRunning_ = test.Entries();
    }
    return static_cast<ssize_t>(size);
  }

  QStringList Entries() const {
    return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }

  QTemporaryDir dir_;
  std::string err_;
  std::optional<QStringList> whileRunning_;
};

// Mistakes on the command line: exit 2, one line naming the option and what
// is allowed (and the hint), no run, nothing written.
TEST_F(ValidateCommand, UsageErrorsExitWithTwoBeforeAnyRun) {
  struct Case {
    QStringList options;
    const char* named;
  };
  const Case cases[] = {
      {{"--threads", "0"}, "--threads is a whole number from 1 to 1024, not \"0\""},
      {{"--size", "10x10"}, "--size is WIDTHxHEIGHT"},
      {{"-o", "chart.gif"}, "chart.gif"},
      {{"--quick", "more"}, "no arguments besides its options, not \"more\""},
      {{"--fast"}, "fast"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.join(' ').toStdString());
    const Outcome o = Validate(c.options);
    EXPECT_EQ(o.exitCode, ExitUsageError);
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Try 'coordgame-batch validate --help'"), std::string::npos);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(Entries().isEmpty());
  }
}

// A chart that cannot be written fails at once, naming it: no run has
// started, no table is printed, nothing is left behind.
TEST_F(ValidateCommand, UnwritableChartFailsBeforeAnyRun) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("taken.png"));
  for (const char* path : {"missing/chart.png", "taken.png"}) {
    SCOPED_TRACE(path);
    const Outcome o = Validate({"--quick", "-o", path});
    EXPECT_EQ(o.exitCode, ExitOutputError);
    EXPECT_NE(o.err.find(path), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("runs done"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(Entries(), QStringList{"taken.png"});
  }
}

// The quick check passes through the command: the table with every |m|
// row, the crossings and the verdict, progress lines, and the chart, whose
// file does not exist, not even as a temporary one, while the runs run.
TEST_F(ValidateCommand, QuickCheckPassesAndDrawsItsChart) {
  const Outcome o = Validate({"--quick", "--threads", "2", "-o", "validate.svg"});
  EXPECT_EQ(o.exitCode, ExitOk) << o.out << o.err;
  EXPECT_NE(o.out.find("exact K_c = 0.453837"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("L = 16 and 32: K = 0.45"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("PASSED"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("29 of 29 runs done"), std::string::npos) << o.err;
  EXPECT_EQ(whileRunning_, QStringList{});
  QFile chart(dir_.filePath("validate.svg"));
  ASSERT_TRUE(chart.open(QIODevice::ReadOnly));
  const QByteArray svg = chart.readAll();
  EXPECT_TRUE(svg.contains("<svg")) << svg.left(200).toStdString();
  EXPECT_EQ(Entries(), QStringList{"validate.svg"});
}

}  // namespace
