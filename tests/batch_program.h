#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The built coordgame-batch (COORDGAME_BATCH_PROGRAM) as a subprocess, for
// the tests of its exit codes, messages and files.

struct ProgramResult {
  int exitCode = -1;
  QString standardError;
  QByteArray standardOutput;
};

// Runs the built coordgame-batch in `directory` and waits for it.
inline ProgramResult RunProgram(const QStringList& arguments, const QString& directory) {
  QProcess process;
  process.setWorkingDirectory(directory);
  process.start(QStringLiteral(COORDGAME_BATCH_PROGRAM), arguments);
  EXPECT_TRUE(process.waitForFinished(120000)) << "coordgame-batch did not finish";
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError()),
          process.readAllStandardOutput()};
}
