/*
 * Loads a file chunk by chunk while tracking where its unfinished last line starts, so input
 * without line ends stops the read early.
 */
#include "run/table_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace coordgame {

bool ReadTableText(const std::string& path, std::string& text, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // A failed open leaves the caller's text untouched; a later failure leaves the bytes read so far
  // in it.
  text.clear();
  std::size_t lineStart = 0;
  std::size_t lines = 1;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t size = ::read(fd, chunk, sizeof chunk);
    if (size < 0 && errno == EINTR) continue;
    if (size < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (size == 0) break;
    const std::size_t from = text.size();
    text.append(chunk, static_cast<std::size_t>(size));
    // Scans only the new bytes; lineStart carries over, so a line split between chunks keeps its
    // full length.
    for (std::size_t at = from; at < text.size(); ++at) {
      if (text[at] == '\n') {
        lineStart = at + 1;
        ++lines;
      }
    }
    // For /dev/zero lineStart stays 0, so a first full chunk of 65536 bytes already exceeds 4096.
    if (text.size() - lineStart > MaxTableLineBytes) {
      error = path + " line " + std::to_string(lines) + " is longer than any table's row (more than " +
              std::to_string(MaxTableLineBytes) + " bytes): it is not one of this program's tables";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace coordgame
