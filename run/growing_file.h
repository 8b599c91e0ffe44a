#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace coordgame {

// A table that grows while a sweep runs, in place under its own name: each
// Append reaches the file with one write, so a reader (or a resumed sweep)
// finds only what was appended whole, even after the process was killed.
// Unlike OutputFile it never goes through a temporary file: a sweep may run
// for days, and what it finished must survive a killed node so that --resume
// can go on from it. "-" is standard output; messages are OutputFile's.
class GrowingFile {
 public:
  GrowingFile() = default;
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;
  ~GrowingFile();

  // Creates the file, or empties an existing one.
  bool Create(std::string_view path, std::string& error);
  // Opens an existing file to add to it, after cutting it to its first
  // `keep` bytes (what a killed writer left half-written goes).
  bool Continue(std::string_view path, std::int64_t keep, std::string& error);
  bool Append(std::string_view text, std::string& error);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

 private:
  bool Fail(std::string& error);

  std::string path_;
  int fd_ = -1;
  bool owned_ = false;  // false for standard output
};

}  // namespace coordgame
