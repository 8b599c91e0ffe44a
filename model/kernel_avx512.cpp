// The kernel's AVX-512 path: 16 updates decided at once in vector registers,
// with the generator fused into the decision loop.
//
// A batch is 16 updates, 48 draws. Every tap of the generator lies at least
// RandomLag1 = 471 > 48 draws back, so the 48 draws of a batch read only draws
// made before it: they are three vectors of four-tap XORs, stored back into the
// ring and used straight from the registers. Each lane then forms x, y and r
// of its update, reduces x and y exactly (CoordinateDivisor) and forms its
// site. A batch is formed one batch ahead of its decision.
//
// On lattices beyond the caches the decision first screens each lane from the
// mixed-site map (RunKernelAvx512 says why not elsewhere): a lane whose site
// has no neighbour of the other strategy and whose draw lies at or above the
// thresholds of such uniform sites is refused without its code. In an
// ordered lattice most batches end there, and the rest gather only the codes
// of the lanes the map could not refuse. Otherwise each lane gathers its
// site's code and looks its threshold up with one permute from a table held
// in two registers; nearly every batch accepts nothing and ends there. When lanes
// accept, they are walked in order: the first switches, and every later lane
// is decided again from the codes as that switch left them (its site may be
// one of the five the switch touched), and so on. So each update still sees
// the lattice exactly as the updates before it left it.

// GCC 12's AVX-512 intrinsics start some results from a deliberately
// undefined vector, which its -Wmaybe-uninitialized reports (GCC bug 105593).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "model/kernel.h"
#include "model/kernel_detail.h"
#include "model/random.h"

#define TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

namespace coordgame::detail {
namespace {

constexpr int Lanes = 16;

constexpr std::uint32_t DrawsPerBatch = 3 * Lanes;
static_assert(DrawsPerBatch <= RandomLag1, "a batch must read only draws made before it");

// Permute indices that split 48 interleaved draws x0 y0 r0 x1 y1 r1 ... held
// in three vectors into one vector per role: the first permute takes what lies
// in the first two vectors, the second fills the rest from the third.
struct Deinterleave {
  alignas(64) std::int32_t first[Lanes];
  alignas(64) std::int32_t second[Lanes];
};
constexpr Deinterleave MakeDeinterleave(int role) {
  Deinterleave d{};
  for (int j = 0; j < Lanes; ++j) {
    const int draw = 3 * j + role;
    d.first[j] = draw < 2 * Lanes ? draw : 0;
    d.second[j] = draw < 2 * Lanes ? j : Lanes + (draw - 2 * Lanes);
  }
  return d;
}
constexpr Deinterleave SplitX = MakeDeinterleave(0);
constexpr Deinterleave SplitY = MakeDeinterleave(1);
constexpr Deinterleave SplitR = MakeDeinterleave(2);

TARGET_AVX512 inline __m512i Split(__m512i v0, __m512i v1, __m512i v2, const Deinterleave& d) {
  const __m512i low = _mm512_permutex2var_epi32(v0, _mm512_load_si512(d.first), v1);
  return _mm512_permutex2var_epi32(low, _mm512_load_si512(d.second), v2);
}

// CoordinateDivisor::Remainder in 16 lanes. The 32 x 32 -> 64 multiply works
// on the even lanes of a vector; the odd lanes are shifted down into place
// for a second multiply. The even products shifted by `shift` leave the
// quotient in the low half of each 64-bit lane; the odd products shifted by
// `shift` - 32 leave it in the high half; a blend joins them.
struct VectorDivisor {
  __m512i multiplier;
  __m512i side;
  __m128i shiftEven;
  __m128i shiftOdd;
};

TARGET_AVX512 inline VectorDivisor MakeVectorDivisor(const CoordinateDivisor& d) {
  return {_mm512_set1_epi32(static_cast<std::int32_t>(d.multiplier)),
          _mm512_set1_epi32(static_cast<std::int32_t>(d.side)),
          _mm_cvtsi32_si128(static_cast<std::int32_t>(d.shift)),
          _mm_cvtsi32_si128(static_cast<std::int32_t>(d.shift - 32))};
}

TARGET_AVX512 inline __m512i Remainder(__m512i draws, const VectorDivisor& d) {
  const __m512i even = _mm512_srl_epi64(_mm512_mul_epu32(draws, d.multiplier), d.shiftEven);
  const __m512i odd =
      _mm512_srl_epi64(_mm512_mul_epu32(_mm512_srli_epi64(draws, 32), d.multiplier), d.shiftOdd);
  const __m512i quotient = _mm512_mask_blend_epi32(0xAAAA, even, odd);
  return _mm512_sub_epi32(draws, _mm512_mullo_epi32(quotient, d.side));
}

// Four-tap XOR of 16 consecutive draws whose taps start at a, b, c, d.
TARGET_AVX512 inline __m512i Xor4(const std::int32_t* a, const std::int32_t* b,
                                  const std::int32_t* c, const std::int32_t* d) {
  const __m512i abc = _mm512_ternarylogic_epi32(_mm512_loadu_si512(a), _mm512_loadu_si512(b),
                                                _mm512_loadu_si512(c), 0x96);
  return _mm512_xor_si512(abc, _mm512_loadu_si512(d));
}

TARGET_AVX512 inline __m512i Lanes0To15() {
  return _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

// The 16 entries at ring positions first ... first + 15, modulo the ring.
// Across the end they are picked from its last 16 entries and its first 16.
TARGET_AVX512 inline __m512i LoadRing(const std::int32_t* ring, std::uint32_t first) {
  first &= RandomRingMask;
  if (first + Lanes <= RandomRingSize) return _mm512_loadu_si512(ring + first);
  const std::uint32_t tailStart = RandomRingSize - Lanes;
  const auto shift = static_cast<std::int32_t>(first - tailStart);  // 1 ... 15
  const __m512i index = _mm512_add_epi32(Lanes0To15(), _mm512_set1_epi32(shift));
  return _mm512_permutex2var_epi32(_mm512_loadu_si512(ring + tailStart), index,
                                   _mm512_loadu_si512(ring));
}

// Writes v to ring positions first ... first + 15, modulo the ring. Across the
// end, v is rotated so that its lanes before the end fall into the last 16
// entries and the rest into the first 16, each written under a mask.
TARGET_AVX512 inline void StoreRing(std::int32_t* ring, std::uint32_t first, __m512i v) {
  first &= RandomRingMask;
  if (first + Lanes <= RandomRingSize) {
    _mm512_storeu_si512(ring + first, v);
    return;
  }
  const std::uint32_t tailStart = RandomRingSize - Lanes;
  const std::uint32_t past = first - tailStart;  // lanes past the end, 1 ... 15
  // Lane k of the rotation holds lane k - past of v (modulo 16).
  const __m512i rotated = _mm512_permutexvar_epi32(
      _mm512_sub_epi32(Lanes0To15(), _mm512_set1_epi32(static_cast<std::int32_t>(past))), v);
  const auto head = static_cast<__mmask16>((1u << past) - 1);
  _mm512_mask_storeu_epi32(ring + tailStart, static_cast<__mmask16>(~head), rotated);
  _mm512_mask_storeu_epi32(ring, head, rotated);
}

// The 48 draws of a batch in which a range crosses the ring's end: the same
// XORs, every range read and written in ring positions modulo its size. Out
// of line: it runs for about one batch in 70.
[[gnu::noinline, gnu::cold]] TARGET_AVX512 void DrawsAcrossEnd(std::int32_t* ring,
                                                               std::uint32_t& counter,
                                                               std::int32_t* draws) {
  const std::uint32_t next = counter + 1;
  for (std::uint32_t j = 0; j < 3; ++j) {
    const std::uint32_t first = next + j * Lanes;
    const __m512i abc = _mm512_ternarylogic_epi32(LoadRing(ring, first - RandomLag1),
                                                  LoadRing(ring, first - RandomLag2),
                                                  LoadRing(ring, first - RandomLag3), 0x96);
    const __m512i v = _mm512_xor_si512(abc, LoadRing(ring, first - RandomLag4));
    StoreRing(ring, first, v);
    _mm512_store_si512(draws + j * Lanes, v);
  }
  counter += DrawsPerBatch;
}

// What forming a batch fetches into the cache for its decision: nothing, the
// codes of its sites, or their map words and the codes of the lanes the map
// cannot refuse.
enum class Fetch { Nothing, Codes, MapAndUniformCodes };

// How a batch is screened before its codes are gathered: not at all, or lane
// by lane from the map (only the lanes it cannot refuse gather their codes).
enum class Screen { None, EachLane };

// One batch's updates, formed from its draws before they are decided.
struct Batch {
  __m512i r;
  __m512i site;
  alignas(64) std::uint32_t sites[Lanes];  // site, in memory for the prefetches and Apply
};

class BatchKernel {
 public:
  TARGET_AVX512 explicit BatchKernel(KernelState& s)
      : s_(s),
        mixed_(s.mixed),
        divisor_(MakeVectorDivisor(s.divisor)),
        side_(_mm512_set1_epi32(s.side)),
        low_(_mm512_load_si512(s.thresholds)),
        high_(_mm512_load_si512(s.thresholds + Lanes)),
        uniformMax_(_mm512_set1_epi32(static_cast<std::int32_t>(
            std::max(s.thresholds[UniformD], s.thresholds[UniformC])))) {}

  // The 16 updates whose draws are v0, v1, v2: their coordinates, draws r
  // and sites. Nothing of the lattice is read; `What` says what is fetched
  // into the cache for the decision Lead batches later.
  template <Fetch What>
  TARGET_AVX512 inline void Form(__m512i v0, __m512i v1, __m512i v2, Batch& b) const {
    const __m512i x = Remainder(Split(v0, v1, v2, SplitX), divisor_);
    const __m512i y = Remainder(Split(v0, v1, v2, SplitY), divisor_);
    b.r = Split(v0, v1, v2, SplitR);
    b.site = _mm512_add_epi32(_mm512_mullo_epi32(x, side_), y);
    _mm512_store_si512(b.sites, b.site);
    // The prefetches and Apply read the sites back from memory, one load
    // each, which costs less than taking the lanes out of the register one
    // by one.
    asm("" : "+m"(b.sites));
    if constexpr (What == Fetch::Codes) {
#pragma GCC unroll 16
      for (int lane = 0; lane < Lanes; ++lane) __builtin_prefetch(s_.codes + b.sites[lane]);
    }
    if constexpr (What == Fetch::MapAndUniformCodes) {
#pragma GCC unroll 16
      for (int lane = 0; lane < Lanes; ++lane) __builtin_prefetch(mixed_ + (b.sites[lane] >> 5));
      // The lanes whose code is read whatever their map bit says: rare in an
      // ordered lattice, where the uniform thresholds are small.
      for (auto lanes = static_cast<std::uint32_t>(_mm512_cmplt_epu32_mask(b.r, uniformMax_));
           lanes != 0; lanes &= lanes - 1) {
        __builtin_prefetch(s_.codes + b.sites[__builtin_ctz(lanes)]);
      }
    }
  }

  // Decides and applies a batch formed before; a screened batch is screened
  // as `How` says, and the batches the screen lets through are counted.
  template <Screen How>
  TARGET_AVX512 inline void Decide(const Batch& b) {
    __mmask16 lanes = 0xFFFF;
    if constexpr (How == Screen::EachLane) {
      lanes = LanesToDecide(b);
      if (lanes == 0) return;
      ++unrefused_;
    }
    const __mmask16 accepted = Accepted(lanes, b.site, b.r);
    if (accepted != 0) [[unlikely]] Apply(accepted, b);
  }

  // Batches the screen let through since the count was last reset.
  std::int64_t Unrefused() const { return unrefused_; }
  void ResetUnrefused() { unrefused_ = 0; }

 private:
  // Low five code bits of a D site among D neighbours and of a C site among
  // C neighbours: no neighbour differs.
  static constexpr int UniformD = 0;
  static constexpr int UniformC = 1;

  // The lanes that may accept: those whose draw lies below the uniform
  // thresholds, and those whose site's map bit is set. Every other lane has a
  // uniform site (bits 1 to 4 of its code clear, so its code is UniformD or
  // UniformC) and a draw at or above both uniform thresholds: refused. One
  // gather of the map words (an eighth of the codes, in a nearer cache), a
  // rotate that brings each site's bit to bit 0 (the rotate counts modulo
  // 32, so the site itself is the count).
  TARGET_AVX512 inline __mmask16 LanesToDecide(const Batch& b) const {
    const __mmask16 uniform = _mm512_cmplt_epu32_mask(b.r, uniformMax_);
    const __m512i words = _mm512_i32gather_epi32(_mm512_srli_epi32(b.site, 5), mixed_, 4);
    const __m512i bits = _mm512_rorv_epi32(words, b.site);
    return uniform | _mm512_test_epi32_mask(bits, _mm512_set1_epi32(1));
  }

  // Lanes of `lanes` whose draw lies below their site's threshold. The gather
  // reads four bytes at each site (the codes array is padded for the last);
  // the permute uses only the low five bits of each, the strategy and which
  // neighbours differ from it, which is exact because the thresholds are
  // parity-free.
  TARGET_AVX512 inline __mmask16 Accepted(__mmask16 lanes, __m512i site, __m512i r) const {
    const __m512i codes =
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, site, s_.codes, 1);
    const __m512i thresholds = _mm512_permutex2var_epi32(low_, codes, high_);
    return _mm512_mask_cmplt_epu32_mask(lanes, r, thresholds);
  }

  // The accepted lanes in order; x and y of each come back from its site.
  TARGET_AVX512 void Apply(__mmask16 accepted, const Batch& b) {
    const auto side = static_cast<std::uint32_t>(s_.side);
    while (accepted != 0) {
      const int lane = __builtin_ctz(accepted);
      const std::uint32_t x = b.sites[lane] / side;
      Switch(s_, x, b.sites[lane] - x * side);
      const auto later = static_cast<__mmask16>(0xFFFFu << (lane + 1));
      if (later == 0) break;
      accepted = Accepted(later, b.site, b.r);
    }
  }

  KernelState& s_;
  const std::uint32_t* mixed_;
  VectorDivisor divisor_;
  __m512i side_;
  __m512i low_;
  __m512i high_;
  __m512i uniformMax_;
  std::int64_t unrefused_ = 0;
};

// The generator, 48 draws at a time, straight from the ring into registers.
class BatchDraws {
 public:
  explicit BatchDraws(KernelState& s) : ring_(s.ring), counter_(*s.counter) {}

  TARGET_AVX512 inline void Next(__m512i& v0, __m512i& v1, __m512i& v2) {
    if (straight_ == 0) [[unlikely]] {
      // Batches until one of the five ring ranges (destination, four taps)
      // would wrap around the ring's end; those run without a check.
      const std::uint32_t first = counter_ + 1;
      std::uint32_t room = RandomRingSize;
      for (const std::uint32_t lag : {0u, RandomLag1, RandomLag2, RandomLag3, RandomLag4}) {
        const std::uint32_t untilEnd = RandomRingSize - ((first - lag) & RandomRingMask);
        if (untilEnd < room) room = untilEnd;
      }
      straight_ = room / DrawsPerBatch;
      if (straight_ == 0) {
        alignas(64) std::int32_t draws[DrawsPerBatch];
        DrawsAcrossEnd(ring_, counter_, draws);
        v0 = _mm512_load_si512(draws);
        v1 = _mm512_load_si512(draws + Lanes);
        v2 = _mm512_load_si512(draws + 2 * Lanes);
        return;
      }
    }
    --straight_;
    const std::uint32_t next = counter_ + 1;
    std::int32_t* const out = ring_ + (next & RandomRingMask);
    const std::int32_t* const a = ring_ + ((next - RandomLag1) & RandomRingMask);
    const std::int32_t* const b = ring_ + ((next - RandomLag2) & RandomRingMask);
    const std::int32_t* const c = ring_ + ((next - RandomLag3) & RandomRingMask);
    const std::int32_t* const d = ring_ + ((next - RandomLag4) & RandomRingMask);
    v0 = Xor4(a, b, c, d);
    v1 = Xor4(a + Lanes, b + Lanes, c + Lanes, d + Lanes);
    v2 = Xor4(a + 2 * Lanes, b + 2 * Lanes, c + 2 * Lanes, d + 2 * Lanes);
    _mm512_storeu_si512(out, v0);
    _mm512_storeu_si512(out + Lanes, v1);
    _mm512_storeu_si512(out + 2 * Lanes, v2);
    counter_ += DrawsPerBatch;
  }

 private:
  std::int32_t* ring_;
  std::uint32_t& counter_;
  std::uint32_t straight_ = 0;
};

// A batch is decided Lead batches after it was formed, so that the codes
// its prefetch asked for have come from memory by then (112 updates, about
// 0.4 to 1.5 us on a large lattice); Lead + 1 formed batches are kept.
// While a lane's switch repaints, the generator holds the rest of its batch
// and Lead batches more: fewer than (Lead + 1) * 48 = 384 draws, within the
// one block of draws the kernel's contract allows.
constexpr std::int64_t Lead = 7;
constexpr std::int64_t Formed = Lead + 1;
static_assert((Lead + 1) * DrawsPerBatch <= RandomBlockSize);

// What forming fetches for a batch decided as `How` says, with or without
// prefetches.
template <Screen How, bool Prefetch>
constexpr Fetch FetchFor() {
  if constexpr (!Prefetch) return Fetch::Nothing;
  if constexpr (How == Screen::EachLane) return Fetch::MapAndUniformCodes;
  return Fetch::Codes;
}

// Decides batches from ... to - 1, forming each batch Lead later first, up
// to the last of the `batches`. A batch formed fetches what its decision
// reads first: its map words where the map screens, its codes otherwise.
// Only the codes of the few lanes the map lets through come late (a batch
// formed near the end of a chunk may guess wrong, which also costs only
// time).
template <Screen How, bool Prefetch>
TARGET_AVX512 inline void FormAndDecide(BatchKernel& kernel, BatchDraws& draws, Batch* formed,
                                        std::int64_t from, std::int64_t to,
                                        std::int64_t batches) {
  for (std::int64_t k = from; k < to; ++k) {
    if (k + Lead < batches) {
      __m512i v0, v1, v2;
      draws.Next(v0, v1, v2);
      kernel.Form<FetchFor<How, Prefetch>()>(v0, v1, v2, formed[(k + Lead) % Formed]);
    }
    kernel.Decide<How>(formed[k % Formed]);
  }
}

// The screen pays where most batches pass it and costs where few do, as
// among many small domains. So the batches go in chunks: a screened chunk in
// which fewer than half were refused turns the screen off for the next
// SkipChunks chunks, after which a chunk tries it again. Which batches are
// screened never changes a decision.
constexpr std::int64_t ChunkBatches = 64;
constexpr int SkipChunks = 16;

// Decides the batches in chunks, screened as `How` says by the rule above.
template <Screen How, bool Prefetch>
TARGET_AVX512 inline void DecideInChunks(BatchKernel& kernel, BatchDraws& draws, Batch* formed,
                                         std::int64_t batches) {
  int unscreenedChunks = 0;
  for (std::int64_t from = 0; from < batches;) {
    const std::int64_t to = std::min(batches, from + ChunkBatches);
    if (unscreenedChunks > 0) {
      FormAndDecide<Screen::None, Prefetch>(kernel, draws, formed, from, to, batches);
      --unscreenedChunks;
    } else {
      kernel.ResetUnrefused();
      FormAndDecide<How, Prefetch>(kernel, draws, formed, from, to, batches);
      if (2 * kernel.Unrefused() > to - from) unscreenedChunks = SkipChunks;
    }
    from = to;
  }
}

template <Screen How, bool Prefetch>
TARGET_AVX512 void RunBatches(KernelState& s, std::int64_t count) {
  BatchKernel kernel(s);
  BatchDraws draws(s);
  // Forming reads only draws, never the lattice, so the decisions still come
  // in order, each on the lattice as the ones before it left it; while a
  // switch repaints, the generator is up to Lead batches ahead.
  const std::int64_t batches = count / Lanes;
  Batch formed[Formed];
  for (std::int64_t k = 0; k < std::min(batches, Lead); ++k) {
    __m512i v0, v1, v2;
    draws.Next(v0, v1, v2);
    kernel.Form<FetchFor<How, Prefetch>()>(v0, v1, v2, formed[k]);
  }
  if constexpr (How == Screen::None) {
    FormAndDecide<Screen::None, Prefetch>(kernel, draws, formed, 0, batches, batches);
  } else {
    DecideInChunks<How, Prefetch>(kernel, draws, formed, batches);
  }
  for (std::int64_t i = count % Lanes; i > 0; --i) UpdateOne(s);
}

}  // namespace

// The map screens from KernelMapFromSide on; below, a lane's map word costs one
// gather like its code and the codes are near enough (kernel_detail.h has
// the figures), so every batch gathers its codes, prefetched from
// PrefetchFromSide on.
TARGET_AVX512 void RunKernelAvx512(KernelState& s, std::int64_t count) {
  if (s.mixed != nullptr && s.side >= KernelMapFromSide) {
    RunBatches<Screen::EachLane, true>(s, count);
  } else if (s.side >= PrefetchFromSide) {
    RunBatches<Screen::None, true>(s, count);
  } else {
    RunBatches<Screen::None, false>(s, count);
  }
}

TARGET_AVX512 void ReduceDrawsAvx512(const CoordinateDivisor& divisor, const std::int32_t* draws,
                                     std::int32_t* coordinates, std::int64_t count) {
  const VectorDivisor d = MakeVectorDivisor(divisor);
  std::int64_t i = 0;
  for (; i + Lanes <= count; i += Lanes) {
    _mm512_storeu_si512(coordinates + i, Remainder(_mm512_loadu_si512(draws + i), d));
  }
  for (; i < count; ++i) {
    coordinates[i] =
        static_cast<std::int32_t>(divisor.Remainder(static_cast<std::uint32_t>(draws[i])));
  }
}

}  // namespace coordgame::detail
