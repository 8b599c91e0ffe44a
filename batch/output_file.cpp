#include "batch/output_file.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace coordgame {

namespace {

constexpr int StandardOutput = 1;
constexpr int MaxLinkHops = 40;  // as the kernel's own limit on nested links

QByteArray Encoded(const QString& path) { return QFile::encodeName(path); }

QByteArray Folder(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0) return ".";
  return slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray BaseName(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

QByteArray Joined(const QByteArray& folder, const QByteArray& name) {
  return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The target of the symbolic link `link`, relative ones taken from its folder;
// empty when `link` is not a link.
QByteArray LinkTarget(const QByteArray& link) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
  if (length <= 0 || length == static_cast<ssize_t>(sizeof buffer)) return {};
  const QByteArray target(buffer, length);
  return target.startsWith('/') ? target : Joined(Folder(link), target);
}

// Whether the name reaches /proc, directly or through links: /dev/stdout,
// /dev/fd/N and /proc/self/fd/N stand for descriptors the process already has,
// which must be written through, never replaced.
bool NamesADescriptor(QByteArray path) {
  for (int hop = 0; hop < MaxLinkHops && !path.isEmpty(); ++hop) {
    if (path.startsWith("/proc/")) return true;
    path = LinkTarget(path);
  }
  return false;
}

// Whether `path` is written directly (see the header).
bool IsDirect(const QByteArray& path) {
  struct stat status {};
  if (::stat(path.constData(), &status) == 0 && !S_ISREG(status.st_mode)) return true;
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

// Waits until `fd` takes more data: standard output may have been left
// non-blocking by whoever set it up.
bool WaitWritable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  while (::poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

QString OutputDisplayName(const QString& path) {
  return path == QLatin1String("-") ? QStringLiteral("standard output") : path;
}

QString CannotWrite(const QString& path, const QString& reason) {
  return QStringLiteral("cannot write %1: %2").arg(OutputDisplayName(path), reason);
}

QString SystemReason(int errorNumber) { return QString::fromLocal8Bit(std::strerror(errorNumber)); }

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const QString& path, QString& error) {
  Discard();
  path_ = path;
  size_ = 0;
  if (path == QLatin1String("-")) {
    if (::fcntl(StandardOutput, F_GETFL) < 0) return Fail(SystemReason(errno), error);
    fd_ = StandardOutput;
    direct_ = true;
    ownsFd_ = false;
    return true;
  }
  const QByteArray name = Encoded(path);
  if (name.isEmpty()) return Fail(SystemReason(ENOENT), error);
  direct_ = IsDirect(name);
  ownsFd_ = true;
  if (direct_) {
    // Appending keeps what a shell's ">>" put before, and writes a device or
    // FIFO as any other writer would.
    fd_ = ::open(name.constData(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return Fail(SystemReason(errno), error);
    return true;
  }

  // A link is followed, so that the link stays and its target gets the file.
  target_ = name;
  if (char* resolved = ::realpath(name.constData(), nullptr)) {
    target_ = resolved;
    std::free(resolved);
  }
  QByteArray pattern = Joined(Folder(target_), "." + BaseName(target_) + ".XXXXXX");
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) return Fail(SystemReason(errno), error);
  temporary_ = pattern;
  // The new file gets the old one's permissions, or a new file's.
  struct stat old {};
  const mode_t mode = ::stat(target_.constData(), &old) == 0 ? old.st_mode & 07777 : NewFileMode();
  if (::fchmod(fd_, mode) != 0) {
    const int reason = errno;
    Discard();
    return Fail(SystemReason(reason), error);
  }
  return true;
}

bool OutputFile::Write(QByteArrayView bytes, QString& error) {
  const char* data = bytes.data();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, static_cast<std::size_t>(left));
    if (written < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(fd_)) continue;
      readerGone_ = errno == EPIPE;
      return Fail(SystemReason(errno), error);
    }
    if (written == 0) return Fail(SystemReason(EIO), error);
    data += written;
    left -= written;
    size_ += written;
  }
  return true;
}

bool OutputFile::Commit(QString& error, std::int64_t keep) {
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
  if (reason == 0 && ::rename(temporary_.constData(), target_.constData()) != 0) reason = errno;
  if (reason != 0) {
    Discard();
    return Fail(SystemReason(reason), error);
  }
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  Close();
  if (!temporary_.isEmpty()) {
    ::unlink(temporary_.constData());
    temporary_.clear();
  }
}

void OutputFile::Close() {
  if (fd_ >= 0 && ownsFd_) ::close(fd_);
  fd_ = -1;
}

bool OutputFile::Fail(const QString& reason, QString& error) {
  error = CannotWrite(path_, reason);
  return false;
}

bool WriteFileWhole(const QString& path, const QByteArray& bytes, QString& error) {
  OutputFile file;
  return file.Open(path, error) && file.Write(bytes, error) && file.Commit(error);
}

bool CanWriteOutput(const QString& path, QString& error) {
  const QByteArray name = Encoded(path);
  if (path != QLatin1String("-") && !name.isEmpty() && IsDirect(name)) {
    struct stat status {};
    if (::stat(name.constData(), &status) == 0 && S_ISDIR(status.st_mode)) {
      error = CannotWrite(path, SystemReason(EISDIR));
      return false;
    }
    if (::access(name.constData(), W_OK) != 0) {
      error = CannotWrite(path, SystemReason(errno));
      return false;
    }
    return true;
  }
  OutputFile probe;
  return probe.Open(path, error);  // the destructor removes the temporary
}

std::optional<std::pair<qsizetype, qsizetype>> FindSameFile(const QStringList& names) {
  QHash<QByteArray, qsizetype> seen;
  QHash<QByteArray, QByteArray> folders;  // as spelled -> resolved
  const auto resolvedFolder = [&folders](const QByteArray& folder) {
    auto it = folders.find(folder);
    if (it == folders.end()) {
      QByteArray resolved = QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(
          QFile::decodeName(folder))));
      if (char* real = ::realpath(folder.constData(), nullptr)) {
        resolved = real;
        std::free(real);
      }
      it = folders.insert(folder, resolved);
    }
    return *it;
  };

  for (qsizetype i = 0; i < names.size(); ++i) {
    QByteArray key;
    struct stat status {};
    const bool standardOutput = names[i] == QLatin1String("-");
    QByteArray name = Encoded(names[i]);
    const bool exists = standardOutput ? ::fstat(StandardOutput, &status) == 0
                                       : ::stat(name.constData(), &status) == 0;
    if (exists) {
      if (IsNullDevice(status)) continue;
      key = "inode " + QByteArray::number(static_cast<qulonglong>(status.st_dev)) + ':' +
            QByteArray::number(static_cast<qulonglong>(status.st_ino));
    } else if (standardOutput) {
      key = "-";
    } else {
      // A name still to be made: where it will be, through any dangling link.
      for (int hop = 0; hop < MaxLinkHops; ++hop) {
        const QByteArray target = LinkTarget(name);
        if (target.isEmpty()) break;
        name = target;
      }
      key = "path " + Joined(resolvedFolder(Folder(name)), BaseName(name));
    }
    if (const auto it = seen.constFind(key); it != seen.cend()) {
      return std::pair{it.value(), i};
    }
    seen.insert(key, i);
  }
  return std::nullopt;
}

}  // namespace coordgame
