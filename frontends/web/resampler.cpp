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
    if (in_numerator == 0 || in_denominator == 0 || out_hz == 0) throw std::invalid_argument("resampler rates must be positive");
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
        coefficients_.resize(up_ * 2 * taps_);
        std::vector<double> row(taps_);
        for (uint64_t phase = 0; phase < up_; ++phase) {
            const double frac = static_cast<double>(phase) / static_cast<double>(up_);
            double sum = 0;
            for (size_t j = 0; j < taps_; ++j) {
                const double t = static_cast<double>(j) + frac - half; // tap j reads frame base - j
                const double x = 2.0 * cutoff * t;
                const double sinc = x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
                const double u = t / half;
                const double window = std::fabs(u) >= 1.0 ? 0.0 : bessel_i0(kaiser_beta * std::sqrt(1.0 - u * u)) / window_norm;
                row[j] = 2.0 * cutoff * sinc * window;
                sum += row[j];
            }
            // Stored oldest frame first and once per channel, so that a phase is one run of
            // multiply-adds over the interleaved history; every phase sums to 1, so a
            // constant passes unchanged (no ripple at the phase rate).
            float* c = coefficients_.data() + phase * 2 * taps_;
            for (size_t i = 0; i < taps_; ++i) {
                const float v = static_cast<float>(row[taps_ - 1 - i] / sum);
                c[2 * i] = v;
                c[2 * i + 1] = v;
            }
        }
    }
    // The filter starts on silence: taps_ - 1 frames of zeros before input frame 0.
    if (taps_ > 0) {
        history_.assign(2 * (taps_ - 1), 0.0f);
        history_first_ = -static_cast<int64_t>(taps_ - 1);
    }
}

void Resampler::process(const float* in, size_t frames, std::vector<float>& out) {
    if (passthrough()) {
        out.insert(out.end(), in, in + 2 * frames);
        return;
    }
    history_.insert(history_.end(), in, in + 2 * frames);
    input_frames_ += static_cast<int64_t>(frames);
    const int64_t newest = input_frames_ - 1;
    const size_t n = 2 * taps_; // a multiple of 4
    while (base_ <= newest) {
        const float* c = coefficients_.data() + phase_ * n;
        const float* x = history_.data() + 2 * (base_ - static_cast<int64_t>(taps_ - 1) - history_first_);
        // Four running sums (left, right, left, right), each in the same order whether in a
        // vector register or not, so both forms give the same bits.
#if defined(__wasm_simd128__)
        v128_t sums = wasm_f32x4_splat(0.0f);
        for (size_t i = 0; i < n; i += 4) sums = wasm_f32x4_add(sums, wasm_f32x4_mul(wasm_v128_load(c + i), wasm_v128_load(x + i)));
        const float a0 = wasm_f32x4_extract_lane(sums, 0);
        const float a1 = wasm_f32x4_extract_lane(sums, 1);
        const float a2 = wasm_f32x4_extract_lane(sums, 2);
        const float a3 = wasm_f32x4_extract_lane(sums, 3);
#else
        float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
        for (size_t i = 0; i < n; i += 4) {
            a0 += c[i] * x[i];
            a1 += c[i + 1] * x[i + 1];
            a2 += c[i + 2] * x[i + 2];
            a3 += c[i + 3] * x[i + 3];
        }
#endif
        out.push_back(a0 + a2);
        out.push_back(a1 + a3);
        phase_ += down_;
        base_ += static_cast<int64_t>(phase_ / up_);
        phase_ %= up_;
    }
    // Keep the taps_ - 1 frames before the next output's newest frame.
    const int64_t keep_from = base_ - static_cast<int64_t>(taps_ - 1);
    if (keep_from - history_first_ > 4096) {
        const int64_t drop = std::min<int64_t>(keep_from, input_frames_) - history_first_;
        history_.erase(history_.begin(), history_.begin() + 2 * drop);
        history_first_ += drop;
    }
}

} // namespace retrace::frontends::web
