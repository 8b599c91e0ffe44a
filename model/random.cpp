#include "model/random.h"

#include <initializer_list>

#if defined(__wasm_simd128__)
#include <array>
#include <cstddef>
#include <utility>

#include "model/random_wasm.h"
#endif

namespace coordgame {

void SeedRing(std::int32_t* ring, std::int32_t seed) {
  // Exact 64-bit integer arithmetic: every product is below 2^46, and the
  // remainder equals the floating-point remainder of the same product.
  constexpr std::int64_t multiplier = 16807;
  constexpr std::int64_t modulus = 2147483647;
  std::int64_t value = seed;
  for (std::int32_t i = 0; i < RandomRingSize; ++i) {
    value = value * multiplier % modulus;
    ring[i] = static_cast<std::int32_t>(value);
  }
}

namespace {

// The block loops are compiled once per instruction set from one body, so
// every path computes the same integers; AdvanceRing picks one at run time
// (the best the machine has, or the one a test forces). update_bench and
// random_bench show what each costs.
#if defined(__x86_64__) && defined(__GNUC__)
#define COORDGAME_X86 1
#define TARGET_AVX2 __attribute__((target("avx2")))
#define TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))
#else
#define TARGET_AVX2
#define TARGET_AVX512
#endif

// One run of draws whose five ring ranges (four taps, one destination) are
// contiguous. The destination lies at least RandomLag1 >= n entries after
// each tap and at least RandomRingSize - RandomLag4 entries before it, so no
// range overlaps the destination and the loop vectorises with no aliasing
// check.
[[gnu::always_inline]] inline void XorRunBody(std::int32_t* __restrict out,
                                              const std::int32_t* __restrict a,
                                              const std::int32_t* __restrict b,
                                              const std::int32_t* __restrict c,
                                              const std::int32_t* __restrict d, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) out[i] = a[i] ^ b[i] ^ c[i] ^ d[i];
}

// The same, storing each draw a second time in `draws`, outside the ring,
// and its remainder by the side, reduce(draw), in `coordinates`. Inlined into
// each version below, so that the remainder vectorises with the rest.
template <class Reduce>
[[gnu::always_inline]] inline void XorCopyRun(std::int32_t* __restrict out,
                                              std::int32_t* __restrict draws,
                                              std::int32_t* __restrict coordinates,
                                              const std::int32_t* __restrict a,
                                              const std::int32_t* __restrict b,
                                              const std::int32_t* __restrict c,
                                              const std::int32_t* __restrict d, std::uint32_t n,
                                              Reduce reduce) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::int32_t v = a[i] ^ b[i] ^ c[i] ^ d[i];
    out[i] = v;
    draws[i] = v;
    coordinates[i] = static_cast<std::int32_t>(reduce(static_cast<std::uint32_t>(v)));
  }
}

// Per path: the plain run; the run with copies for the window's side as a
// constant (GCC turns the remainder by 420 into shifts and subtractions
// besides the multiply, which update_bench measured 15% faster per draw than
// the run-time divisor's second multiply); the run with copies for any side
// by the divisor's multiply and shift, which vectorises where a division
// would not.
#define XOR_RUNS(suffix, target)                                                                \
  target void XorRun##suffix(std::int32_t* out, const std::int32_t* a, const std::int32_t* b,   \
                             const std::int32_t* c, const std::int32_t* d, std::uint32_t n) {   \
    XorRunBody(out, a, b, c, d, n);                                                             \
  }                                                                                             \
  target void XorRunWindowSide##suffix(std::int32_t* out, std::int32_t* draws,                  \
                                       std::int32_t* coordinates, const std::int32_t* a,        \
                                       const std::int32_t* b, const std::int32_t* c,            \
                                       const std::int32_t* d, std::uint32_t n) {                \
    XorCopyRun(out, draws, coordinates, a, b, c, d, n,                                          \
               [](std::uint32_t u) { return u % static_cast<std::uint32_t>(LatticeSide); });    \
  }                                                                                             \
  target void XorRunAnySide##suffix(std::int32_t* out, std::int32_t* draws,                     \
                                    std::int32_t* coordinates, const std::int32_t* a,           \
                                    const std::int32_t* b, const std::int32_t* c,               \
                                    const std::int32_t* d, std::uint32_t n,                     \
                                    CoordinateDivisor divisor) {                                \
    XorCopyRun(out, draws, coordinates, a, b, c, d, n,                                          \
               [divisor](std::uint32_t u) { return divisor.Remainder(u); });                    \
  }
#if defined(__wasm_simd128__)
// WebAssembly's plain path, with the remainder by the side in 4 lanes
// (random_wasm.h says how, and why it is written out), for AdvanceRing's
// callers that want the coordinates copied out. The web engine's own step
// reads its draws straight from the ring (kernel_wasm.cpp); these runs keep
// the lanes' remainder checked against one draw at a time for every side
// (web_generator_probe).
template <std::uint32_t HighShift>
void XorCopyRunWasm(std::int32_t* __restrict out, std::int32_t* __restrict draws,
                    std::int32_t* __restrict coordinates, const std::int32_t* __restrict a,
                    const std::int32_t* __restrict b, const std::int32_t* __restrict c,
                    const std::int32_t* __restrict d, std::uint32_t n, CoordinateDivisor divisor) {
  const v128_t multipliers = wasm_u32x4_splat(divisor.multiplier);
  const v128_t side = wasm_u32x4_splat(divisor.side);
  std::uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const v128_t v = wasm_v128_xor(wasm_v128_xor(wasm_v128_load(a + i), wasm_v128_load(b + i)),
                                   wasm_v128_xor(wasm_v128_load(c + i), wasm_v128_load(d + i)));
    wasm_v128_store(out + i, v);
    wasm_v128_store(draws + i, v);
    wasm_v128_store(coordinates + i, detail::RemainderLanes<HighShift>(v, multipliers, side));
  }
  XorCopyRun(out + i, draws + i, coordinates + i, a + i, b + i, c + i, d + i, n - i,
             [divisor](std::uint32_t u) { return divisor.Remainder(u); });
}

// The run for any side: the instantiation for its HighShift (sides 2 ...
// 2^15, what CoordinateDivisor serves).
template <std::size_t... HighShift>
constexpr auto XorCopyRunsWasm(std::index_sequence<HighShift...>) {
  return std::array{&XorCopyRunWasm<HighShift>...};
}
void XorCopyRunWasmAnySide(std::int32_t* out, std::int32_t* draws, std::int32_t* coordinates,
                           const std::int32_t* a, const std::int32_t* b, const std::int32_t* c,
                           const std::int32_t* d, std::uint32_t n, CoordinateDivisor divisor) {
  static constexpr auto runs = XorCopyRunsWasm(std::make_index_sequence<detail::WasmHighShifts>());
  runs[divisor.shift - 32](out, draws, coordinates, a, b, c, d, n, divisor);
}
void XorRunPlain(std::int32_t* out, const std::int32_t* a, const std::int32_t* b,
                 const std::int32_t* c, const std::int32_t* d, std::uint32_t n) {
  XorRunBody(out, a, b, c, d, n);
}
void XorRunWindowSidePlain(std::int32_t* out, std::int32_t* draws, std::int32_t* coordinates,
                           const std::int32_t* a, const std::int32_t* b, const std::int32_t* c,
                           const std::int32_t* d, std::uint32_t n) {
  constexpr CoordinateDivisor divisor(LatticeSide);
  XorCopyRunWasm<divisor.shift - 32>(out, draws, coordinates, a, b, c, d, n, divisor);
}
void XorRunAnySidePlain(std::int32_t* out, std::int32_t* draws, std::int32_t* coordinates,
                        const std::int32_t* a, const std::int32_t* b, const std::int32_t* c,
                        const std::int32_t* d, std::uint32_t n, CoordinateDivisor divisor) {
  XorCopyRunWasmAnySide(out, draws, coordinates, a, b, c, d, n, divisor);
}
#else
XOR_RUNS(Plain, )
#endif
XOR_RUNS(Avx2, TARGET_AVX2)
XOR_RUNS(Avx512, TARGET_AVX512)
#undef XOR_RUNS

// One run on `path`: plain when draws is null, else with copies.
void XorRun(VectorPath path, std::int32_t* out, std::int32_t* draws, std::int32_t* coordinates,
            const std::int32_t* a, const std::int32_t* b, const std::int32_t* c,
            const std::int32_t* d, std::uint32_t n, const CoordinateDivisor& divisor) {
  const bool windowSide = divisor.side == static_cast<std::uint32_t>(LatticeSide);
#define XOR_RUN_ON(suffix)                                                             \
  if (draws == nullptr) return XorRun##suffix(out, a, b, c, d, n);                     \
  if (windowSide) return XorRunWindowSide##suffix(out, draws, coordinates, a, b, c, d, n); \
  return XorRunAnySide##suffix(out, draws, coordinates, a, b, c, d, n, divisor)
  switch (path) {
    case VectorPath::Avx512:
      XOR_RUN_ON(Avx512);
    case VectorPath::Avx2:
      XOR_RUN_ON(Avx2);
    case VectorPath::Plain:
      break;
  }
  XOR_RUN_ON(Plain);
#undef XOR_RUN_ON
}

// Entries from ring position `position` up to the end of the ring.
inline std::uint32_t UntilRingEnd(std::uint32_t position) { return RandomRingSize - position; }

}  // namespace

bool VectorPathAvailable(VectorPath path) {
#ifdef COORDGAME_X86
  switch (path) {
    case VectorPath::Plain:
      return true;
    case VectorPath::Avx2:
      return __builtin_cpu_supports("avx2");
    case VectorPath::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  }
  return false;
#else
  return path == VectorPath::Plain;
#endif
}

VectorPath BestVectorPath() {
  static const VectorPath best = VectorPathAvailable(VectorPath::Avx512) ? VectorPath::Avx512
                                 : VectorPathAvailable(VectorPath::Avx2) ? VectorPath::Avx2
                                                                         : VectorPath::Plain;
  return best;
}

const char* VectorPathName(VectorPath path) {
  switch (path) {
    case VectorPath::Avx512:
      return "avx512";
    case VectorPath::Avx2:
      return "avx2";
    case VectorPath::Plain:
      break;
  }
  return "plain";
}

void AdvanceRing(std::int32_t* ring, std::uint32_t& counter, std::uint32_t count,
                 std::int32_t* draws, std::int32_t* coordinates, const CoordinateDivisor& divisor,
                 VectorPath path) {
  std::uint32_t drawn = counter;
  while (count > 0) {
    const std::uint32_t first = drawn + 1;
    const std::uint32_t out = first & RandomRingMask;
    const std::uint32_t a = (first - RandomLag1) & RandomRingMask;
    const std::uint32_t b = (first - RandomLag2) & RandomRingMask;
    const std::uint32_t c = (first - RandomLag3) & RandomRingMask;
    const std::uint32_t d = (first - RandomLag4) & RandomRingMask;
    // Stop the run where the block ends or any of the five ranges reaches the
    // end of the ring; the next run starts again at position 0 for that range.
    std::uint32_t n = count < RandomBlockSize ? count : RandomBlockSize;
    for (const std::uint32_t position : {out, a, b, c, d}) {
      const std::uint32_t room = UntilRingEnd(position);
      if (room < n) n = room;
    }
    XorRun(path, ring + out, draws, coordinates, ring + a, ring + b, ring + c, ring + d, n,
           divisor);
    if (draws != nullptr) {
      draws += n;
      coordinates += n;
    }
    drawn += n;
    count -= n;
  }
  counter = drawn;
}

}  // namespace coordgame
