#include "batch/sweep_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "run/quote.h"

namespace coordgame {

namespace {

// Where the lock of `file` lives: beside what the name resolves to, so that
// "d.csv", "./d.csv" and a link to it share one lock. Empty when the file
// takes no lock.
std::string LockPathOf(const std::string& file) {
  if (file.empty() || file == "-") return {};
  struct stat status {};
  if (::stat(file.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) return {};
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(file.c_str(), nullptr), &std::free);
    if (real != nullptr) return std::string(real.get()) + ".lock";
  }
  // A new file: beside it in its resolved folder.
  const std::size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
  return (real != nullptr ? std::string(real.get()) : folder) + "/" + name + ".lock";
}

std::string HolderLine() {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "?");
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char since[32] = {};
  std::strftime(since, sizeof since, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return "pid " + std::to_string(::getpid()) + " on host " + host + " since " + since;
}

// Who holds the lock of `fd`, as its lock file says.
std::string HolderOf(int fd) {
  char text[256] = {};
  const ssize_t size = ::pread(fd, text, sizeof text - 1, 0);
  std::string line(text, size > 0 ? static_cast<std::size_t>(size) : 0);
  if (const std::size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
  return line.empty() ? "a process that has not said who it is yet" : QuoteInput(line);
}

bool LockWhole(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

}  // namespace

SweepLock::~SweepLock() { Release(); }

bool SweepLock::Acquire(const std::vector<std::string>& files, std::string& error) {
  Release();
  for (const std::string& file : files) {
    const std::string path = LockPathOf(file);
    if (path.empty()) continue;
    bool same = false;
    for (const Held& held : held_) same = same || held.path == path;
    if (same) continue;
    // A lock file removed by its holder between our open and our lock is not
    // the lock any more: lock the one that the name holds now.
    for (int attempt = 0;; ++attempt) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) {
        error = "cannot make the lock file " + path + ": " + std::strerror(errno);
        Release();
        return false;
      }
      if (!LockWhole(fd)) {
        const int reason = errno;
        error = reason == EAGAIN || reason == EACCES
                    ? file + " is in use by another coordgame-batch: " + HolderOf(fd) + " holds " + path +
                          "; wait for it to end or stop it, then start again"
                    : "cannot lock " + path + ": " + std::strerror(reason);
        ::close(fd);
        Release();
        return false;
      }
      struct stat opened {}, named {};
      if (::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
          opened.st_ino == named.st_ino) {
        held_.push_back({path, fd});
        break;
      }
      ::close(fd);
      if (attempt == 10) {
        error = "cannot lock " + path + ": it is replaced as fast as it is locked";
        Release();
        return false;
      }
    }
    const std::string line = HolderLine() + "\n";
    const int fd = held_.back().fd;
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
      error = "cannot write the lock file " + path + ": " + std::strerror(errno);
      Release();
      return false;
    }
  }
  return true;
}

void SweepLock::Release() {
  // Removed while still locked, so that no one takes a lock on a file that is
  // about to go.
  for (const Held& held : held_) {
    ::unlink(held.path.c_str());
    ::close(held.fd);
  }
  held_.clear();
}

std::vector<std::string> SweepLock::LockFiles() const {
  std::vector<std::string> paths;
  for (const Held& held : held_) paths.push_back(held.path);
  return paths;
}

}  // namespace coordgame
