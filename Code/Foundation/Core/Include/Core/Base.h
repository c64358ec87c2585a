/*
 * Short aliases for the standard number types and macros over GCC and Clang builtins and
 * attributes.
 */
#pragma once
// Fixed-width integer names, compiler hints and the assertion macros every module uses.

#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
using usize = std::size_t;
using isize = std::ptrdiff_t;
using f32 = float;
using f64 = double;

// The double negation turns any truthy value into 1, so a condition such as 4 still matches the
// expected value.
#define CORE_LIKELY(x) __builtin_expect(!!(x), 1)
#define CORE_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define CORE_NOINLINE __attribute__((noinline))
#define CORE_FORCEINLINE inline __attribute__((always_inline))

#include "Core/Assert.h"
