#pragma once
// Marks a function to be built several times: for x86-64 processors with
// AVX-512, for those with AVX2, and for the baseline. The loader picks the
// build that suits the processor the program runs on, so number-crunching
// loops use the widest vector registers available without the program
// requiring them. Elsewhere the function is built once.
//
// WITH_WIDE_VECTORS names instruction sets, so helpers the function inlines
// are vectorised for each build. For a loop that calls nothing,
// WITH_WIDE_VECTORS_AND_FMA names processor generations instead, which also
// brings fused multiply-add to the AVX2 build.
//
// The loader runs the code that picks a build before the sanitizers' run
// time is ready, so sanitizer builds keep the baseline build only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORLAVO_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ORLAVO_SANITIZED_BUILD 1
#endif
#endif

#if defined(__x86_64__) && defined(__ELF__) && !defined(ORLAVO_SANITIZED_BUILD)
#define ORLAVO_WIDE_VECTOR_BUILDS 1
#define WITH_WIDE_VECTORS __attribute__((target_clones("avx512f", "avx2", "default")))
#define WITH_WIDE_VECTORS_AND_FMA \
  __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define ORLAVO_WIDE_VECTOR_BUILDS 0
#define WITH_WIDE_VECTORS
#define WITH_WIDE_VECTORS_AND_FMA
#endif
