#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace coordgame {

// `bytes` from outside (a file's row, a header, a command-line value) between
// double quotes, safe to print in a message on a terminal: every control
// character is escaped, so a file holding terminal control sequences cannot
// change the terminal's title or clear its screen when a message quotes it.
//   \t \n \r         tab, line feed, carriage return
//   \" \\            the quote and the backslash themselves
//   \xHH             other C0 controls, DEL, and every byte that is not part
//                    of valid UTF-8 (a stray 0x9B is a CSI to some terminals)
//   \uHHHH           the C1 controls U+0080 to U+009F written as UTF-8
// Valid UTF-8 otherwise stays as it is (a minus sign U+2212 reads as one).
// Only the first `limit` bytes are quoted, never cut inside a character; a
// cut quote is followed by " (first N of M bytes)".
std::string QuoteInput(std::string_view bytes, std::size_t limit = 80);

}  // namespace coordgame
