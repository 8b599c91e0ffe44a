#pragma once

#include <string>
#include <vector>

namespace coordgame {

// A lock on a sweep's files for as long as one process runs the sweep, so
// that a second process started on the same files (the same --resume command
// twice, a requeued task beside the old one) refuses with one line naming the
// holder, instead of running the same runs again and appending them twice.
//
// Each file has its lock file beside it, NAME.lock, locked with an
// open-file-description lock (fcntl F_OFD_SETLK):
// - the kernel drops the lock however the process ends (also SIGKILL or a
//   crash), so a lock file left behind is stale and the next process takes it
//   over without anyone deleting it;
// - on NFS the lock goes through the server's lock manager, so processes on
//   different nodes of a cluster see each other's locks;
// - a lock on the data file itself would go with it when a whole-file write
//   renames a new file into its place; the lock file is never replaced.
// The lock file holds one line, "pid P on host H since YYYY-MM-DD hh:mm:ss UTC",
// and is removed when the lock is released.
class SweepLock {
 public:
  SweepLock() = default;
  // Releases what is held.
  ~SweepLock();
  SweepLock(const SweepLock&) = delete;
  SweepLock& operator=(const SweepLock&) = delete;

  // Locks every file in `files` that is a regular file or does not exist yet
  // (empty names, "-" and what exists but is not a regular file, such as /dev/null or a
  // FIFO, is shared by nature and gets no lock). Different spellings of one
  // file share its lock. False with one line in `error` when another process
  // holds a lock (who, from its lock file) or a lock file cannot be made;
  // nothing is held then.
  bool Acquire(const std::vector<std::string>& files, std::string& error);
  // Unlocks and removes the lock files. Also on destruction.
  void Release();

  // The lock files held, in the order of `files`.
  std::vector<std::string> LockFiles() const;

 private:
  struct Held {
    std::string path;
    int fd;
  };
  std::vector<Held> held_;
};

}  // namespace coordgame
