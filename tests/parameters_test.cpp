/*
 * Checks the parameter table and its parser. One test walks ParameterTable() and looks for each
 * row in the batch help, manual page, JSON, lab window and both table headers. The other passes
 * text to ReadParameter and compares the returned sentence, where an empty one means the value was
 * read.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <string>

#include "batch/batch_options.h"
#include "lab/lab_parameters.h"
#include "lab/lab_window.h"
#include "model/parameters.h"
#include "run/table.h"
#include "tests/qt_support.h"

namespace coordgame {
namespace {

// A file that cannot be opened fails the EXPECT without stopping the test; the empty text then
// fails the manual check of each row as well.
QString ManualPage() {
  QFile file(QStringLiteral(COORDGAME_MANUAL_PAGE));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return QString::fromUtf8(file.readAll());
}

// A parameter is one row of the table: each row reaches every place a user
// meets parameters, so a new row cannot be forgotten in one of them.
TEST(ParameterTableTest, EveryRowAppearsInHelpManualPageLabJsonAndTables) {
  EnsurePlatform();
  const QString help = ParseBatchArguments({QStringLiteral("coordgame-batch"), QStringLiteral("--help")}).text;
  const QString manual = ManualPage();
  const QJsonObject json = QJsonDocument::fromJson(ParametersJson(Parameters{})).object();
  LabWindow lab;
  for (const ParameterRow& row : ParameterTable()) {
    SCOPED_TRACE(row.key);
    const QString option = QString::fromLatin1(row.option);
    const QString value = row.IsWhole() ? QStringLiteral("N") : QStringLiteral("X");
    EXPECT_TRUE(help.contains(QStringLiteral("--%1 <%2>").arg(option, value)));
    // Only the first 20 characters are compared, after runs of whitespace in the row's text are
    // collapsed, so later wording goes unchecked.
    EXPECT_TRUE(help.contains(QString::fromLatin1(row.help).simplified().left(20)));
    // Manual pages write a minus as \-.
    EXPECT_TRUE(manual.contains(QStringLiteral("\\-\\-") + QString(option).replace(u'-', QStringLiteral("\\-"))));
    EXPECT_TRUE(json.contains(QString::fromLatin1(row.key)));
    // Fields are found by object name, which must equal row.key; the ASSERT stops before a null
    // field is read.
    QLineEdit* field = lab.findChild<QLineEdit*>(QString::fromLatin1(row.key));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QString::fromStdString(row.Format(Parameters{})));
    EXPECT_EQ(field->accessibleName(), QString::fromLatin1(row.label));
    for (const std::string_view header : {LongHeader(), SummaryHeader()}) {
      // The commas on both sides match a whole column name, not part of a longer one, so a
      // parameter column can be neither first nor last in a header.
      EXPECT_NE(header.find(std::string(",") + row.key + ","), std::string_view::npos) << header;
    }
  }
  // Nothing besides the rows (and the file's own two keys).
  EXPECT_EQ(static_cast<std::size_t>(json.size()), ParameterCount + 2);
}

// One parser for every front end: what it takes, and the sentence for what
// it refuses.
TEST(ParameterTableTest, ReadsValuesByTheRowsRules) {
  struct Case {
    ParameterField field;
    const char* text;
    const char* error;  // empty: read
  };
  // Several cases sit just past a limit: 3 is one below the smallest side, and 1000000.1 is just
  // above the largest T. A leading space is refused, not trimmed, and the message quotes the text
  // as given, except that empty text is reported as "empty".
  const Case cases[] = {
      {ParameterField::Side, "64", ""},
      {ParameterField::Side, "+64", ""},
      {ParameterField::Side, "3", "side is 3; it must be a whole number from 4 to 16384"},
      {ParameterField::Side, "64.0", "side is 64.0; it must be a whole number from 4 to 16384"},
      {ParameterField::Side, "+-64", "side is +-64; it must be a whole number from 4 to 16384"},
      {ParameterField::Seed, "99999999999999999999",
       "seed is 99999999999999999999; it must be a whole number from 1 to 2147483646"},
      {ParameterField::Temptation, "-1e6", ""},
      {ParameterField::Temptation, "1000000.1",
       "temptation T is 1000000.1; it must be a finite number from -1000000 to 1000000"},
      {ParameterField::Noise, "inf", "noise K is inf; it must be a finite number of at least 1e-300"},
      {ParameterField::Noise, "nan", "noise K is nan; it must be a finite number of at least 1e-300"},
      {ParameterField::InitialC, " 0.5", "initial C share is  0.5; it must be a number from 0 to 1"},
      {ParameterField::InitialC, "", "initial C share is empty; it must be a number from 0 to 1"},
  };
  for (const Case& c : cases) {
    Parameters parameters;
    EXPECT_EQ(ReadParameter(ParameterRowOf(c.field), c.text, parameters), c.error) << c.text;
    // A refusal must also leave the target untouched, here still equal to the defaults.
    if (*c.error != '\0') {
      EXPECT_EQ(parameters, Parameters{}) << c.text;
    }
  }
  // The loop checks only the message for accepted text; this shows that the value reaches its
  // field.
  Parameters read;
  ASSERT_EQ(ReadParameter(ParameterRowOf(ParameterField::Sucker), "-0.25", read), "");
  EXPECT_EQ(read.sucker, -0.25);
}

}  // namespace
}  // namespace coordgame
