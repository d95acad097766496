// CORVISO_VECTOR_CLONES: put in front of a function whose loops vectorise, so that GCC builds it twice, for
// AVX2 and for the baseline x86-64, and the loader picks the variant the processor can run.
//
// Use:
//  1. #include "VectorClones.h"
//     CORVISO_VECTOR_CLONES
//     void axpy(int n, float a, const float* x, float* y) { for (int i = 0; i < n; ++i) y[i] += a * x[i]; }
//
// The AVX2 variant does not enable fused multiply-add, so element-wise code gives identical results in both
// variants; a sum keeps its order only when the code writes the order out (the compiler never reorders float
// additions). Elsewhere (other compilers, other processors, sanitized builds, whose runtimes are not up yet
// when the clones' resolver runs at load time) the macro is empty and the baseline code runs.
//
// CORVISO_VECTOR_TARGETS is 1 where these variants exist: code that picks its variant itself (a vector width
// per instruction set, __attribute__((target("avx512f"))) chosen by __builtin_cpu_supports) is built only
// then. AVX-512 includes fused multiply-add, so a file with such a variant is compiled with -ffp-contract=off.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define CORVISO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define CORVISO_VECTOR_TARGETS 1
#else
#define CORVISO_VECTOR_CLONES
#define CORVISO_VECTOR_TARGETS 0
#endif
