/*
 * Runs the `validate` subcommand: it parses the options, has a plan of simulations run, gets a
 * verdict on the results and prints both as a text table, with a chart on request. Options and the
 * chart's path are checked before the first simulation, so a mistyped value costs no computing
 * time. The plan, the runs and the verdict then pass unchanged to the table and the chart, which
 * therefore show the same numbers. The table and the help go to `out`; progress and errors go to
 * `err`, so `out` can be redirected on its own. The outcome comes back as an exit status.
 */
#include "batch/validate_command.h"

#include <QCommandLineParser>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <unistd.h>

#include "batch/batch_options.h"
#include "batch/plot_command.h"
#include "batch/run_console.h"
#include "charts/validate_chart.h"
#include "model/exact_ising.h"
#include "run/output_file.h"

namespace coordgame {

// Element 0 is the program, so the subcommand is looked for at index 1; the size test comes first
// because a bare call has no such element.
bool IsValidateCommand(const QStringList& arguments) {
  return arguments.size() > 1 && arguments[1] == QLatin1String("validate");
}

namespace {

// `fputs` takes the text as it is, so a percent sign in text already formatted is not read as a
// conversion again.
void Put(std::FILE* file, const std::string& text) { std::fputs(text.c_str(), file); }

// Judges nothing itself: each yes, NO and PASSED is read from `v`. `runs.binder` must hold one
// block per side, in the order of `plan.binderSides`, each with an entry per ratio.
void PrintTable(std::FILE* out, const ValidationPlan& plan, const ValidationRuns& runs,
                const ValidationVerdict& v) {
  const IsingCoupling ising = IsingOf(plan.temptation, plan.sucker);
  Put(out, Printf("Zero-field line T = %g, S = %g: Ising J = %g, h = %g; exact K_c = %.6f\n\n",
                  plan.temptation, plan.sucker, ising.j, ising.h, v.criticalNoise));
  Put(out, Printf("(a) |m| on side %d from all C, %lld measured steps each\n", plan.magnetisationSide,
                  static_cast<long long>(plan.magnetisationSteps)));
  Put(out, "        K   K/K_c    measured       error       exact       z  converged\n");
  for (const ValidationVerdict::Row& r : v.magnetisation) {
    Put(out, Printf("  %7.5f  %6.4f  %10.6f  %10.6f  %10.6f  %6.2f  %s\n", r.noise,
                    r.noise / v.criticalNoise, r.measured, r.error, r.exact, r.z,
                    r.converged ? "yes" : "no"));
  }
  Put(out, "\n(b) Binder cumulant U = 1 - <m^4> / (3 <m^2>^2)\n        K   K/K_c");
  for (std::size_t s = 0; s < plan.binderSides.size(); ++s) {
    // Each heading takes 2 + 8 + 2 + 7 characters, the widths of the two numbers printed per side
    // below, so the columns line up.
    Put(out, Printf("  %8s  %-7s", Printf("L = %d", plan.binderSides[s]).c_str(), "error"));
  }
  Put(out, "\n");
  const std::size_t count = plan.binderRatios.size();
  for (std::size_t k = 0; k < count; ++k) {
    // The row's K comes from the first side's block and labels the values of all sides, which
    // holds as long as every side was run at the same noises in the same order.
    Put(out, Printf("  %7.5f  %6.4f", runs.binder[k].noise, runs.binder[k].noise / v.criticalNoise));
    for (std::size_t s = 0; s < plan.binderSides.size(); ++s) {
      // Side by side in blocks of `count`: with 7 ratios, side index 2 and ratio index 3 give
      // entry 2 * 7 + 3 = 17.
      const Estimate& u = runs.binder[s * count + k].summary.binder;
      Put(out, Printf("  %8.5f  %7.5f", u.mean, u.error));
    }
    Put(out, "\n");
  }
  Put(out, "\nCrossings of U:\n");
  for (const ValidationVerdict::Crossing& c : v.crossings) {
    if (c.found) {
      // The shift is relative and signed: a crossing at 1.005 times K_c prints as +0.50 %.
      Put(out, Printf("  L = %d and %d: K = %.5f +- %.5f (%+.2f %% from K_c)\n", c.smaller, c.larger,
                      c.noise, c.error, 100.0 * (c.noise / v.criticalNoise - 1.0)));
    } else {
      Put(out, Printf("  L = %d and %d: no crossing within the noises measured\n", c.smaller, c.larger));
    }
  }
  // The largest deviation counts in either direction: z values of -3.1 and 2.4 give 3.10.
  double largest = 0.0;
  for (const ValidationVerdict::Row& r : v.magnetisation) largest = std::max(largest, std::abs(r.z));
  Put(out, Printf("\n|m| within %g standard errors of the exact value: %s (largest |z| %.2f)\n",
                  ValidationVerdict::MaxZ, v.magnetisationAgrees ? "yes" : "NO", largest));
  Put(out, Printf("K_c from the crossing of the two largest sides within %g %%: %s\n",
                  100.0 * ValidationVerdict::MaxCrossingShift, v.crossingAgrees ? "yes" : "NO"));
  Put(out, v.passed ? "PASSED\n" : "FAILED\n");
}

}  // namespace

// Returns a status on every path instead of ending the process, so the caller keeps control of the
// exit.
int RunValidateCommand(const QStringList& arguments, std::FILE* out, std::FILE* err) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Checks the simulation against exact results on the zero-field line T = 1 + S,\n"
      "where the game is the 2-D Ising model with J = (1 - S - T) / 4 at temperature K:\n"
      "  (a) |m| at eight noises below K_c, from an all-C start, against the exact\n"
      "      spontaneous order of Onsager and Yang;\n"
      "  (b) the Binder cumulant of three sides at seven noises within 3 % of K_c,\n"
      "      whose crossings estimate K_c.\n"
      "Passes (exit 0) when every |m| lies within 4 standard errors of the exact value\n"
      "and the crossing of the two largest sides within 1 % of the exact K_c; fails\n"
      "with exit 1 otherwise. The full check (sides 128, and 16, 32, 64) takes about\n"
      "four minutes of one core; --quick (sides 32, and 8, 16, 32) about fifteen seconds.\n"
      "\n"
      "Example:\n"
      "  coordgame-batch validate --quick -o validate.png"));
  const QCommandLineOption help = parser.addHelpOption();
  parser.addOptions({
      {QStringLiteral("quick"), QStringLiteral("The short check, on smaller sides.")},
      {{QStringLiteral("o"), QStringLiteral("output")},
       QStringLiteral("Also draw the chart: .png or .svg."), QStringLiteral("FILE")},
      {QStringLiteral("size"), QStringLiteral("The chart's size in pixels (default 1200x1200)."),
       QStringLiteral("WxH")},
      {QStringLiteral("threads"),
       QStringLiteral("Runs side by side (default: the processors, %1 here).")
           .arg(std::max(1U, std::thread::hardware_concurrency())),
       QStringLiteral("N")},
      {{QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("No progress lines.")},
  });
  // The parser skips the first element as the program's name. Joining the program and "validate"
  // into that one element keeps the subcommand from being counted as a positional argument, which
  // is refused below.
  QStringList own = arguments.mid(2);
  own.prepend(arguments.value(0) + QStringLiteral(" validate"));
  const auto usage = [&](const QString& text) {
    std::fprintf(err, "coordgame-batch validate: %s\nTry 'coordgame-batch validate --help' for the options.\n",
                 text.toLocal8Bit().constData());
    return ExitUsageError;
  };
  // `parse` reports a failure to the caller, where `process` would print and exit by itself. Help
  // is looked at only after a successful parse, so an unknown option beside --help is still a
  // usage error, while --help with --threads 0 prints the help.
  if (!parser.parse(own)) return usage(parser.errorText());
  if (parser.isSet(help)) {
    Put(out, parser.helpText().toStdString());
    return ExitOk;
  }
  if (!parser.positionalArguments().isEmpty()) {
    return usage(QStringLiteral("validate takes no arguments besides its options, not \"%1\"")
                     .arg(parser.positionalArguments().front()));
  }
  // `hardware_concurrency` may return 0 when the count is unknown; the maximum with 1 keeps at
  // least one thread.
  int threads = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  if (parser.isSet(QStringLiteral("threads"))) {
    bool ok = false;
    threads = parser.value(QStringLiteral("threads")).toInt(&ok);
    if (!ok || threads < 1 || threads > 1024) {
      return usage(QStringLiteral("--threads is a whole number from 1 to 1024, not \"%1\"")
                       .arg(parser.value(QStringLiteral("threads"))));
    }
  }
  // The default stands unless --size is given; a malformed size is refused even when no chart was
  // asked for.
  QSize size(1200, 1200);
  QString error;
  if (parser.isSet(QStringLiteral("size")) &&
      !ParseChartSize(parser.value(QStringLiteral("size")), size, error)) {
    return usage(error);
  }
  // A chart's path that cannot be written fails before any run; its file
  // (a temporary one beside it) is opened only once the runs are done, so
  // that an interruption, which validate does not catch, leaves nothing.
  const QString output = parser.value(QStringLiteral("output"));
  // Only a starting value: with an output path, `ImageFormatForPath` has to accept the path before
  // the format is used.
  ImageFormat format = ImageFormat::Png;
  if (!output.isEmpty()) {
    if (!ImageFormatForPath(output, format, error)) return usage(error);
    std::string reason;
    if (!CanWriteOutput(output.toStdString(), reason)) {
      std::fprintf(err, "coordgame-batch validate: %s\n", reason.c_str());
      return ExitOutputError;
    }
  }

  const bool quick = parser.isSet(QStringLiteral("quick"));
  const bool quiet = parser.isSet(QStringLiteral("quiet"));
  // On a terminal each report returns to the line's start and overwrites the last, and only the
  // final one (10 of 10, say) ends the line. Redirected, every report is a line of its own,
  // without carriage returns.
  const bool bar = isatty(fileno(err)) != 0;
  const ValidationPlan plan = StandardValidationPlan(quick);
  const auto begin = std::chrono::steady_clock::now();
  const auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  };
  const ValidationRuns runs = RunValidation(plan, threads, [&](int done, int total) {
    if (quiet) return;
    Put(err, Printf("%svalidate%s: %d of %d runs done, %s%s", bar ? "\r" : "", quick ? " --quick" : "",
                    done, total, FormatDuration(seconds()).c_str(), bar && done < total ? "" : "\n"));
    // A report without a line end could otherwise stay in the stream's buffer.
    std::fflush(err);
  });
  const ValidationVerdict verdict = JudgeValidation(plan, runs);
  PrintTable(out, plan, runs, verdict);
  // Pushes the results out before the chart is drawn, so that they precede any message about the
  // chart.
  std::fflush(out);

  if (!output.isEmpty()) {
    const QByteArray bytes = RenderValidationChart(plan, runs, verdict, size, format);
    // Set beforehand for the case of an empty rendering: `||` then skips the write, and this text
    // is what gets printed.
    std::string reason = "cannot draw the chart " + output.toStdString();
    if (bytes.isEmpty() || !WriteFileWhole(output.toStdString(), bytes.toStdString(), reason)) {
      std::fprintf(err, "coordgame-batch validate: %s\n", reason.c_str());
      return ExitOutputError;
    }
    if (!quiet) {
      Put(err, Printf("validate: wrote the chart to %s\n", output.toLocal8Bit().constData()));
    }
  }
  // Reached only when no chart was asked for or it was written; a chart that fails returns
  // earlier, even after a passed verdict.
  return verdict.passed ? ExitOk : ExitOutputError;
}

}  // namespace coordgame
