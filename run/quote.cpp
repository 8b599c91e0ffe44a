/*
 * Turns raw bytes into printable quoted text by decoding one character at a time. DecodeUtf8 gives
 * the next character's length and code point, and QuoteInput picks from them between copying the
 * bytes, a short escape and AppendHex. The limit counts input bytes, so escapes can make the
 * result longer than it.
 */
#include "run/quote.h"

#include <cstdint>

namespace coordgame {

namespace {

// The length of the valid UTF-8 sequence at the start of `bytes` and its code
// point; 0 when it is not one (overlong, a surrogate, beyond U+10FFFF, cut).
std::size_t DecodeUtf8(std::string_view bytes, std::uint32_t& code) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  std::uint32_t least = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, least = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, least = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, least = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Rejects encodings longer than needed: C0 80 decodes to 0, below the 0x80 that a two-byte
  // sequence must reach.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void AppendHex(std::string& out, const char* prefix, std::uint32_t value, int digits) {
  static constexpr char Hex[] = "0123456789abcdef";
  out += prefix;
  // Goes from the highest digit down: 0x9b gives "9b" with 2 digits and "009b" with 4.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(Hex[(value >> shift) & 0xF]);
}

}  // namespace

std::string QuoteInput(std::string_view bytes, std::size_t limit) {
  std::string out(1, '"');
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::uint32_t code = 0;
    const std::size_t length = DecodeUtf8(bytes.substr(at), code);
    // Tested before anything is appended: with a limit of 80, a two-byte character at 79 would end
    // at 81, so the quote stops at 79 bytes.
    if (at + (length == 0 ? 1 : length) > limit) break;
    if (length == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(bytes[at]), 2);
      // Skips one byte only, so that decoding can pick up again at a valid character right after a
      // broken sequence.
      at += 1;
      continue;
    }
    switch (code) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (code < 0x20 || code == 0x7F) {
          AppendHex(out, "\\x", code, 2);
        } else if (code >= 0x80 && code <= 0x9F) {
          AppendHex(out, "\\u", code, 4);
        } else {
          out.append(bytes.substr(at, length));
        }
    }
    at += length;
  }
  out.push_back('"');
  if (at < bytes.size()) {
    out += " (first " + std::to_string(at) + " of " + std::to_string(bytes.size()) + " bytes)";
  }
  return out;
}

}  // namespace coordgame
