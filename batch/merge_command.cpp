/*
 * Merges shard tables into one output, with every check made before the output is opened. The
 * options and file names are validated first, then TableMerge reads each input and checks the set
 * as a whole, and only then does it stream the result in pieces into an OutputFile. Any failure
 * leaves through Refuse, which prints one message and hands back the exit code.
 */
#include "batch/merge_command.h"

#include <QCommandLineParser>

#include "batch/batch_options.h"
#include "run/output_file.h"
#include "batch/table_merge.h"
#include "run/quote.h"

namespace coordgame {
namespace {

// Returns the code it was given, so a caller can report and leave in one statement. Only usage
// errors add the hint about --help, as the options cannot cure a bad table or a full disk.
int Refuse(std::FILE* err, const std::string& text, int code) {
  std::fprintf(err, "coordgame-batch merge: %s\n", text.c_str());
  if (code == ExitUsageError) {
    std::fputs("Try 'coordgame-batch merge --help' for the options.\n", err);
  }
  return code;
}

}  // namespace

int RunMergeCommand(const QStringList& arguments, std::FILE* err) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Merges the tables of a sweep's shards into one: runs tables (--csv) or summaries\n"
      "(--summary), not both at once. Rows are sorted by run, then step. Refuses files\n"
      "whose columns differ, a run present twice and runs missing from the sweep, and\n"
      "then writes nothing.\n"
      "\n"
      "Example:\n"
      "  coordgame-batch merge -o summary.csv summary-*.csv"));
  parser.addHelpOption();
  parser.addOptions({
      {{QStringLiteral("o"), QStringLiteral("output")},
       QStringLiteral("The merged table (- for standard output)."), QStringLiteral("OUT")},
      {QStringLiteral("runs"),
       QStringLiteral("The sweep's number of runs, for runs tables, which do not record it "
                      "(summaries do): finds missing runs after the last one present."),
       QStringLiteral("N")},
      {{QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("Show errors only.")},
  });
  parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The shards' tables."),
                               QStringLiteral("FILE..."));
  // parse() only reports failure, whereas process() would print and exit by itself, bypassing
  // Refuse and its exit code.
  if (!parser.parse(arguments)) return Refuse(err, parser.errorText().toStdString(), ExitUsageError);
  // Answered before the required arguments are checked, so --help works without -o or any file.
  if (parser.isSet(QStringLiteral("help"))) {
    std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
    return ExitOk;
  }
  const QString output = parser.value(QStringLiteral("output"));
  // Catches both a missing -o and one given an empty value.
  if (output.isEmpty()) return Refuse(err, "-o OUT names the merged table", ExitUsageError);
  std::optional<std::int64_t> runs;
  if (parser.isSet(QStringLiteral("runs"))) {
    bool ok = false;
    runs = parser.value(QStringLiteral("runs")).toLongLong(&ok);
    // "abc" fails through ok, while "0" and "-3" convert but fall below 1.
    if (!ok || *runs < 1) {
      return Refuse(err, "--runs needs a whole number of at least 1, not " +
                             QuoteInput(parser.value(QStringLiteral("runs")).toStdString()),
                    ExitUsageError);
    }
  }
  const QStringList names = parser.positionalArguments();
  if (names.isEmpty()) return Refuse(err, "name the shards' files to merge", ExitUsageError);

  // The output takes index 0 and the inputs follow, so index i stands for names[i - 1]: a pair (0,
  // 2) means the output is also the second input. Reading second without a test for 0 relies on
  // first being the smaller index.
  std::vector<std::string> all{output.toStdString()};
  for (const QString& name : names) all.push_back(name.toStdString());
  if (const auto same = FindSameFile(all)) {
    const QString& first = same->first == 0 ? output : names[static_cast<qsizetype>(same->first) - 1];
    const QString& second = names[static_cast<qsizetype>(same->second) - 1];
    return Refuse(err,
                  same->first == 0
                      ? "the output " + output.toStdString() + " is also the input " +
                            second.toStdString() + "; write the merged table to a new file"
                      : first.toStdString() + " and " + second.toStdString() +
                            " are one file; name each shard's file once",
                  ExitUsageError);
  }
  TableMerge merge(runs);
  for (const QString& name : names) {
    if (!merge.AddFile(name.toStdString())) {
      return Refuse(err, merge.ReadFailed() ? merge.Error() : merge.Error() + "; wrote nothing", ExitOutputError);
    }
  }
  // Needs all files added, since a missing run shows only in the whole set.
  if (!merge.Check()) return Refuse(err, merge.Error() + "; wrote nothing", ExitOutputError);
  OutputFile file;
  std::string writeError;
  if (!file.Open(output.toStdString(), writeError)) return Refuse(err, writeError, ExitOutputError);
  if (!merge.Write([&](std::string_view piece) { return file.Write(piece, writeError); })) {
    file.Discard();
    // An empty merge error means the sink stopped the writing, and then writeError holds the
    // reason.
    return Refuse(err, merge.Error().empty() ? writeError : merge.Error() + "; wrote nothing", ExitOutputError);
  }
  // The summary line waits for this, so success is never announced for a table that was not put in
  // place.
  if (!file.Commit(writeError)) return Refuse(err, writeError, ExitOutputError);
  if (!parser.isSet(QStringLiteral("quiet"))) {
    // Printed to err, which keeps the line out of the table when the output is "-".
    std::fprintf(err, "coordgame-batch merge: wrote %lld rows from %lld files to %s\n",
                 static_cast<long long>(merge.Rows()), static_cast<long long>(merge.Files()),
                 OutputDisplayName(output.toStdString()).c_str());
  }
  return ExitOk;
}

}  // namespace coordgame
