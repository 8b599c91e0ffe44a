/*
 * Checks QuoteInput against a table of inputs, byte limits and expected results: text stays
 * readable, control characters and malformed UTF-8 become escapes, and long input is cut with a
 * note of how much is shown.
 */
#include "run/quote.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace std::string_literals;

struct QuoteCase {
  const char* name;
  std::string input;
  // Counts bytes of the input, not of the quoted result.
  std::size_t limit;
  std::string quoted;
};

// Found by gtest through the argument's type; a failure then prints the case's name instead of raw
// control bytes.
void PrintTo(const QuoteCase& c, std::ostream* out) { *out << c.name; }

class QuoteInputTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteInputTest, EscapesEveryControlCharacterAndKeepsTheText) {
  EXPECT_EQ(coordgame::QuoteInput(GetParam().input, GetParam().limit), GetParam().quoted);
}

// Literals are split after some hex escapes because \x would swallow a following hex digit such as
// the 2 in 2J. In the last case the limit of 10 falls inside a three-byte character that starts
// after 9 bytes, so the cut moves back to 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteInputTest,
    ::testing::Values(
        QuoteCase{"Plain", "0.3,x,7", 80, R"("0.3,x,7")"},
        QuoteCase{"Empty", "", 80, R"("")"},
        QuoteCase{"TabLineFeedReturn", "a\tb\r\n", 80, R"("a\tb\r\n")"},
        QuoteCase{"QuoteAndBackslash", R"(say "a\b")", 80, R"("say \"a\\b\"")"},
        // A title change and a screen clear, as a hostile table would hold them.
        QuoteCase{"TerminalTitle", "\x1b]0;owned\x07", 80, R"("\x1b]0;owned\x07")"},
        QuoteCase{"ClearScreen", "\x1b[2J\x1b[H", 80, R"("\x1b[2J\x1b[H")"},
        QuoteCase{"NulAndDelete", "a\0b\x7f"s, 80, R"("a\x00b\x7f")"},
        QuoteCase{"MinusSignStays", "\xe2\x88\x92" "0.4", 80, "\"\xe2\x88\x92" "0.4\""},
        QuoteCase{"C1ControlAsUtf8", "\xc2\x9b" "2J", 80, R"("\u009b2J")"},
        QuoteCase{"StrayC1Byte", "\x9b" "2J", 80, R"("\x9b2J")"},
        QuoteCase{"CutCharacter", "ab\xe2\x88", 80, R"("ab\xe2\x88")"},
        QuoteCase{"Overlong", "\xc0\xaf", 80, R"("\xc0\xaf")"},
        QuoteCase{"Surrogate", "\xed\xa0\x80", 80, R"("\xed\xa0\x80")"},
        QuoteCase{"BeyondUnicode", "\xf4\x90\x80\x80", 80, R"("\xf4\x90\x80\x80")"},
        QuoteCase{"LongInputCut", std::string(100, 'a'), 10, R"("aaaaaaaaaa" (first 10 of 100 bytes))"},
        QuoteCase{"NeverCutInsideACharacter", "aaaaaaaaa\xe2\x88\x92", 10,
                  R"("aaaaaaaaa" (first 9 of 12 bytes))"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
