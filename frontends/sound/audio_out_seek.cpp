// The stream's marks and its skipping, for seeking.
//
// The resampler works in blocks, so the rounding of a sample depends on where its block
// began; a new resampler fed the same input gives the same samples only when it starts
// where the old one's block pattern starts again. That pattern repeats every 44 turns of
// the rate ratio: at 44100 Hz (147 input frames to 160 output frames) every 6468 input
// frames, whatever came before. A resampler built again is therefore started at a multiple
// of that period at least `settle_frames` before the moment it stands for, and fed the
// input from there: by that moment its filter holds the same input as the old one's and it
// makes the same samples, to the byte (the seeking test checks it against a run from the
// start). Its output count is the old one's too: the held-back part repeats with the
// pattern, and both are run until they have nothing more to give for their input
// (AudioOut::resample), so that the count does not depend on how the input was cut (a
// sound device's buffers, a retrace at a time, a long stretch at once).
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>
#include <stdexcept>

#include "frontends/sound/audio_out.h"

namespace retrace::frontends {

namespace {

// Input a rebuilt resampler takes before it stands for the moment (its filter is a few
// hundred frames long).
constexpr uint64_t settle_frames = 8192;
// The stream's latest output kept: more than what a stream holds back.
constexpr size_t recent_out_frames = 4096;

struct Ratio {
    uint64_t input = 0; // input frames per turn of the rate ratio
    uint64_t output = 0;
    uint64_t period() const { return 44 * input; }
};

// The chip's rates are 617400 / N for N voices; 0s for any other rate.
Ratio ratio_of(double rate_hz) {
    const auto voices = static_cast<uint64_t>(std::llround(pc::gf1_frame_clock / rate_hz));
    if (voices == 0 ||
        static_cast<double>(pc::gf1_frame_clock) / static_cast<double>(voices) != rate_hz)
        return {};
    const uint64_t in = pc::gf1_frame_clock, out = uint64_t{AudioOut::rate_hz} * voices;
    const uint64_t g = std::gcd(in, out);
    return {in / g, out / g};
}

uint64_t recent_in_capacity(double rate_hz) {
    const Ratio r = ratio_of(rate_hz);
    return r.input ? r.period() + settle_frames : ~uint64_t{0} / 4; // unknown: keep all
}

} // namespace

void AudioOut::put_out(const int16_t* samples, size_t frames) {
    fifo_.back().insert(fifo_.back().end(), samples, samples + 2 * frames);
    produced_ += frames;
    keep_recent_out(samples, frames);
}

void AudioOut::remember_in(const float* samples, size_t frames) {
    recent_in_.insert(recent_in_.end(), samples, samples + 2 * frames);
    const uint64_t keep = recent_in_capacity(resampler_rate_);
    if (recent_in_.size() / 2 > 2 * keep)
        recent_in_.erase(recent_in_.begin(),
                         recent_in_.end() - static_cast<std::ptrdiff_t>(2 * keep));
}

uint64_t AudioOut::rebuild_resampler(bool keep_output) {
    if (resampler_) soxr_delete(resampler_);
    resampler_ = nullptr;
    if (resampler_rate_ == 0) return 0;
    resampler_ = new_resampler(resampler_rate_);
    const Ratio r = ratio_of(resampler_rate_);
    const uint64_t first = fed_ - recent_in_.size() / 2; // the input frame recent_in_ starts at
    uint64_t start = 0;
    if (first > 0) {
        if (r.input == 0)
            throw std::logic_error("the resampler cannot be built again at this rate");
        start = (first + r.period() - 1) / r.period() * r.period();
    }
    const float* in = recent_in_.data() + 2 * (start - first);
    const uint64_t made = start == 0 ? 0 : start / r.input * r.output;
    std::vector<int16_t> out;
    resample(in, static_cast<size_t>(fed_ - start), out);
    // The first frames are the settling ones; only the stream's latest are used.
    if (keep_output) keep_recent_out(out.data(), out.size() / 2);
    return made + out.size() / 2;
}

void AudioOut::keep_recent_out(const int16_t* samples, size_t frames) {
    recent_out_.insert(recent_out_.end(), samples, samples + 2 * frames);
    if (recent_out_.size() > 4 * recent_out_frames)
        recent_out_.erase(recent_out_.begin(),
                          recent_out_.end() - static_cast<std::ptrdiff_t>(2 * recent_out_frames));
}

void AudioOut::hold_back_recent() {
    const uint64_t pending = produced_ - std::min(produced_, frames_out_);
    if (2 * pending > recent_out_.size())
        throw std::logic_error("the stream keeps less sound than it holds back");
    fifo_.assign(recent_out_.data() + recent_out_.size() - 2 * pending,
                 recent_out_.data() + recent_out_.size());
}

AudioOut::Mark AudioOut::mark() const {
    refuse_when_threaded("mark");
    Mark m;
    m.rate_hz = resampler_rate_;
    m.fed = fed_;
    m.made = made_;
    m.produced = produced_;
    m.frames_out = frames_out_;
    m.recent_in = recent_in_;
    m.recent_out = recent_out_;
    return m;
}

void AudioOut::restore(const Mark& at) {
    refuse_when_threaded("restore");
    resampler_rate_ = at.rate_hz;
    fed_ = at.fed;
    made_ = at.made;
    produced_ = at.produced;
    frames_out_ = at.frames_out;
    recent_in_ = at.recent_in;
    recent_out_ = at.recent_out;
    if (rebuild_resampler(false) != made_)
        throw std::logic_error("the resampler built again does not line up with the stream");
    hold_back_recent();
}

void AudioOut::skip_to(uint64_t clock) {
    refuse_when_threaded("skip_to");
    std::deque<pc::Gf1OutputBlock> blocks;
    {
        std::lock_guard lock(machine_.interrupt_lock);
        pc::gf1_render_until(machine_.gf1, clock);
        blocks = pc::gf1_take_output(machine_.gf1);
    }
    bool stale = false; // recent_in_ and fed_ have run ahead of the resampler
    auto settle = [&] {
        if (!stale) return;
        stale = false;
        // Its output count follows from its input, as for the resampler it stands in for.
        const uint64_t made = rebuild_resampler(true);
        produced_ += made - made_;
        made_ = made;
    };
    for (const pc::Gf1OutputBlock& block : blocks) {
        const double rate = block.rate_hz();
        const Ratio r = ratio_of(rate);
        const uint64_t frames = block.frames();
        // A short stretch, another rate or an unknown one: fed as it comes.
        const bool skippable = resampler_ != nullptr && rate == resampler_rate_ && r.input != 0 &&
                               (stale || frames > recent_in_capacity(rate));
        if (!skippable) {
            settle();
            feed(rate, block.samples.data(), block.frames());
            continue;
        }
        remember_in(block.samples.data(), frames);
        fed_ += frames;
        stale = true;
    }
    settle();
    frames_out_ = frames_until(clock);
    hold_back_recent();
}

} // namespace retrace::frontends
