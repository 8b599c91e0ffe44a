#pragma once

#include <cstddef>
#include <string>

namespace coordgame {

// No row of this program's tables comes near this many bytes (a summary row
// of the widest numbers is under 300).
inline constexpr std::size_t MaxTableLineBytes = 4096;

// Reads the whole file at `path` (any kind: a FIFO, /dev/stdin) into `text`
// for a table reader, refusing as soon as a line grows longer than any
// table's row, so that /dev/zero or a binary file fails at once instead of
// filling the memory. False with one line in `error`, the path first.
bool ReadTableText(const std::string& path, std::string& text, std::string& error);

}  // namespace coordgame
