// A rational polyphase resampler for the web front end, where libsoxr is not available:
// windowed-sinc (Kaiser) filter, stereo interleaved float, one fixed ratio per object.
//
// Timing: output sample k is the input signal at input position k x M / L - delay_input(),
// so the output lags the input by a fixed half filter length (1.9 ms at 25725 Hz in) and
// never waits for future input: after n input frames, exactly ceil(n x L / M) output frames
// have been made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace retrace::frontends::web {

class Resampler {
  public:
    // From an input rate of in_numerator / in_denominator Hz to out_hz.
    Resampler(uint64_t in_numerator, uint64_t in_denominator, uint64_t out_hz);

    // Appends to `out` (interleaved stereo) every output frame the input so far allows.
    void process(const float* in, size_t frames, std::vector<float>& out);

    uint64_t up() const { return up_; }     // L
    uint64_t down() const { return down_; } // M
    size_t taps() const { return taps_; }   // 0 when the rates are equal
    double delay_input() const { return static_cast<double>(taps_) / 2.0; }
    bool passthrough() const { return up_ == down_; }

  private:
    uint64_t up_ = 1;
    uint64_t down_ = 1;
    size_t taps_ = 0;
    std::vector<float> coefficients_; // up_ rows of taps_ each, oldest input first
    std::vector<float> history_;      // interleaved; history_[0] is input frame history_first_
    int64_t history_first_ = 0;
    int64_t input_frames_ = 0; // input frames received
    int64_t base_ = 0;         // newest input frame the next output reads
    uint64_t phase_ = 0;       // position of the next output between base_ and base_ + 1, in 1/L
    uint64_t row_ = 0;         // the row of coefficients_ that holds phase_
};

} // namespace retrace::frontends::web
