/*
 * Works out which part of a sweep a process runs, either from the I/N text of --shard or from the
 * variables of a Slurm job array, and puts the index into file names. Both readers parse numbers
 * with ReadNumber and return a Shard only when its index lies from 0 to count - 1, which Shard's
 * arithmetic relies on.
 */
#include "batch/shard.h"

#include <charconv>

#include "run/quote.h"

namespace coordgame {
namespace {

// Takes the whole text or nothing: "3x", " 3", "+3", an empty text and a number too large for 64
// bits all give nullopt.
std::optional<std::int64_t> ReadNumber(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (status != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Shard> ReadShard(std::string_view text, std::string& error) {
  const std::size_t slash = text.find('/');
  const auto index = ReadNumber(text.substr(0, slash));
  // Without a slash, `index` was read from the whole text, so the missing count is what refuses a
  // plain "3".
  const auto count =
      slash == std::string_view::npos ? std::nullopt : ReadNumber(text.substr(slash + 1));
  if (!index || !count) {
    error = "--shard takes I/N, the shard's index I from 0 to N - 1 and the number of shards N, "
            "not " + QuoteInput(text);
    return std::nullopt;
  }
  if (*count < 1 || *index < 0 || *index >= *count) {
    error = "--shard " + std::string(text) + " is out of range: the index goes from 0 to N - 1";
    return std::nullopt;
  }
  return Shard{*index, *count};
}

std::optional<Shard> ShardFromSlurm(const std::function<const char*(const char*)>& variable,
                                    std::string& error) {
  // Cleared first, since an empty `error` is how the caller tells "no array job" from a failure.
  error.clear();
  const char* id = variable("SLURM_ARRAY_TASK_ID");
  if (id == nullptr) return std::nullopt;
  auto read = [&](const char* name) -> std::optional<std::int64_t> {
    const char* text = variable(name);
    return text == nullptr ? std::nullopt : ReadNumber(text);
  };
  const auto task = ReadNumber(id);
  const auto min = read("SLURM_ARRAY_TASK_MIN");
  const auto max = read("SLURM_ARRAY_TASK_MAX");
  // A missing step means 1, but one that is set and unreadable stays nullopt and is refused below.
  const auto step = variable("SLURM_ARRAY_TASK_STEP") != nullptr ? read("SLURM_ARRAY_TASK_STEP")
                                                                  : std::optional<std::int64_t>(1);
  auto count = read("SLURM_ARRAY_TASK_COUNT");
  if (!task || !min || !step || *step < 1 || (!count && !max)) {
    error = "SLURM_ARRAY_TASK_ID is set but SLURM_ARRAY_TASK_MIN with SLURM_ARRAY_TASK_COUNT or "
            "SLURM_ARRAY_TASK_MAX is missing or not a number; give --shard I/N";
    return std::nullopt;
  }
  const bool evenlySpaced = !max || (*max - *min) % *step == 0;
  // For --array=0-20:2 this gives (20 - 0) / 2 + 1 = 11 tasks.
  if (!count) count = (*max - *min) / *step + 1;
  // A given count must agree with the range: ids 1,4,9 with step 1 span 9 places but count 3
  // tasks, so they are refused. The task itself must also fall on one of the places.
  if (!evenlySpaced || (max && (*max - *min) / *step + 1 != *count) || *task < *min ||
      (*task - *min) % *step != 0 || (*task - *min) / *step >= *count) {
    error = "the array's task ids (SLURM_ARRAY_TASK_ID " + std::string(id) +
            ") are not an evenly spaced range such as --array=0-9; give --shard I/N";
    return std::nullopt;
  }
  // Task 6 of --array=0-20:2 becomes shard 3 of 11.
  return Shard{(*task - *min) / *step, *count};
}

std::string ShardName(std::string_view pattern, const Shard& shard) {
  static constexpr std::string_view Token = "{shard}";
  std::string name;
  for (std::size_t from = 0;;) {
    const std::size_t at = pattern.find(Token, from);
    // When no token is left, npos as the length takes the rest of the pattern.
    name.append(pattern.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) return name;
    name += std::to_string(shard.index);
    from = at + Token.size();
  }
}

}  // namespace coordgame
