#include "run/growing_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "run/output_file.h"

namespace coordgame {
namespace {

// Writes all of `text` to `fd`, going on after partial writes and signals.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

GrowingFile::~GrowingFile() {
  if (owned_) ::close(fd_);
}

bool GrowingFile::Create(std::string_view path, std::string& error) {
  path_ = path;
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return true;
  }
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  owned_ = fd_ >= 0;
  return owned_ || Fail(error);
}

bool GrowingFile::Continue(std::string_view path, std::int64_t keep, std::string& error) {
  path_ = path;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  owned_ = fd_ >= 0;
  if (!owned_) return Fail(error);
  return ::ftruncate(fd_, keep) == 0 || Fail(error);
}

bool GrowingFile::Append(std::string_view text, std::string& error) {
  return WriteAll(fd_, text) || Fail(error);
}

bool GrowingFile::Fail(std::string& error) {
  error = CannotWrite(path_, SystemReason(errno));
  return false;
}

}  // namespace coordgame
