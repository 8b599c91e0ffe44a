/*
 * Turns a simulation into the bytes of a checkpoint and back. Saving appends a text header with
 * its checksum, the generator ring, the cells packed one bit a site, the annexes and a checksum of
 * it all. Both reading functions go through Check, which validates the bytes and fills a
 * CheckpointHeader; only when it succeeds does RestoreCheckpoint build a simulation and unpack
 * ring and cells into it. Writer and reader walk the same ParameterTable() and Fields, so the
 * order of their rows is the order of the lines.
 */
#include "model/checkpoint.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "model/random.h"

namespace coordgame {

namespace {

// The newline is part of the match, so a longer first line that merely starts with these words is
// not accepted.
constexpr std::string_view MagicLine = "coordgame checkpoint\n";
constexpr std::string_view VersionKey = "version";
constexpr std::string_view HeaderCrcKey = "header_crc32c";
constexpr std::string_view AnnexKey = "annex";
constexpr std::size_t RingBytes = std::size_t{RandomRingSize} * 4;
constexpr std::size_t CrcBytes = 4;
// No header of format 1 comes near this; a longer one is not a header.
constexpr std::size_t MaxHeaderBytes = 4096;

// Entry i is what the byte i leaves after eight shifts, low bit first, with the bit-reversed
// Castagnoli polynomial. Crc32c then needs one lookup per byte instead of eight steps.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0x82f63b78u : 0u);
    table[i] = crc;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> CrcTable = MakeCrcTable();

// Rounds up to whole bytes: side 420 has 176,400 sites in 22,050 bytes, side 5 has 25 sites in 4
// bytes. The side is widened before the multiplication so that the product is not formed in 32
// bits.
std::size_t CellBytes(std::int32_t side) {
  const auto sites = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
  return (sites + 7) / 8;
}

void AppendLine(std::string& out, std::string_view key, std::string_view value) {
  out.append(key).append(" ").append(value).append("\n");
}

// Shifting instead of copying memory makes the result independent of the machine's byte order:
// 0x01020304 is appended as 04 03 02 01.
void AppendLittleEndian(std::string& out, std::uint32_t value) {
  for (int byte = 0; byte < 4; ++byte) out.push_back(static_cast<char>(value >> (8 * byte)));
}

// The step through unsigned char matters where char is signed: a byte of 0x80 or more would
// otherwise be sign-extended and set all the higher bits of value.
std::uint32_t ReadLittleEndian(const char* bytes) {
  std::uint32_t value = 0;
  for (int byte = 0; byte < 4; ++byte) {
    value |= std::uint32_t{static_cast<unsigned char>(bytes[byte])} << (8 * byte);
  }
  return value;
}

// to_chars writes no leading zeros, so they are added here: 0xab gives "000000ab". A 32-bit value
// has at most 8 digits, so the padding count cannot go below zero.
std::string Hex8(std::uint32_t value) {
  char text[9];
  auto end = std::to_chars(text, text + sizeof text, value, 16).ptr;
  return std::string(8 - (end - text), '0') + std::string(text, end);
}

// Reads the lines of a header one at a time, each "key value\n".
class HeaderReader {
 public:
  explicit HeaderReader(std::string_view bytes) : bytes_(bytes) {}

  // The next line without its "\n"; nullopt at the end of the bytes or
  // past MaxHeaderBytes (Truncated() tells which).
  std::optional<std::string_view> Line() {
    // The position found counts from the start of bytes_, so the limit bounds all the lines
    // together and not each one.
    const std::size_t end = bytes_.find('\n', position_);
    if (end == std::string_view::npos || end >= MaxHeaderBytes) {
      // Only when no newline is left and the limit is not yet reached could more bytes have
      // completed the line. Otherwise the header is taken to have no end, which Check reports as
      // corruption.
      truncated_ = end == std::string_view::npos && bytes_.size() < MaxHeaderBytes;
      return std::nullopt;
    }
    const std::string_view line = bytes_.substr(position_, end - position_);
    position_ = end + 1;
    return line;
  }
  bool Truncated() const { return truncated_; }
  std::size_t Position() const { return position_; }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
  bool truncated_ = false;
};

// The value of `line` if it reads "key value".
std::optional<std::string_view> ValueOf(std::string_view line, std::string_view key) {
  // The length test comes first so that line[key.size()] exists. Requiring the space keeps the key
  // "step" from matching "steps 5"; "step " matches with an empty value, which is left to the
  // parser to refuse.
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') {
    return std::nullopt;
  }
  return line.substr(key.size() + 1);
}

// A number that is all of `text`.
template <class Number>
bool ParseNumber(std::string_view text, Number& value) {
  // from_chars skips no blanks and reports a number too large for the type through ec. Comparing
  // end with the end of the text refuses trailing characters, as in "12x".
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// A space must stay excluded: Check splits an annex line at its first space into name and size.
bool ValidAnnexName(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Eight hexadecimal digits, all of `text`.
bool ParseHex8(std::string_view text, std::uint32_t& value) {
  // The length test makes leading zeros compulsory, as Hex8 writes them: "0a1b2c3d" is read,
  // "a1b2c3d" is not.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return text.size() == 8 && ec == std::errc() && end == text.data() + text.size();
}

// The fields after the version line, in the order they are written.
struct Field {
  std::string_view key;
  // The two functions must stay inverse to each other, since SaveCheckpoint writes with format and
  // Check reads with parse. parse returns false for text that is not wholly a number in the range
  // of its field.
  std::string (*format)(const CheckpointHeader&);
  bool (*parse)(std::string_view, CheckpointHeader&);
};

// The run's counters, after the parameters (one line per row of the
// parameter table, by its key).
const Field Fields[] = {
    {"step", [](const CheckpointHeader& h) { return std::to_string(h.step); },
     [](std::string_view v, CheckpointHeader& h) { return ParseNumber(v, h.step); }},
    {"draw_counter", [](const CheckpointHeader& h) { return std::to_string(h.drawCounter); },
     [](std::string_view v, CheckpointHeader& h) { return ParseNumber(v, h.drawCounter); }},
    {"c_sites", [](const CheckpointHeader& h) { return std::to_string(h.cSites); },
     [](std::string_view v, CheckpointHeader& h) { return ParseNumber(v, h.cSites); }},
};

std::string Corrupted(std::string_view what) { return "corrupted: " + std::string(what); }

std::string Truncated(std::size_t size, std::size_t whole) {
  return "truncated: it ends after " + std::to_string(size) + " of its " + std::to_string(whole) +
         " bytes";
}

// Everything ReadCheckpointHeader checks; also where the ring starts.
std::optional<CheckpointHeader> Check(std::string_view bytes, std::string& error,
                                      std::size_t& ringStart) {
  // Returns nullopt, which converts to Check's result, so that a failed test can set the error and
  // leave in one statement.
  const auto fail = [&](std::string reason) {
    error = std::move(reason);
    return std::nullopt;
  };
  if (bytes.empty()) return fail("empty, not a coordgame checkpoint");
  // Input cut inside the magic line, such as "coordgame ch", counts as truncated rather than
  // foreign. Empty input is a prefix of the line too, so it has to be handled before this.
  if (bytes.size() < MagicLine.size() && MagicLine.starts_with(bytes)) {
    return fail("truncated: it ends inside its first line");
  }
  if (!LooksLikeCheckpoint(bytes)) return fail("not a coordgame checkpoint");

  HeaderReader reader(bytes.substr(MagicLine.size()));
  const auto truncatedHeader = [&] {
    return fail(reader.Truncated() ? "truncated: it ends inside its header"
                                   : Corrupted("its header has no end"));
  };
  CheckpointHeader header;
  const std::optional<std::string_view> versionLine = reader.Line();
  if (!versionLine) return truncatedHeader();
  const std::optional<std::string_view> version = ValueOf(*versionLine, VersionKey);
  if (!version || !ParseNumber(*version, header.version) || header.version < 1) {
    return fail(Corrupted("its second line is not a format version"));
  }
  // Decided before any later line is looked at, so that a newer file gets this message and not one
  // about damage.
  if (header.version > CheckpointVersion) {
    return fail("written in checkpoint format " + std::to_string(header.version) +
                ", newer than this program reads (" + std::to_string(CheckpointVersion) + ")");
  }

  // The header's own checksum first, so that a damaged size is reported as
  // damage rather than as a truncation.
  std::vector<std::string_view> lines;
  std::optional<std::string_view> crcValue;
  std::size_t crcLineStart = 0;
  // Collects the lines up to the checksum line and remembers where that one starts, because the
  // checksum covers just the bytes before it. Both positions count from the end of the magic line,
  // hence MagicLine.size() is added when they are used on bytes.
  while (!crcValue) {
    crcLineStart = reader.Position();
    const std::optional<std::string_view> line = reader.Line();
    if (!line) return truncatedHeader();
    crcValue = ValueOf(*line, HeaderCrcKey);
    if (!crcValue) lines.push_back(*line);
  }
  const std::size_t headerEnd = MagicLine.size() + reader.Position();
  std::uint32_t headerCrc = 0;
  if (!ParseHex8(*crcValue, headerCrc) ||
      headerCrc != Crc32c(bytes.substr(0, MagicLine.size() + crcLineStart))) {
    return fail(Corrupted("its header does not match its checksum"));
  }

  // Lines are matched by position: one per parameter row, one per entry of Fields, and whatever
  // remains must be annexes. Adding, removing or moving a row in either table therefore changes
  // the format.
  const std::size_t fixedLines = ParameterTable().size() + std::size(Fields);
  if (lines.size() < fixedLines) return fail(Corrupted("its header lacks lines"));
  std::size_t line = 0;
  for (const ParameterRow& row : ParameterTable()) {
    const std::optional<std::string_view> value = ValueOf(lines[line++], row.key);
    const std::optional<double> number = value ? ReadParameterValue(row, *value) : std::nullopt;
    if (!number) return fail(Corrupted("its header's " + std::string(row.key) + " is unreadable"));
    // Tested before Set, so that CellBytes below works with a side its row allows.
    if (!row.Allows(*number)) return fail(Corrupted(row.Rule(*value)));
    row.Set(header.parameters, *number);
  }
  for (const Field& field : Fields) {
    const std::optional<std::string_view> value = ValueOf(lines[line++], field.key);
    if (!value || !field.parse(*value, header)) {
      return fail(Corrupted("its header's " + std::string(field.key) + " is unreadable"));
    }
  }
  std::size_t annexBytes = 0;
  std::vector<std::size_t> annexSizes;
  for (std::size_t i = fixedLines; i < lines.size(); ++i) {
    const std::optional<std::string_view> value = ValueOf(lines[i], AnnexKey);
    // A line with another key and an annex line without a space both end up as npos, so one test
    // below catches both.
    const std::size_t space = value ? value->find(' ') : std::string_view::npos;
    std::uint64_t size = 0;
    // Bounding the size by the length of the input keeps one huge number from wrapping the sum
    // annexBytes.
    if (space == std::string_view::npos || !ParseNumber(value->substr(space + 1), size) ||
        size > bytes.size()) {
      return fail(Corrupted("its header has an unreadable line"));
    }
    const std::string_view name = value->substr(0, space);
    // Annex() searches the entries added so far, so a name given twice is refused here; a lookup
    // would only ever find the first.
    if (!ValidAnnexName(name) || header.Annex(name) != nullptr) {
      return fail(Corrupted("its header has an unreadable line"));
    }
    // The bytes stay empty until all checks have passed; the sizes wait in annexSizes under the
    // same index.
    header.annexes.push_back({std::string(name), {}});
    annexSizes.push_back(size);
    annexBytes += size;
  }

  // The header alone fixes the total: side 420 without annexes needs the header, the ring, 22,050
  // bytes of cells and 4 of checksum.
  const std::size_t annexStart = headerEnd + RingBytes + CellBytes(header.parameters.side);
  const std::size_t whole = annexStart + annexBytes + CrcBytes;
  // After this test and the next, bytes is exactly whole long, which keeps the reads of ring,
  // cells and annexes below within it.
  if (bytes.size() < whole) return fail(Truncated(bytes.size(), whole));
  if (bytes.size() > whole) {
    const std::size_t extra = bytes.size() - whole;
    return fail(Corrupted(std::to_string(extra) + (extra == 1 ? " byte follows" : " bytes follow") +
                          " its end"));
  }
  if (ReadLittleEndian(bytes.data() + whole - CrcBytes) != Crc32c(bytes.substr(0, whole - CrcBytes))) {
    return fail(Corrupted("its contents do not match its checksum"));
  }

  // The shift leaves only the top bit, so each entry that passes is non-negative once
  // RestoreCheckpoint casts it to int32.
  for (std::size_t i = 0; i < RingBytes; i += 4) {
    if (ReadLittleEndian(bytes.data() + headerEnd + i) >> 31 != 0) {
      return fail(Corrupted("its generator ring holds a value of 2^31 or more"));
    }
  }
  if (header.step < 0) return fail(Corrupted("its step is negative"));
  const std::string_view cells = bytes.substr(headerEnd + RingBytes, CellBytes(header.parameters.side));
  std::int64_t count = 0;
  for (const char byte : cells) count += std::popcount(static_cast<unsigned char>(byte));
  const auto sites = std::int64_t{header.parameters.side} * header.parameters.side;
  // With side 5, 25 % 8 = 1 and only bit 0 of the last byte belongs to a site, so the byte shifted
  // right by 1 must be 0. A multiple of 8 fills the last byte. This comes before the count is
  // compared because stray bits would be counted too and be reported as a wrong c_sites.
  if (sites % 8 != 0 && (static_cast<unsigned char>(cells.back()) >> (sites % 8)) != 0) {
    return fail(Corrupted("its last byte of cells has bits past the last site"));
  }
  if (count != header.cSites) {
    return fail(Corrupted("its header counts " + std::to_string(header.cSites) +
                          " C sites, its cells " + std::to_string(count)));
  }
  // The annexes lie end to end in the order of their lines, so a running offset finds each one.
  std::size_t at = annexStart;
  for (std::size_t i = 0; i < annexSizes.size(); ++i) {
    header.annexes[i].bytes = bytes.substr(at, annexSizes[i]);
    at += annexSizes[i];
  }
  ringStart = headerEnd;
  return header;
}

}  // namespace

// Inverts on entry and on exit. The two inversions between chained calls cancel, so Crc32c(b,
// Crc32c(a)) equals the checksum of a followed by b.
std::uint32_t Crc32c(std::string_view bytes, std::uint32_t crc) {
  crc = ~crc;
  for (const char byte : bytes) {
    crc = (crc >> 8) ^ CrcTable[(crc ^ static_cast<unsigned char>(byte)) & 0xffu];
  }
  return ~crc;
}

// The pointer leads into annexes, so it is good only until that vector changes or the header goes
// away.
const std::string* CheckpointHeader::Annex(std::string_view name) const {
  for (const CheckpointAnnex& annex : annexes) {
    if (annex.name == name) return &annex.bytes;
  }
  return nullptr;
}

// Everything is appended to one string in file order, and each checksum is taken over what the
// string holds at that moment. Moving a step therefore changes what the checksums cover, and Check
// has to follow.
std::string SaveCheckpoint(const Simulation& simulation,
                           const std::vector<CheckpointAnnex>& annexes) {
  CheckpointHeader header;
  header.version = CheckpointVersion;
  header.parameters = simulation.GetParameters();
  header.step = simulation.StepsDone();
  header.drawCounter = simulation.DrawCounter();
  header.cSites = simulation.CSites();

  const std::int32_t side = header.parameters.side;
  const std::size_t cellBytes = CellBytes(side);
  std::string out;
  out.append(MagicLine);
  AppendLine(out, VersionKey, std::to_string(header.version));
  for (const ParameterRow& row : ParameterTable()) {
    AppendLine(out, row.key, row.Format(header.parameters));
  }
  for (const Field& field : Fields) AppendLine(out, field.key, field.format(header));
  std::size_t annexBytes = 0;
  for (const CheckpointAnnex& annex : annexes) {
    if (!ValidAnnexName(annex.name) || header.Annex(annex.name) != nullptr) {
      throw std::invalid_argument("checkpoint annex name \"" + annex.name +
                                  "\" is not 1 to 32 of a-z, 0-9, _ or is given twice");
    }
    // Only the name is kept, with empty bytes, so that Annex() can detect a repeated name in the
    // next rounds.
    header.annexes.push_back({annex.name, {}});
    AppendLine(out, AnnexKey, annex.name + " " + std::to_string(annex.bytes.size()));
    annexBytes += annex.bytes.size();
  }
  // The checksum is computed before AppendLine adds anything, so it covers the lines above and not
  // its own.
  AppendLine(out, HeaderCrcKey, Hex8(Crc32c(out)));
  // This count includes the magic line while HeaderReader's does not, so a header that passes here
  // is also within the reader's limit.
  if (out.size() > MaxHeaderBytes) throw std::invalid_argument("too many checkpoint annexes");
  out.reserve(out.size() + RingBytes + cellBytes + annexBytes + CrcBytes);

  const std::int32_t* ring = simulation.Ring();
  for (std::int32_t i = 0; i < RandomRingSize; ++i) {
    AppendLittleEndian(out, static_cast<std::uint32_t>(ring[i]));
  }

  const std::int16_t* cells = simulation.Cells();
  const std::size_t sites = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
  const std::size_t cellsStart = out.size();
  // resize fills the new bytes with zeros. The tail loop below ORs into its byte and relies on
  // that, as do the unused last bits that Check wants to be 0.
  out.resize(cellsStart + cellBytes);
  auto* packed = reinterpret_cast<unsigned char*>(out.data() + cellsStart);
  // Packs whole bytes, lowest site in the lowest bit: cells 1 0 1 1 0 0 0 0 give 1 + 4 + 8 = 13.
  // Cells must be 0 or 1, as another value would spill into its neighbours' bits.
  for (std::size_t i = 0; i < sites / 8; ++i) {
    unsigned bits = 0;
    for (int k = 0; k < 8; ++k) bits |= static_cast<unsigned>(cells[8 * i + k]) << k;
    packed[i] = static_cast<unsigned char>(bits);
  }
  // Handles the sites after the last whole byte: with side 5 that is just site 24, at bit 0 of
  // byte 3.
  for (std::size_t i = sites / 8 * 8; i < sites; ++i) {
    packed[i / 8] |= static_cast<unsigned char>(cells[i] << (i % 8));
  }

  for (const CheckpointAnnex& annex : annexes) out.append(annex.bytes);
  AppendLittleEndian(out, Crc32c(out));
  return out;
}

// Looks at the first line only; a true result does not mean that Check will accept the rest.
bool LooksLikeCheckpoint(std::string_view bytes) { return bytes.starts_with(MagicLine); }

std::optional<CheckpointHeader> ReadCheckpointHeader(std::string_view bytes, std::string& error) {
  std::size_t ringStart = 0;
  return Check(bytes, error, ringStart);
}

std::unique_ptr<Simulation> RestoreCheckpoint(std::string_view bytes, std::string& error,
                                              SimulationHost* host, CheckpointHeader* saved) {
  std::size_t ringStart = 0;
  // Runs before the simulation is built, so refused bytes allocate no lattice and leave saved
  // untouched.
  std::optional<CheckpointHeader> header = Check(bytes, error, ringStart);
  if (!header) return nullptr;

  auto simulation = std::make_unique<Simulation>(header->parameters, host);
  std::vector<std::int32_t> ring(RandomRingSize);
  for (std::int32_t i = 0; i < RandomRingSize; ++i) {
    ring[i] = static_cast<std::int32_t>(ReadLittleEndian(bytes.data() + ringStart + 4 * i));
  }
  const auto* packed = reinterpret_cast<const unsigned char*>(bytes.data() + ringStart + RingBytes);
  const std::int64_t sites = simulation->Sites();
  simulation->RestoreState(ring.data(), header->drawCounter, header->step,
                           [&](std::int16_t* cells) {
                             // Undoes the packing in SaveCheckpoint, whole bytes first and then
                             // the tail: 13 becomes 1 0 1 1 0 0 0 0.
                             for (std::int64_t i = 0; i < sites / 8; ++i) {
                               for (int k = 0; k < 8; ++k) {
                                 cells[8 * i + k] = static_cast<std::int16_t>((packed[i] >> k) & 1);
                               }
                             }
                             for (std::int64_t i = sites / 8 * 8; i < sites; ++i) {
                               cells[i] = static_cast<std::int16_t>((packed[i / 8] >> (i % 8)) & 1);
                             }
                           });
  // Comes last because the move empties a header that the calls above still read.
  if (saved != nullptr) *saved = std::move(*header);
  return simulation;
}

std::string CheckpointParameterMismatch(const Parameters& saved, const Parameters& expected) {
  // The text of a value is exact, so equal text is equal bits (-0 and 0 differ).
  for (const ParameterRow& row : ParameterTable()) {
    const std::string was = row.Format(saved), is = row.Format(expected);
    if (was != is) return "saved with " + std::string(row.key) + " " + was + ", not " + is;
  }
  return "";
}

}  // namespace coordgame
