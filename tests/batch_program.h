#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

// A tmpfs of `size` bytes (16 KiB unless given) mounted in `folder` and
// filled to leave `free` bytes: a disk that is full, or about to be. Needs
// root (as CI runs) and a sandbox that lets it mount; SkipReason() says why
// not. Unmounted when destroyed.
class SmallFileSystem {
 public:
  SmallFileSystem(const QString& folder, qint64 free, qint64 size = 16 * 1024)
      : folder_(QFile::encodeName(folder)) {
    if (::geteuid() != 0) {
      skip_ = "not root: mounting a small tmpfs needs root";
      return;
    }
    if (!QDir().mkpath(folder) ||
        ::mount("tmpfs", folder_.constData(), "tmpfs", 0,
                ("size=" + std::to_string(size)).c_str()) != 0) {
      skip_ = std::string("mounting a small tmpfs is not permitted here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    QFile filler(folder + "/filler");
    if (!filler.open(QIODevice::WriteOnly)) return;
    filler.write(QByteArray(size - free, 'x'));
    filler.close();
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(folder_.constData(), MNT_DETACH);
  }
  const std::string& SkipReason() const { return skip_; }

 private:
  QByteArray folder_;
  bool mounted_ = false;
  std::string skip_;
};
