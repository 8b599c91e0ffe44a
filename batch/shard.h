#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace coordgame {

// One of `count` disjoint parts of a sweep: the runs whose number is `index`
// modulo `count`. Shard 0 of 1 is the whole sweep. Dealing runs out round the
// shards, rather than in blocks, gives every shard the same mix of sides and
// so about the same running time.
struct Shard {
  std::int64_t index = 0;
  std::int64_t count = 1;
  bool operator==(const Shard&) const = default;

  bool Holds(std::int64_t run) const { return run % count == index; }
  // How many of the runs 0 ... runs - 1 this shard holds.
  std::int64_t RunsOf(std::int64_t runs) const {
    return runs > index ? (runs - index + count - 1) / count : 0;
  }
};

// Reads "I/N" with 0 <= I < N; on a mistake nullopt and one sentence in `error`.
std::optional<Shard> ReadShard(std::string_view text, std::string& error);

// The shard of a Slurm array task, from SLURM_ARRAY_TASK_ID and
// SLURM_ARRAY_TASK_MIN with SLURM_ARRAY_TASK_COUNT or SLURM_ARRAY_TASK_MAX
// (and SLURM_ARRAY_TASK_STEP for --array=0-20:2), looked up through
// `variable` (getenv in the program). Task ids min, min + step, ... become
// shards 0, 1, ... of count. Nullopt with an empty `error` outside an array
// job; nullopt with one sentence in `error` for ids no shard can be made of
// (a list such as --array=1,4,9, say).
std::optional<Shard> ShardFromSlurm(const std::function<const char*(const char*)>& variable,
                                    std::string& error);

// `pattern` with every "{shard}" replaced by the shard's index.
std::string ShardName(std::string_view pattern, const Shard& shard);

}  // namespace coordgame
