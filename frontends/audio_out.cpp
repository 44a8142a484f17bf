#include "frontends/audio_out.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

namespace retrace::frontends {

namespace {

// High quality, linear phase; smaller transform blocks than the default keep what the
// resampler holds back (and so the fixed delay of the sound) at 16 ms instead of 36 ms for
// the 24-voice rate.
soxr_t make_resampler(double input_rate_hz) {
    soxr_error_t error = nullptr;
    // 16-bit output, rounded and clipped by the resampler, without dither: the same run
    // gives the same bytes.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_large_dft_size = 10;
    soxr_t resampler =
        soxr_create(input_rate_hz, AudioOut::rate_hz, 2, &error, &io, &quality, &runtime);
    if (error) throw std::runtime_error(std::string("cannot create the resampler: ") + error);
    return resampler;
}

// The most output a resampler at this input rate holds back while it is fed a steady stream.
double held_back(double input_rate_hz) {
    soxr_t probe = make_resampler(input_rate_hz);
    const size_t chunk = 256;
    std::vector<float> in(2 * chunk, 0.0f);
    std::vector<int16_t> out(2 * 4096);
    double fed = 0;
    double made_in_all = 0;
    double worst = 0;
    for (int i = 0; i < 200; ++i) {
        size_t used = 0;
        size_t made = 0;
        soxr_process(probe, in.data(), chunk, &used, out.data(), 4096, &made);
        fed += static_cast<double>(used);
        made_in_all += static_cast<double>(made);
        worst = std::max(worst, fed * AudioOut::rate_hz / input_rate_hz - made_in_all);
    }
    soxr_delete(probe);
    return worst;
}

// As much as the resampler may hold back at any of the chip's rates (14 to 32 voices, the
// slowest holding back most), measured once.
size_t stream_latency_frames() {
    static const size_t latency = [] {
        double worst = 0;
        for (uint32_t voices : {14u, 24u, 32u})
            worst = std::max(worst, held_back(static_cast<double>(pc::gf1_frame_clock) / voices));
        return static_cast<size_t>(std::ceil(worst)) + 2;
    }();
    return latency;
}

} // namespace

soxr* AudioOut::new_resampler(double input_rate_hz) {
    return make_resampler(input_rate_hz);
}

// The stream is primed with the delay's silence, so that it never runs short.
AudioOut::AudioOut(pc::Machine& machine)
    : machine_(machine), latency_(stream_latency_frames()), fifo_(latency_),
      window_skip_(latency_) {
    produced_ = latency_;
    recent_out_.assign(2 * latency_, 0);
}

AudioOut::~AudioOut() {
    if (resampler_) soxr_delete(resampler_);
}

void AudioOut::feed(double rate, const float* samples, size_t frames) {
    if (resampler_ == nullptr || rate != resampler_rate_) {
        flush_resampler();
        resampler_ = make_resampler(rate);
        resampler_rate_ = rate;
        fed_ = made_ = 0;
        recent_in_.clear();
    }
    const double ratio = rate_hz / rate;
    while (frames > 0) {
        const size_t capacity = static_cast<size_t>(static_cast<double>(frames) * ratio) + 64;
        scratch_.resize(2 * capacity);
        size_t used = 0;
        size_t made = 0;
        soxr_process(resampler_, samples, frames, &used, scratch_.data(), capacity, &made);
        remember_in(samples, used);
        fed_ += used;
        made_ += made;
        put_out(scratch_.data(), made);
        samples += 2 * used;
        frames -= used;
        if (used == 0 && made == 0) break;
    }
}

void AudioOut::flush_resampler() {
    if (resampler_ == nullptr) return;
    // The held-back tail of the old rate goes out before the new rate begins.
    scratch_.resize(2 * 1024);
    while (true) {
        size_t made = 0;
        soxr_process(resampler_, nullptr, 0, nullptr, scratch_.data(), 1024, &made);
        if (made == 0) break;
        put_out(scratch_.data(), made);
    }
    soxr_delete(resampler_);
    resampler_ = nullptr;
}

void AudioOut::gather() {
    for (const pc::Gf1OutputBlock& block : take_chip_output(machine_))
        feed(block.rate_hz(), block.samples.data(), block.frames());
}

void AudioOut::hand_out(int16_t* out, size_t frames) {
    underruns_ += fifo_.hand_out(out, frames, [](int16_t sample) { return sample; });
    frames_out_ += frames;
}

void AudioOut::take_until(uint64_t clock, std::vector<int16_t>& out) {
    gather();
    const uint64_t target = frames_until(clock);
    if (target <= frames_out_) return;
    const size_t frames = static_cast<size_t>(target - frames_out_);
    const size_t first = out.size();
    out.resize(first + 2 * frames);
    hand_out(out.data() + first, frames);
}

void AudioOut::finish(std::vector<int16_t>& out) {
    gather();
    flush_resampler();
    fifo_.drain(out);
}

void AudioOut::skip_until(uint64_t clock) {
    window_scratch_.clear();
    take_until(clock, window_scratch_);
    window_skip_ -= std::min(window_skip_, window_scratch_.size() / 2);
}

void AudioOut::start_window(uint64_t clock) {
    window_scratch_.clear();
    take_until(clock, window_scratch_);
    // The stream's delay is dropped again, so the window's first sample is the sound of
    // `clock`.
    window_start_ = clock;
    window_skip_ = latency_;
    window_frames_ = 0;
}

void AudioOut::take_window(uint64_t clock, std::vector<int16_t>& out) {
    const size_t first = out.size();
    take_until(clock, out);
    const size_t skip = std::min(window_skip_, (out.size() - first) / 2);
    window_skip_ -= skip;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(first),
              out.begin() + static_cast<std::ptrdiff_t>(first + 2 * skip));
    window_frames_ += (out.size() - first) / 2;
}

void AudioOut::end_window(uint64_t clock, std::vector<int16_t>& out) {
    // The tail is cut or padded to exactly the samples that the window's time owns.
    window_scratch_.clear();
    finish(window_scratch_);
    const size_t skip = std::min(window_skip_, window_scratch_.size() / 2);
    window_skip_ -= skip;
    const uint64_t owned = frames_until(clock) - frames_until(window_start_);
    const uint64_t missing = owned > window_frames_ ? owned - window_frames_ : 0;
    window_scratch_.erase(window_scratch_.begin(),
                          window_scratch_.begin() + static_cast<std::ptrdiff_t>(2 * skip));
    window_scratch_.resize(static_cast<size_t>(2 * missing), 0);
    out.insert(out.end(), window_scratch_.begin(), window_scratch_.end());
    window_frames_ += missing;
}

size_t AudioOut::pull(int16_t* out, size_t frames) {
    gather();
    const uint64_t before = underruns_;
    hand_out(out, frames);
    return static_cast<size_t>(underruns_ - before);
}

} // namespace retrace::frontends
