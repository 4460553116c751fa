// Compiler hints shared by every folder: forced inlining and branch weights
// for the per-symbol paths of the coders. Header-only; includes no OS header.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define VORN_FORCE_INLINE inline __attribute__((always_inline))
#define VORN_NOINLINE __attribute__((noinline))
#define VORN_LIKELY(x) __builtin_expect(!!(x), 1)
#define VORN_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VORN_PREFETCH(p) __builtin_prefetch(p)
#else
#define VORN_FORCE_INLINE inline
#define VORN_NOINLINE
#define VORN_LIKELY(x) (x)
#define VORN_UNLIKELY(x) (x)
#define VORN_PREFETCH(p) ((void)(p))
#endif
