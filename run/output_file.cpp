#include "run/output_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>

namespace coordgame {

namespace {

constexpr int StandardOutput = 1;
constexpr int MaxLinkHops = 40;  // as the kernel's own limit on nested links

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Joined(const std::string& folder, const std::string& name) {
  std::string joined = folder;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

// The target of the symbolic link `link`, relative ones taken from its folder;
// empty when `link` is not a link.
std::string LinkTarget(const std::string& link) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0 || length == static_cast<ssize_t>(sizeof buffer)) return {};
  const std::string target(buffer, static_cast<std::size_t>(length));
  return target.front() == '/' ? target : Joined(Folder(link), target);
}

// Whether the name reaches /proc, directly or through links: /dev/stdout,
// /dev/fd/N and /proc/self/fd/N stand for descriptors the process already has,
// which must be written through, never replaced.
bool NamesADescriptor(std::string path) {
  for (int hop = 0; hop < MaxLinkHops && !path.empty(); ++hop) {
    if (path.starts_with("/proc/")) return true;
    path = LinkTarget(path);
  }
  return false;
}

// The absolute, lexically clean form of a folder that may not exist yet.
std::string CleanAbsolute(const std::string& folder) {
  std::error_code failed;
  std::string clean = std::filesystem::absolute(folder, failed).lexically_normal().string();
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

// Whether `path` is written directly (see the header).
bool IsDirect(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return true;
  return NamesADescriptor(path);
}

bool IsNullDevice(const struct stat& status) {
  return S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

mode_t NewFileMode() {
  static const mode_t mask = [] {
    const mode_t current = ::umask(0);
    ::umask(current);
    return current;
  }();
  return 0666 & ~mask;
}

// The stop flag of StopWaitingWhen. Process-wide, as the signal handler
// that sets it is; only read here.
const volatile std::sig_atomic_t* StopFlag = nullptr;

// How long a write waits for its reader once a stop is asked.
constexpr int StopGraceMilliseconds = 2000;

// Waits until `fd` takes more data, at most `milliseconds` (-1: no limit):
// standard output may have been left non-blocking by whoever set it up. A
// wait interrupted by a stop, or that timed out, fails with errno EINTR.
bool WaitWritable(int fd, int milliseconds) {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    if (StopAsked() && (milliseconds < 0 || milliseconds > StopGraceMilliseconds)) {
      milliseconds = StopGraceMilliseconds;
    }
    const int ready = ::poll(&entry, 1, milliseconds);
    if (ready > 0) return true;
    if (ready == 0) {
      errno = EINTR;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::string OutputDisplayName(std::string_view path) {
  return path == "-" ? std::string("standard output") : std::string(path);
}

std::string CannotWrite(std::string_view path, std::string_view reason) {
  return "cannot write " + OutputDisplayName(path) + ": " + std::string(reason);
}

std::string SystemReason(int errorNumber) { return std::strerror(errorNumber); }

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(std::string_view path, std::string& error) {
  Discard();
  path_ = path;
  size_ = 0;
  if (path == "-") {
    if (::fcntl(StandardOutput, F_GETFL) < 0) return Fail(SystemReason(errno), error);
    fd_ = StandardOutput;
    direct_ = true;
    ownsFd_ = false;
    return true;
  }
  const std::string name(path);
  if (name.empty()) return Fail(SystemReason(ENOENT), error);
  direct_ = IsDirect(name);
  ownsFd_ = true;
  if (direct_) {
    // Appending keeps what a shell's ">>" put before, and writes a device or
    // FIFO as any other writer would.
    fd_ = ::open(name.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return Fail(SystemReason(errno), error);
    return true;
  }

  // A link is followed, so that the link stays and its target gets the file.
  target_ = name;
  if (char* resolved = ::realpath(name.c_str(), nullptr)) {
    target_ = resolved;
    std::free(resolved);
  }
  std::string hidden = ".";  // appended piece by piece: GCC 12 warns wrongly about "." + name
  hidden += BaseName(target_);
  hidden += ".XXXXXX";
  std::string pattern = Joined(Folder(target_), hidden);
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) return Fail(SystemReason(errno), error);
  temporary_ = pattern;
  // The new file gets the old one's permissions, or a new file's.
  struct stat old {};
  const mode_t mode = ::stat(target_.c_str(), &old) == 0 ? old.st_mode & 07777 : NewFileMode();
  if (::fchmod(fd_, mode) != 0) {
    const int reason = errno;
    Discard();
    return Fail(SystemReason(reason), error);
  }
  return true;
}

void StopWaitingWhen(const volatile std::sig_atomic_t* flag) { StopFlag = flag; }

bool StopAsked() { return StopFlag != nullptr && *StopFlag != 0; }

std::string StoppedWaitingReason() { return "stopped while waiting for its reader"; }

bool WriteFully(int fd, const char* data, std::size_t size, std::int64_t& written) {
  while (size > 0) {
    std::size_t piece = size;
    if (StopAsked()) {
      // Once a stop is asked, no write may wait on a reader that may never
      // read: a moment for one that reads slowly, then a pipe's atomic size
      // at a time, which a pipe that polls writable takes without waiting.
      if (!WaitWritable(fd, StopGraceMilliseconds)) return false;
      piece = std::min<std::size_t>(size, PIPE_BUF);
    }
    const ssize_t done = ::write(fd, data, piece);
    if (done < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(fd, -1)) continue;
      return false;
    }
    if (done == 0) {
      errno = EIO;
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
    written += done;
  }
  return true;
}

bool OutputFile::Write(std::string_view bytes, std::string& error) {
  if (WriteFully(fd_, bytes.data(), bytes.size(), size_)) return true;
  readerGone_ = errno == EPIPE;
  return Fail(errno == EINTR ? StoppedWaitingReason() : SystemReason(errno), error);
}

bool OutputFile::Commit(std::string& error, std::int64_t keep) {
  if (fd_ < 0) return Fail(SystemReason(EBADF), error);
  if (direct_) {
    const int fd = fd_;
    const bool owned = ownsFd_;
    fd_ = -1;
    if (owned && ::close(fd) != 0 && errno != EINTR) return Fail(SystemReason(errno), error);
    return true;
  }
  if (keep >= 0 && keep < size_) {
    if (::ftruncate(fd_, keep) != 0) {
      const int reason = errno;
      Discard();
      return Fail(SystemReason(reason), error);
    }
    size_ = keep;
  }
  // fsync is where a file system with delayed allocation reports a full disk;
  // close is where a network file system may. EINVAL: the file system keeps
  // nothing to flush.
  int reason = 0;
  if (::fsync(fd_) != 0 && errno != EINVAL) reason = errno;
  if (::close(fd_) != 0 && errno != EINTR && reason == 0) reason = errno;
  fd_ = -1;
  if (reason == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) reason = errno;
  if (reason != 0) {
    Discard();
    return Fail(SystemReason(reason), error);
  }
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  Close();
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

void OutputFile::Close() {
  if (fd_ >= 0 && ownsFd_) ::close(fd_);
  fd_ = -1;
}

bool OutputFile::Fail(std::string_view reason, std::string& error) {
  error = CannotWrite(path_, reason);
  return false;
}

bool WriteFileWhole(std::string_view path, std::string_view bytes, std::string& error) {
  OutputFile file;
  return file.Open(path, error) && file.Write(bytes, error) && file.Commit(error);
}

bool CanWriteOutput(std::string_view path, std::string& error) {
  const std::string name(path);
  if (path != "-" && !name.empty() && IsDirect(name)) {
    struct stat status {};
    if (::stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      error = CannotWrite(path, SystemReason(EISDIR));
      return false;
    }
    if (::access(name.c_str(), W_OK) != 0) {
      error = CannotWrite(path, SystemReason(errno));
      return false;
    }
    return true;
  }
  OutputFile probe;
  return probe.Open(path, error);  // the destructor removes the temporary
}

std::optional<std::pair<std::size_t, std::size_t>> FindSameFile(
    const std::vector<std::string>& names) {
  std::unordered_map<std::string, std::size_t> seen;
  std::unordered_map<std::string, std::string> folders;  // as spelled -> resolved
  const auto resolvedFolder = [&folders](const std::string& folder) {
    auto it = folders.find(folder);
    if (it == folders.end()) {
      std::string resolved = CleanAbsolute(folder);
      if (char* real = ::realpath(folder.c_str(), nullptr)) {
        resolved = real;
        std::free(real);
      }
      it = folders.emplace(folder, resolved).first;
    }
    return it->second;
  };

  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string key;
    struct stat status {};
    const bool standardOutput = names[i] == "-";
    std::string name = names[i];
    const bool exists = standardOutput ? ::fstat(StandardOutput, &status) == 0
                                       : ::stat(name.c_str(), &status) == 0;
    if (exists) {
      if (IsNullDevice(status)) continue;
      key = "inode " + std::to_string(static_cast<unsigned long long>(status.st_dev)) + ':' +
            std::to_string(static_cast<unsigned long long>(status.st_ino));
    } else if (standardOutput) {
      key.push_back('-');  // not key = "-": GCC 12 warns wrongly (-Wrestrict)
    } else {
      // A name still to be made: where it will be, through any dangling link.
      for (int hop = 0; hop < MaxLinkHops; ++hop) {
        const std::string target = LinkTarget(name);
        if (target.empty()) break;
        name = target;
      }
      key = "path " + Joined(resolvedFolder(Folder(name)), BaseName(name));
    }
    if (const auto it = seen.find(key); it != seen.end()) return std::pair{it->second, i};
    seen.emplace(key, i);
  }
  return std::nullopt;
}

}  // namespace coordgame
