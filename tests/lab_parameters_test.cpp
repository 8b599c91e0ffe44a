/*
 * Checks how run parameters pass between typed text, JSON, a command line and a Parameters struct,
 * and that refusals carry a usable message. The round trips share one hard-to-print set of values,
 * Awkward, which is written out, read back and compared bit by bit, since a last-digit difference
 * would change the run. The refusal tests feed bad text or bad JSON and look for a reason in the
 * returned or output QString. Range refusals are compared with ParameterError from the model, so
 * the lab and the runner have to word them alike.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstring>
#include <string>

#include "lab/lab_parameters.h"
#include "model/simulation.h"

namespace coordgame {
namespace {

std::string Text(const QString& text) { return text.toStdString(); }

// Compares the stored bytes, which is stricter than ==: 0.0 and -0.0 differ here, while a NaN
// equals an identical NaN.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Lists the fields by hand, so a field added to Parameters goes unchecked by the round trips until
// it gets a line here.
void ExpectSameBits(const Parameters& a, const Parameters& b) {
  EXPECT_EQ(a.side, b.side);
  EXPECT_TRUE(SameBits(a.temptation, b.temptation)) << a.temptation << " " << b.temptation;
  EXPECT_TRUE(SameBits(a.sucker, b.sucker)) << a.sucker << " " << b.sucker;
  EXPECT_TRUE(SameBits(a.noise, b.noise)) << a.noise << " " << b.noise;
  EXPECT_TRUE(SameBits(a.initialC, b.initialC)) << a.initialC << " " << b.initialC;
  EXPECT_EQ(a.seed, b.seed);
}

// Doubles whose shortest decimal form is long or unusual: a writer that
// rounds to a few digits, or a reader that is off by one unit in the last
// place, changes the run.
Parameters Awkward() {
  Parameters p;
  p.side = 37;
  p.temptation = 0.1 + 0.2;
  p.sucker = -1.0 / 3.0;
  p.noise = 5e-324 * 1e300;  // a small normal number with 17 significant digits
  p.initialC = 0.7000000000000001;
  // One below 2147483647, which the refusal cases expect to be rejected as a seed, so this sits
  // right at the upper edge.
  p.seed = 2147483646;
  return p;
}

// Takes p by value and returns the changed copy, so a case can be built inside an initializer
// list. The change is a plain function pointer, so only lambdas that capture nothing can be
// passed.
Parameters With(Parameters p, void (*set)(Parameters&)) {
  set(p);
  return p;
}

struct BadField {
  const char* name;
  Field field;
  const char* text;
  // The message: ParameterError of the specified run with this change, or,
  // for text that is no number, a piece of the lab's own message.
  Parameters rangeCase;
  // Null selects the comparison with ParameterError(rangeCase). Otherwise this piece of text has
  // to occur in the message and rangeCase is not looked at.
  const char* ownMessage;
};

TEST(LabFieldTest, RefusesWhatTheRunnerRefusesWithItsMessageAndLeavesTheParameters) {
  const BadField cases[] = {
      {"side too small", Field::Side, "3", With({}, [](Parameters& p) { p.side = 3; }), nullptr},
      {"side too large", Field::Side, "16385", With({}, [](Parameters& p) { p.side = 16385; }), nullptr},
      {"side negative", Field::Side, "-420", With({}, [](Parameters& p) { p.side = -420; }), nullptr},
      {"seed zero", Field::Seed, "0", With({}, [](Parameters& p) { p.seed = 0; }), nullptr},
      {"seed past the generator", Field::Seed, "2147483647",
       With({}, [](Parameters& p) { p.seed = 2147483647; }), nullptr},
      {"noise zero", Field::Noise, "0", With({}, [](Parameters& p) { p.noise = 0; }), nullptr},
      {"noise negative", Field::Noise, "-0.1", With({}, [](Parameters& p) { p.noise = -0.1; }), nullptr},
      {"share above one", Field::InitialC, "1.5", With({}, [](Parameters& p) { p.initialC = 1.5; }), nullptr},
      {"share below zero", Field::InitialC, "-0.01",
       With({}, [](Parameters& p) { p.initialC = -0.01; }), nullptr},
      {"side with a fraction", Field::Side, "420.5", {}, "whole number"},
      {"side in words", Field::Side, "four hundred", {}, "whole number"},
      {"seed with exponent", Field::Seed, "1e3", {}, "whole number"},
      {"empty", Field::Temptation, "", {}, "empty"},
      {"blank", Field::Noise, "   ", {}, "empty"},
      {"decimal comma", Field::Temptation, "0,5", {}, "needs a number"},
      {"not a number", Field::Sucker, "nan", {}, "needs a number"},
      {"infinite", Field::Temptation, "inf", {}, "needs a number"},
      {"overflowing", Field::Sucker, "-1e400", {}, "needs a number"},
      {"trailing junk", Field::Noise, "0.23x", {}, "needs a number"},
  };
  // Each case starts from a fresh Awkward, while its rangeCase starts from the defaults. The two
  // messages can match only if the text depends on the refused field and not on the other values.
  for (const BadField& bad : cases) {
    SCOPED_TRACE(bad.name);
    Parameters parameters = Awkward();
    const QString error = ReadField(bad.field, QString::fromUtf8(bad.text), parameters);
    if (bad.ownMessage == nullptr) {
      const std::string expected = ParameterError(bad.rangeCase);
      // Without this stop, a case that ParameterError accepts would give an empty expectation, and
      // a ReadField that also accepted it would pass unnoticed.
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(Text(error), expected);
    } else {
      EXPECT_NE(Text(error).find(bad.ownMessage), std::string::npos) << Text(error);
      // Blank input leaves nothing to quote, and a search for an empty string would succeed in any
      // message.
      if (!QString::fromUtf8(bad.text).trimmed().isEmpty()) {
        EXPECT_NE(Text(error).find(QString::fromUtf8(bad.text).trimmed().toStdString()), std::string::npos)
            << "the message quotes what was typed: " << Text(error);
      }
    }
    // A refused value must leave every field as it was, including the one being edited.
    ExpectSameBits(parameters, Awkward());
  }
}

// 99999999999 is above 2147483647, the largest 32-bit signed value. The message has to show the
// number typed, not one clamped to that limit, and the parameters must stay at their defaults.
TEST(LabFieldTest, NumbersBeyond32BitsAreRefusedNamingTheNumberTyped) {
  for (const Field field : {Field::Side, Field::Seed}) {
    Parameters parameters;
    const QString error = ReadField(field, QStringLiteral("99999999999"), parameters);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("99999999999"))) << Text(error);
    EXPECT_FALSE(error.contains(QStringLiteral("2147483647"))) << Text(error);
    EXPECT_EQ(parameters, Parameters{});
  }
}

TEST(LabFieldTest, EveryValueReadsBackFromItsOwnTextBitForBit) {
  const Parameters awkward = Awkward();
  Parameters read;
  // The fields go one at a time into the same struct, so each read must also keep what the earlier
  // ones stored. For example, side becomes 37 first or later, and has to be 37 still when the loop
  // ends.
  for (const Field field : AllFields) {
    EXPECT_EQ(Text(ReadField(field, FieldText(field, awkward), read)), "") << Text(FieldKey(field));
  }
  ExpectSameBits(read, awkward);
  // Typed forms a user may choose.
  Parameters typed;
  // Surrounding blanks, an exponent and a missing leading zero are accepted here. The exponent is
  // fine for noise, though "1e3" is refused for the whole-number seed.
  EXPECT_TRUE(ReadField(Field::Side, QStringLiteral(" 64 "), typed).isEmpty());
  EXPECT_TRUE(ReadField(Field::Noise, QStringLiteral("1e-3"), typed).isEmpty());
  EXPECT_TRUE(ReadField(Field::Sucker, QStringLiteral("-.25"), typed).isEmpty());
  EXPECT_EQ(typed.side, 64);
  EXPECT_TRUE(SameBits(typed.noise, 0.001));
  EXPECT_TRUE(SameBits(typed.sucker, -0.25));
}

TEST(LabFieldTest, ASideThatDoesNotFitInMemoryIsRefusedFromItsSizeAlone) {
  // The second argument is the available memory in bytes: 2^40 is ample for side 420, a negative
  // value means unknown, and 2^30 is the 1,024 MB that the last message must name.
  EXPECT_EQ(Text(MemoryError(420, std::int64_t{1} << 40)), "");
  EXPECT_EQ(Text(MemoryError(MaxSide, -1)), "") << "unknown memory refuses nothing";
  const QString error = MemoryError(MaxSide, std::int64_t{1} << 30);
  EXPECT_TRUE(error.contains(QString::number(MaxSide))) << Text(error);
  EXPECT_TRUE(error.contains(QStringLiteral("1,024 MB"))) << Text(error);
  // The estimate covers at least the engine's two bytes per cell.
  EXPECT_GE(MemoryNeeded(MaxSide), std::int64_t{2} * MaxSide * MaxSide);
}

TEST(LabParametersFileTest, ReadsBackWhatItWritesBitForBit) {
  const Parameters awkward = Awkward();
  QString error;
  // The reader returns an empty optional on failure and puts the reason in error, which is why
  // error is printed when the assertion fails.
  const auto read = ReadParametersJson(ParametersJson(awkward), error);
  ASSERT_TRUE(read.has_value()) << Text(error);
  ExpectSameBits(*read, awkward);

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("p.json"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(ParametersJson(Parameters{}));
  // Closing flushes the buffered bytes, so the read by path below sees the whole file.
  file.close();
  const auto fromFile = ReadParametersFile(path, error);
  ASSERT_TRUE(fromFile.has_value()) << Text(error);
  EXPECT_EQ(*fromFile, Parameters{});
}

// The specified run's file, edited.
QByteArray Edited(void (*edit)(QJsonObject&)) {
  // Starting from a complete, valid file means each edit introduces a single fault, and the
  // refusal can be pinned on that edit.
  QJsonObject object = QJsonDocument::fromJson(ParametersJson(Parameters{})).object();
  edit(object);
  return QJsonDocument(object).toJson();
}

TEST(LabParametersFileTest, RefusesBrokenAndForeignFilesSayingWhy) {
  struct Case {
    const char* name;
    QByteArray content;
    const char* reason;
  };
  // The picture bytes are given with an explicit length of 16 because they contain zero bytes, at
  // which a plain C string would end. A null reason marks the range case, whose text comes from
  // ParameterError.
  const Case cases[] = {
      {"empty", "", "not a JSON file"},
      {"cut short", ParametersJson(Parameters{}).left(40), "not a JSON file"},
      {"a picture", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "not a JSON file"},
      {"a list", "[420, 0.5]", "not an object"},
      {"another program's JSON", R"({"name": "x", "side": 420})", "not a coordgame-lab parameters file"},
      {"a later version", Edited([](QJsonObject& o) { o["version"] = 2; }), "version 2"},
      {"missing key", Edited([](QJsonObject& o) { o.remove("seed"); }), "\"seed\" is missing"},
      {"text for a number", Edited([](QJsonObject& o) { o["side"] = "420"; }),
       "\"side\" is not a number"},
      {"fraction for a side", Edited([](QJsonObject& o) { o["side"] = 420.5; }), "whole number"},
      {"out of range", Edited([](QJsonObject& o) { o["noise"] = 0; }), nullptr},
      {"misspelt extra key", Edited([](QJsonObject& o) { o["tempation"] = 0.9; }),
       "unknown key \"tempation\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString error;
    EXPECT_FALSE(ReadParametersJson(c.content, error).has_value()) << c.content.toStdString();
    const std::string expected =
        c.reason != nullptr ? c.reason : ParameterError(With({}, [](Parameters& p) { p.noise = 0; }));
    // Looks for the reason as a part of the message, so the reader may put other words around it.
    EXPECT_NE(Text(error).find(expected), std::string::npos) << Text(error);
  }

  QTemporaryDir dir;
  QString error;
  EXPECT_FALSE(ReadParametersFile(dir.filePath(QStringLiteral("none.json")), error));
  EXPECT_TRUE(error.contains(QStringLiteral("none.json"))) << Text(error);
  QFile huge(dir.filePath(QStringLiteral("huge.json")));
  ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
  // One mebibyte of spaces is not valid JSON either, so finding "too large" shows that the size is
  // what gets reported.
  huge.write(QByteArray(1 << 20, ' '));
  huge.close();
  EXPECT_FALSE(ReadParametersFile(huge.fileName(), error));
  EXPECT_TRUE(error.contains(QStringLiteral("too large"))) << Text(error);
}

TEST(LabCommandLineTest, NamesEveryParameterInAFormThatReadsBackExactly) {
  const Parameters awkward = Awkward();
  const QString line = BatchCommandLine(awkward, 1234);
  const QStringList words = line.split(u' ');
  // The program name plus seven options with one value each: 1 + 7 * 2 = 15. Splitting at spaces
  // relies on no value containing one.
  ASSERT_EQ(words.size(), 15) << Text(line);
  EXPECT_EQ(words[0], QStringLiteral("coordgame-batch"));
  const auto value = [&](const char* option) {
    const qsizetype at = words.indexOf(QStringLiteral("--%1").arg(QLatin1String(option)));
    // An ASSERT cannot be used in a lambda that returns a value, so a missing option is recorded
    // as a failure and an empty string comes back instead of an out-of-range index.
    EXPECT_GE(at, 0) << option;
    return at >= 0 ? words[at + 1] : QString();
  };
  EXPECT_EQ(value("side"), QStringLiteral("37"));
  EXPECT_TRUE(SameBits(value("temptation").toDouble(), awkward.temptation));
  EXPECT_TRUE(SameBits(value("sucker").toDouble(), awkward.sucker));
  EXPECT_TRUE(SameBits(value("noise").toDouble(), awkward.noise));
  EXPECT_TRUE(SameBits(value("initial-c").toDouble(), awkward.initialC));
  EXPECT_EQ(value("seed"), QStringLiteral("2147483646"));
  EXPECT_EQ(value("steps"), QStringLiteral("1234"));
}

// Only a final dot plus the wanted suffix counts, in either letter case. Dots in a directory name
// or in "T0.45" do not, a different suffix such as ".state" is kept and added to, and "lessonpng"
// lacks the dot, so it becomes "lessonpng.png".
TEST(LabSaveNameTest, GetsTheKindsSuffixUnlessItEndsInIt) {
  const struct {
    const char* path;
    const char* suffix;
    const char* saved;
  } cases[] = {
      {"/home/a/lesson", "png", "/home/a/lesson.png"},
      {"/a.b/lesson", "png", "/a.b/lesson.png"},
      {"/home/a/lesson-T0.45", "json", "/home/a/lesson-T0.45.json"},
      {"/home/a/x.state", "png", "/home/a/x.state.png"},
      {"/home/a/x.state", "state", "/home/a/x.state"},
      {"/home/a/Series.CSV", "csv", "/home/a/Series.CSV"},
      {"/home/a/lessonpng", "png", "/home/a/lessonpng.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithSuffix(QString::fromUtf8(c.path), QString::fromUtf8(c.suffix)), QString::fromUtf8(c.saved))
        << c.path << " as " << c.suffix;
  }
}

}  // namespace
}  // namespace coordgame
