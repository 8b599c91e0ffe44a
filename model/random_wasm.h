#pragma once

// WebAssembly's lane form of CoordinateDivisor::Remainder, shared by the
// generator's block loops (random.cpp) and the WebAssembly kernel
// (kernel_wasm.cpp). Only the WebAssembly build with SIMD includes it.

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

#include <cstdint>

#include "model/random.h"

namespace coordgame::detail {

// draw % side in each of four lanes of draws below 2^31, with
// HighShift = divisor.shift - 32 and `multipliers` and `sides` the divisor's
// multiplier and side in every lane. For every side from 2 up,
// CoordinateDivisor's shift is 31 + l with l >= 1, so the quotient is the high
// half of each draw's 64-bit product with the multiplier, shifted right by
// l - 1: i64x2.extmul_low/high_i32x4_u make the products, one shuffle takes
// their high halves, and every lane is the integer Remainder gives. Left to
// the vectoriser, clang 14 multiplies in full 64 x 64-bit lanes, which V8
// emulates in eight instructions, and shifts lane by lane: node 20 measured
// the generator's runs at 1.75 ns a draw against 0.6 written out. Written
// out, then, with two guards against clang 14's own rewrites:
// - HighShift is a constant, one instantiation per l: a shift by a value
//   from outside the loop would again be split into four scalar shifts;
// - the multiplier passes through an empty asm statement here, inside the
//   caller's loop: with its widening hoisted out of the loop, the multiply no
//   longer matches extmul and is a full 64 x 64-bit one again.
template <std::uint32_t HighShift>
[[gnu::always_inline]] inline v128_t RemainderLanes(v128_t draws, v128_t multipliers, v128_t sides) {
  v128_t multiplier = multipliers;
  __asm__ volatile("" : "+r"(multiplier));
  const v128_t low = wasm_u64x2_extmul_low_u32x4(draws, multiplier);
  const v128_t high = wasm_u64x2_extmul_high_u32x4(draws, multiplier);
  const v128_t quotient = wasm_u32x4_shr(wasm_i32x4_shuffle(low, high, 1, 3, 5, 7), HighShift);
  return wasm_i32x4_sub(draws, wasm_i32x4_mul(quotient, sides));
}

// The HighShifts of the sides CoordinateDivisor serves (2 ... 2^15): one
// instantiation each, picked by divisor.shift - 32.
inline constexpr std::uint32_t WasmHighShifts = 15;

}  // namespace coordgame::detail

#endif
