/*
 * Keeps one descriptor, set by Create or Continue, and hands each Append unbuffered to WriteFully.
 */
#include "run/growing_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "run/output_file.h"

namespace coordgame {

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
  // With O_APPEND writes land at the end left by the cut: keep 100 of 130 bytes and the next
  // starts at 100, not 0.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  owned_ = fd_ >= 0;
  if (!owned_) return Fail(error);
  return ::ftruncate(fd_, keep) == 0 || Fail(error);
}

bool GrowingFile::Append(std::string_view text, std::string& error) {
  std::int64_t written = 0;
  if (WriteFully(fd_, text.data(), text.size(), written)) return true;
  // WriteFully retries interrupted writes itself, so EINTR here means the grace period after a
  // stop ran out.
  if (errno != EINTR) return Fail(error);
  error = CannotWrite(path_, StoppedWaitingReason());
  return false;
}

// Call right after the failure, before errno changes.
bool GrowingFile::Fail(std::string& error) {
  error = CannotWrite(path_, SystemReason(errno));
  return false;
}

}  // namespace coordgame
