#pragma once
// Marks a function to be built several times: for x86-64 processors with
// AVX-512, for those with AVX2, and for the baseline. The loader picks the
// build that suits the processor the program runs on, so number-crunching
// loops use the widest vector registers available without the program
// requiring them. Elsewhere the function is built once.
//
// WITH_WIDE_VECTORS names instruction sets, so the helpers a function calls
// are still inlined into each build (and vectorised there). For a loop that
// calls nothing, WITH_WIDE_VECTORS_AND_FMA names processor generations
// instead, which also brings fused multiply-add to the AVX2 build.
#if defined(__x86_64__) && defined(__ELF__)
#define WITH_WIDE_VECTORS __attribute__((target_clones("avx512f", "avx2", "default")))
#define WITH_WIDE_VECTORS_AND_FMA \
  __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define WITH_WIDE_VECTORS
#define WITH_WIDE_VECTORS_AND_FMA
#endif
