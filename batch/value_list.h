#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace coordgame {

// The values one parameter option of a sweep takes, read from its text: a
// comma list of items, each a single value ("0.5") or an inclusive range
// "start:stop" or "start:stop:step" (step 1 when left out), e.g.
// "0.2,0.5,0.6", "0.30:0.70:0.05", "1:100", "1:10,20:30".
//
// A range's values are start + i * step worked out exactly in decimal, on
// scaled integers, and only then turned into the nearest double: the value
// the user would get by typing that decimal. So 0.3:0.7:0.1 gives the doubles
// of 0.3, 0.4, 0.5, 0.6 and 0.7, never 0.6000000000000001, and the stop is
// included whenever it lies on the grid.
//
// Refused, with one sentence naming the option in `error`: an empty list or
// item, a step of 0, a step pointing away from the stop, a number that is not
// a plain decimal (inf and nan included), a value listed twice (two identical
// runs would silently count one result twice), and more than MaxListValues
// values. Integer lists take whole numbers only, steps included.
inline constexpr std::int64_t MaxListValues = 10'000'000;

std::optional<std::vector<double>> ReadRealList(std::string_view option, std::string_view text,
                                                std::string& error);
std::optional<std::vector<std::int64_t>> ReadIntegerList(std::string_view option,
                                                         std::string_view text,
                                                         std::string& error);

}  // namespace coordgame
