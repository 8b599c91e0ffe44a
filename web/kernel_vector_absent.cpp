// The vector kernels' entry points for a build without them (WebAssembly).
// There the processor checks find no AVX-512 (random.cpp), so the kernel
// always runs the portable blocks and these are never reached; they exist
// only so that kernel.cpp links unchanged.

#include <cstdlib>

#include "model/kernel.h"

namespace coordgame::detail {

void RunKernelAvx512(KernelState&, std::int64_t) { std::abort(); }

void ReduceDrawsAvx512(const CoordinateDivisor&, const std::int32_t*, std::int32_t*, std::int64_t) {
  std::abort();
}

}  // namespace coordgame::detail
