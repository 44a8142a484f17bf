#include "frontends/web/resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace retrace::frontends::web {

namespace {

// Taps at a ratio of 1 or more: with the Kaiser window below (about 80 dB of stopband) the
// transition band is 0.052 of the input rate, so the passband reaches 91 % of the input's
// Nyquist frequency and the stopband starts before it.
constexpr size_t base_taps = 96;
constexpr double passband = 0.455; // cutoff, in cycles per sample of the lower of the two rates
constexpr double kaiser_beta = 7.857;

// The modified Bessel function I0, by its power series (converges fast for our beta).
double bessel_i0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

constexpr double pi = 3.14159265358979323846;

} // namespace

Resampler::Resampler(uint64_t in_numerator, uint64_t in_denominator, uint64_t out_hz) {
    if (in_numerator == 0 || in_denominator == 0 || out_hz == 0)
        throw std::invalid_argument("resampler rates must be positive");
    // out / in = out_hz x in_denominator / in_numerator = L / M.
    const uint64_t l = out_hz * in_denominator;
    const uint64_t m = in_numerator;
    const uint64_t g = std::gcd(l, m);
    up_ = l / g;
    down_ = m / g;
    if (up_ > 65536) throw std::invalid_argument("resampler ratio needs too many phases");

    const double ratio = static_cast<double>(up_) / static_cast<double>(down_);
    if (passthrough()) {
        taps_ = 0;
    } else {
        // Going down, the cutoff follows the output's Nyquist frequency and the filter grows
        // by the same factor to keep its transition band.
        const double scale = std::min(1.0, ratio);
        taps_ = static_cast<size_t>(std::ceil(static_cast<double>(base_taps) / scale));
        taps_ += taps_ % 2;
        const double cutoff = passband * scale;
        const double half = static_cast<double>(taps_) / 2.0;
        const double window_norm = bessel_i0(kaiser_beta);
        coefficients_.resize(up_ * taps_);
        std::vector<double> row(taps_);
        // Row r holds phase r x M mod L: the phases in the order the outputs step through
        // them, so that the outputs of a call read the table front to back. (In phase order
        // each output's row lies far from the last, and the table, which the show's drawing
        // pushes out of the cache between two calls, comes back a cache miss at a time.)
        for (uint64_t r = 0; r < up_; ++r) {
            const uint64_t phase = r * down_ % up_;
            const double frac = static_cast<double>(phase) / static_cast<double>(up_);
            double sum = 0;
            for (size_t j = 0; j < taps_; ++j) {
                const double t = static_cast<double>(j) + frac - half; // tap j reads frame base - j
                const double x = 2.0 * cutoff * t;
                const double sinc = x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
                const double u = t / half;
                const double window =
                    std::fabs(u) >= 1.0
                        ? 0.0
                        : bessel_i0(kaiser_beta * std::sqrt(1.0 - u * u)) / window_norm;
                row[j] = 2.0 * cutoff * sinc * window;
                sum += row[j];
            }
            // Stored oldest frame first, once for both channels (half the table to bring
            // back into the cache); every phase sums to 1, so a constant passes unchanged
            // (no ripple at the phase rate).
            float* c = coefficients_.data() + r * taps_;
            for (size_t i = 0; i < taps_; ++i) c[i] = static_cast<float>(row[taps_ - 1 - i] / sum);
        }
    }
    // The filter starts on silence: taps_ - 1 frames of zeros before input frame 0.
    if (taps_ > 0) {
        history_.assign(2 * (taps_ - 1), 0.0f);
        history_first_ = -static_cast<int64_t>(taps_ - 1);
    }
}

namespace {

// An output frame is the dot product of a phase's taps with the history ending at the
// newest frame it reads, in four running sums (left and right of the even frames, left and
// right of the odd ones), each added up oldest frame first, the pairs joined at the end.
// Vector registers or not, every sum sees the same operations in the same order, so both
// forms give the same bits. Two outputs are made side by side: each one's sums are a chain
// of dependent additions, and two chains keep the adder busy. `frames` is even.
#if defined(__wasm_simd128__)
struct Sums {
    v128_t v = wasm_f32x4_splat(0.0f);
};
inline v128_t pairs_low(v128_t taps) {
    return wasm_i32x4_shuffle(taps, taps, 0, 0, 1, 1);
}
inline v128_t pairs_high(v128_t taps) {
    return wasm_i32x4_shuffle(taps, taps, 2, 2, 3, 3);
}
inline v128_t mul(v128_t a, const float* x) {
    return wasm_f32x4_mul(a, wasm_v128_load(x));
}
void accumulate_two(Sums& s, const float* c, const float* x, Sums& t, const float* d,
                    const float* y, size_t frames) {
    // The sums stay in locals: through the references they would go to memory and back on
    // every step, as far as the compiler knows they may alias the taps.
    size_t f = 0;
    v128_t s0 = s.v, t0 = t.v;
    for (; f + 4 <= frames; f += 4) {
        const v128_t taps_s = wasm_v128_load(c + f);
        const v128_t taps_t = wasm_v128_load(d + f);
        const v128_t ms0 = mul(pairs_low(taps_s), x + 2 * f);
        const v128_t mt0 = mul(pairs_low(taps_t), y + 2 * f);
        const v128_t ms1 = mul(pairs_high(taps_s), x + 2 * f + 4);
        const v128_t mt1 = mul(pairs_high(taps_t), y + 2 * f + 4);
        s0 = wasm_f32x4_add(wasm_f32x4_add(s0, ms0), ms1);
        t0 = wasm_f32x4_add(wasm_f32x4_add(t0, mt0), mt1);
    }
    if (f < frames) {
        s0 = wasm_f32x4_add(s0, mul(pairs_low(wasm_v128_load64_zero(c + f)), x + 2 * f));
        t0 = wasm_f32x4_add(t0, mul(pairs_low(wasm_v128_load64_zero(d + f)), y + 2 * f));
    }
    s.v = s0;
    t.v = t0;
}
void store(const Sums& s, float* out) {
    out[0] = wasm_f32x4_extract_lane(s.v, 0) + wasm_f32x4_extract_lane(s.v, 2);
    out[1] = wasm_f32x4_extract_lane(s.v, 1) + wasm_f32x4_extract_lane(s.v, 3);
}
#else
struct Sums {
    float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
};
void accumulate_two(Sums& s, const float* c, const float* x, Sums& t, const float* d,
                    const float* y, size_t frames) {
    Sums a = s, b = t;
    for (size_t f = 0; f < frames; f += 2) {
        a.a0 += c[f] * x[2 * f];
        a.a1 += c[f] * x[2 * f + 1];
        a.a2 += c[f + 1] * x[2 * f + 2];
        a.a3 += c[f + 1] * x[2 * f + 3];
        b.a0 += d[f] * y[2 * f];
        b.a1 += d[f] * y[2 * f + 1];
        b.a2 += d[f + 1] * y[2 * f + 2];
        b.a3 += d[f + 1] * y[2 * f + 3];
    }
    s = a;
    t = b;
}
void store(const Sums& s, float* out) {
    out[0] = s.a0 + s.a2;
    out[1] = s.a1 + s.a3;
}
#endif

} // namespace

void Resampler::process(const float* in, size_t frames, std::vector<float>& out) {
    if (passthrough()) {
        out.insert(out.end(), in, in + 2 * frames);
        return;
    }
    history_.insert(history_.end(), in, in + 2 * frames);
    input_frames_ += static_cast<int64_t>(frames);
    const int64_t newest = input_frames_ - 1;
    // Room for every output the input allows (at most ceil(frames x L / M) + 1), trimmed after.
    const size_t first = out.size();
    out.resize(first + 2 * (static_cast<size_t>(static_cast<uint64_t>(frames) * up_ / down_) + 2));
    float* to = out.data() + first;
    const int64_t oldest_tap = static_cast<int64_t>(taps_ - 1) + history_first_;
    const auto window = [&](int64_t base) { return history_.data() + 2 * (base - oldest_tap); };
    // Each output's phase is M on from the last's (mod L): its row, one on.
    const auto next_row = [&](uint64_t row) { return row + 1 == up_ ? 0 : row + 1; };
    while (base_ <= newest) {
        const float* c0 = coefficients_.data() + row_ * taps_;
        const float* x0 = window(base_);
        uint64_t phase = phase_ + down_;
        const int64_t base = base_ + static_cast<int64_t>(phase / up_);
        phase %= up_;
        const uint64_t row = next_row(row_);
        // The last output of the input so far comes alone (its partner reads its own
        // window again, and is dropped).
        const bool single = base > newest;
        const float* c1 = single ? c0 : coefficients_.data() + row * taps_;
        const float* x1 = single ? x0 : window(base);
        Sums s0, s1;
        accumulate_two(s0, c0, x0, s1, c1, x1, taps_);
        store(s0, to);
        to += 2;
        phase_ = phase;
        row_ = row;
        base_ = base;
        if (single) break;
        store(s1, to);
        to += 2;
        phase_ += down_;
        base_ += static_cast<int64_t>(phase_ / up_);
        phase_ %= up_;
        row_ = next_row(row_);
    }
    out.resize(static_cast<size_t>(to - out.data()));
    // Keep the taps_ - 1 frames before the next output's newest frame.
    const int64_t keep_from = base_ - static_cast<int64_t>(taps_ - 1);
    if (keep_from - history_first_ > 4096) {
        const int64_t drop = std::min<int64_t>(keep_from, input_frames_) - history_first_;
        history_.erase(history_.begin(), history_.begin() + 2 * drop);
        history_first_ += drop;
    }
}

} // namespace retrace::frontends::web
