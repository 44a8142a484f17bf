// 32-bit two's-complement arithmetic with wrap-around, as the show's run-time integer code
// expects it. Signed overflow is undefined in C++, so every operation that may wrap goes
// through these helpers, which compute in uint32_t and convert back (well defined since
// C++20). Right shifts of signed values are arithmetic (floor), division truncates toward
// zero and INT32_MIN / -1 gives INT32_MIN instead of trapping.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace retrace {

constexpr int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t wrap_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t wrap_neg(int32_t a) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}
// Arithmetic shift right (rounds toward minus infinity); C++20 defines >> on negatives so.
constexpr int32_t asr(int32_t a, int n) {
    return a >> n;
}
// Shift left keeping the low 32 bits.
constexpr int32_t wrap_shl(int32_t a, int n) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << n);
}
// Truncating division; the one overflowing case yields INT32_MIN like the 386's result
// register would hold if it did not trap. Division by zero is the caller's business.
constexpr int32_t div_trunc(int32_t a, int32_t b) {
    if (b == -1) return wrap_neg(a);
    return a / b;
}

// Float to integer, round to nearest with ties to even (the FPU's default mode). Values
// outside the int32 range give INT32_MIN, the FPU's "integer indefinite".
inline int32_t round_to_int32(double x) {
    double r = std::nearbyint(x);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

} // namespace retrace
