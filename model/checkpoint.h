#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/simulation.h"

// A checkpoint: a simulation's whole state as bytes, from which the run goes
// on bit for bit, in this or another process, on this or another machine.
//
// Format 1, all of it covered by checksums:
//
//   coordgame checkpoint          the magic line
//   version 1                     the format
//   side 420                      the parameters, numbers as
//   temptation 0.5                  FormatParameterValue writes them, which
//   sucker -0.4                     read back as the same doubles
//   noise 0.23
//   initial_c 0.01
//   seed 2593
//   step 1000                     StepsDone()
//   draw_counter 176400000        DrawCounter()
//   c_sites 1764                  CSites(), for a reader of the header
//   annex rows 24                 none or more: a front end's block, its name
//                                   and size in bytes
//   header_crc32c 0a1b2c3d        CRC-32C of the lines above, 8 hex digits
//   ring                          RandomRingSize int32, little-endian
//   cells                         one bit a site, site i = x * side + y at
//                                 bit i % 8 of byte i / 8, 1 = C; the unused
//                                 bits of the last byte are 0
//   annexes                       their bytes, in the order of their lines
//   crc32c                        CRC-32C of everything before it, 4 bytes
//                                 little-endian
//
// Every line ends in "\n". The header is text so that `head` shows where a run
// stands; one bit a site keeps a side-4096 checkpoint at 2 MiB. A later format
// keeps the first two lines as they are.

namespace coordgame {

inline constexpr std::int32_t CheckpointVersion = 1;

// CRC-32C (Castagnoli, reflected, as iSCSI and ext4 use it) of `bytes`,
// continuing from `crc` (0 to start). "123456789" gives 0xe3069283.
std::uint32_t Crc32c(std::string_view bytes, std::uint32_t crc = 0);

// A block of bytes a front end keeps with the state, such as where its
// tables stand; the model only stores it. A name is 1 to 32 of a-z, 0-9, _.
struct CheckpointAnnex {
  std::string name;
  std::string bytes;
  bool operator==(const CheckpointAnnex&) const = default;
};

// The present state of `simulation` as a checkpoint, with `annexes` (names
// distinct and well formed, else std::invalid_argument).
std::string SaveCheckpoint(const Simulation& simulation,
                           const std::vector<CheckpointAnnex>& annexes = {});

// What a checkpoint says besides the ring and the cells.
struct CheckpointHeader {
  std::int32_t version = 0;
  Parameters parameters;
  std::int64_t step = 0;
  std::uint32_t drawCounter = 0;
  std::int64_t cSites = 0;
  std::vector<CheckpointAnnex> annexes;
  // The annex named `name`, null if there is none.
  const std::string* Annex(std::string_view name) const;
};

// Whether `bytes` begin as a checkpoint does (the magic line), so that a
// program given a file can tell a checkpoint from other input.
bool LooksLikeCheckpoint(std::string_view bytes);

// Checks all of `bytes` and returns their header: the magic line, the
// version, the header's checksum, the size, the whole checksum, then the
// contents (valid parameters, ring entries below 2^31, c_sites as the cells
// count). On failure returns nullopt and sets `error` to one clause saying
// what is wrong, to follow "FILE: ", such as "truncated: it ends after 1000
// of its 23210 bytes" or "not a coordgame checkpoint".
std::optional<CheckpointHeader> ReadCheckpointHeader(std::string_view bytes, std::string& error);

// Checks `bytes` as ReadCheckpointHeader does and returns a simulation in the
// saved state, painting through `host`, and the header in `header` if given;
// nullptr and `error` when they do not hold a checkpoint. Throws
// std::bad_alloc when the lattice does not fit.
std::unique_ptr<Simulation> RestoreCheckpoint(std::string_view bytes, std::string& error,
                                              SimulationHost* host = nullptr,
                                              CheckpointHeader* header = nullptr);

// Empty when `saved` and `expected` are the same parameters (bit for bit);
// otherwise one clause naming the first that differs, such as "saved with
// temptation 0.45, not 0.5".
std::string CheckpointParameterMismatch(const Parameters& saved, const Parameters& expected);

}  // namespace coordgame
