#include "batch/sweep_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using coordgame::SweepLock;

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string Host() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

// A second process on the same sweep's files refuses, naming the holder; a
// refusal holds nothing; once the holder dies without a word (SIGKILL) its
// lock is stale and taken over; a release removes the lock files.
TEST(SweepLockTest, SecondProcessRefusedUntilTheHolderDies) {
  QTemporaryDir dir;
  const std::string csv = dir.filePath("d.csv").toStdString();
  const std::string summary = dir.filePath("d-s.csv").toStdString();
  const std::string other = dir.filePath("other.csv").toStdString();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SweepLock lock;
    std::string error;
    const char answer = lock.Acquire({csv, summary}, error) ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    ::pause();
    ::_exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');

  SweepLock lock;
  std::string error;
  // The same files under other spellings, and one of them beside a free file.
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
  EXPECT_FALSE(lock.Acquire({dir.path().toStdString() + "/sub/..//./d.csv"}, error));
  EXPECT_NE(error.find("is in use by another coordgame-batch: \"pid " + std::to_string(child) + " on host " +
                       Host() + " since "),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_FALSE(lock.Acquire({other, summary}, error));
  EXPECT_NE(error.find(summary + " is in use"), std::string::npos) << error;
  EXPECT_TRUE(lock.LockFiles().empty());
  EXPECT_FALSE(Exists(other + ".lock")) << "a refusal leaves nothing behind";

  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  ASSERT_TRUE(Exists(summary + ".lock")) << "the crash left its lock file";
  ASSERT_TRUE(lock.Acquire({csv, summary}, error)) << error;
  EXPECT_EQ(lock.LockFiles(), (std::vector<std::string>{csv + ".lock", summary + ".lock"}));
  EXPECT_EQ(Read(summary + ".lock").rfind("pid " + std::to_string(::getpid()) + " on host ", 0), 0u);
  lock.Release();
  EXPECT_FALSE(Exists(csv + ".lock"));
  EXPECT_FALSE(Exists(summary + ".lock"));
  SweepLock again;
  EXPECT_TRUE(again.Acquire({csv, summary}, error)) << error;
}

struct KindCase {
  const char* name;
  std::string file;  // in the test's folder unless absolute
  bool locked;
};

// What takes a lock: regular files and new names do; standard output,
// devices and FIFOs are shared by nature and do not; a name given twice
// takes one lock.
TEST(SweepLockTest, RegularAndNewFilesTakeALockOthersDoNot) {
  QTemporaryDir dir;
  ASSERT_EQ(::mkfifo(dir.filePath("fifo").toLocal8Bit().constData(), 0600), 0);
  QFile regular(dir.filePath("regular.csv"));
  ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
  regular.close();
  for (const KindCase& c : {KindCase{"Regular", "regular.csv", true}, KindCase{"New", "new.csv", true},
                            KindCase{"StandardOutput", "-", false}, KindCase{"Device", "/dev/null", false},
                            KindCase{"Fifo", "fifo", false}}) {
    SCOPED_TRACE(c.name);
    const std::string file = c.file == "-" || c.file[0] == '/' ? c.file : dir.filePath(QString::fromStdString(c.file)).toStdString();
    SweepLock lock;
    std::string error;
    ASSERT_TRUE(lock.Acquire({file, file}, error)) << error;
    EXPECT_EQ(lock.LockFiles().size(), c.locked ? 1u : 0u);
    EXPECT_EQ(Exists(file + ".lock"), c.locked);
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot),
            (QStringList{"fifo", "regular.csv"}))
      << "no lock file left behind";
}

// A lock file that cannot be made is one line with the system's reason.
TEST(SweepLockTest, LockFileThatCannotBeMadeIsRefused) {
  QTemporaryDir dir;
  SweepLock lock;
  std::string error;
  EXPECT_FALSE(lock.Acquire({dir.filePath("missing/d.csv").toStdString()}, error));
  EXPECT_NE(error.find("cannot make the lock file "), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
