#pragma once

#include <cstddef>
#include <string>

#include "run/table.h"  // MaxTableLineBytes

namespace coordgame {


// Reads the whole file at `path` (any kind: a FIFO, /dev/stdin) into `text`
// for a table reader, refusing as soon as a line grows longer than any
// table's row, so that /dev/zero or a binary file fails at once instead of
// filling the memory. False with one line in `error`, the path first.
bool ReadTableText(const std::string& path, std::string& text, std::string& error);

}  // namespace coordgame
