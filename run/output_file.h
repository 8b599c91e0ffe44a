#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Every file the program writes goes through here (the runner's, the lab's,
// any front end's), so that a name holds either
// what it held before or a whole new file, and every failure is reported with
// the file's name and the system's reason.
//
// How a name is written depends on what it names:
// - "-": standard output, written directly.
// - A name that exists and is not a regular file (a terminal, a device such as
//   /dev/null, a FIFO), or that stands for an open descriptor (/dev/stdout,
//   /dev/fd/N, /proc/.../fd/N): written directly, never replaced.
// - Any other name (a regular file, a new name, a symbolic link to a regular
//   file): written to a temporary file beside it (beside the link's target for a
//   link) that replaces it only once complete and on disk.
//
// Every write is checked in full; the data is flushed to the disk before the
// rename (fsync), because a file system may report a full disk or an I/O error
// only then (delayed allocation, network file systems), and a rename must never
// publish a file whose data could still be lost.

namespace coordgame {

// The line for a failure to write `path`: "cannot write FILE: reason", with
// "standard output" for "-".
std::string CannotWrite(std::string_view path, std::string_view reason);
// The system's text for an errno value, such as "No space left on device".
std::string SystemReason(int errorNumber);
// How messages name `path`: "standard output" for "-", else the name.
std::string OutputDisplayName(std::string_view path);

class OutputFile {
 public:
  OutputFile() = default;
  // Discards what was not committed: the temporary file is removed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens `path` for writing as described above. On failure `error` holds
  // the message and nothing is left behind.
  bool Open(std::string_view path, std::string& error);

  // Writes all of `bytes` at once, unbuffered; on failure `error` holds the
  // message and Size() counts what did reach the file.
  bool Write(std::string_view bytes, std::string& error);

  // Bytes written so far.
  std::int64_t Size() const { return size_; }
  // Whether the output is written directly (nothing to commit or discard).
  bool Direct() const { return direct_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Whether the last write failed because the reading end of a pipe or FIFO
  // was closed (EPIPE): the reader has stopped reading, as `| head` does.
  bool ReaderGone() const { return readerGone_; }

  // Completes the output. A file through a temporary is first cut to its
  // first `keep` bytes (all when negative), flushed to the disk and renamed
  // into place; a direct output is closed (standard output is only checked).
  bool Commit(std::string& error, std::int64_t keep = -1);

  // Removes the temporary file, leaving the name as it was; closes a direct
  // output.
  void Discard();

 private:
  bool Fail(std::string_view reason, std::string& error);
  void Close();

  std::string path_;       // as given
  std::string target_;     // the name the temporary replaces
  std::string temporary_;  // empty for a direct output
  int fd_ = -1;
  bool direct_ = false;
  bool ownsFd_ = false;  // false for standard output
  std::int64_t size_ = 0;
  bool readerGone_ = false;
};

// A write to a pipe or FIFO whose reader does not read waits until it does.
// Once `*flag` is non-zero, such a wait is cut short: the signal whose
// handler set the flag interrupts it, and from then on each PIPE_BUF piece
// waits at most 2 s for the reader; a reader that takes none in that time
// fails the write with StoppedWaitingReason(), so that a stop signal is never
// ignored by a program blocked on its output. coordgame-batch passes its StopSignal; null
// (the default) waits as long as it takes. Used by OutputFile and GrowingFile.
void StopWaitingWhen(const volatile std::sig_atomic_t* flag);
// Whether a stop was asked for through the flag above.
bool StopAsked();
// Writes the bytes at `data` to `fd` in full, going on after partial writes
// and interruptions; once StopAsked(), a piece the reader does not take
// within the grace above fails it. False with errno set (EINTR once stopped).
bool WriteFully(int fd, const char* data, std::size_t size, std::int64_t& written);
// "stopped while waiting for its reader".
std::string StoppedWaitingReason();

// Writes `bytes` as the whole content of `path`, the way OutputFile does.
bool WriteFileWhole(std::string_view path, std::string_view bytes, std::string& error);

// Whether a later Open of `path` can succeed: its folder takes a new file, or
// the direct output is writable. Writes nothing and leaves nothing behind;
// opens nothing that a reader could see (a FIFO is only checked for access).
bool CanWriteOutput(std::string_view path, std::string& error);

// The positions of two names in `names` that are the same file through
// different spellings ("run.csv", "./run.csv", "data/../run.csv", a symbolic
// or hard link to it, "-" and /dev/stdout), the first two such in list order;
// nullopt when all are distinct. A name given twice alike counts too. The null
// device is exempt: any number of outputs may be thrown away.
std::optional<std::pair<std::size_t, std::size_t>> FindSameFile(const std::vector<std::string>& names);

}  // namespace coordgame
