#include "frontends/web/chip_sound.h"

#include <algorithm>

namespace retrace::frontends::web {

namespace {

// What the resampler may still owe against the clock: its output count is rounded up per
// rate, the chip's frame count down.
constexpr size_t primed_frames = 4;

} // namespace

ChipSound::ChipSound(pc::Machine& machine, uint32_t rate_hz)
    : machine_(machine), rate_hz_(rate_hz), fifo_(primed_frames) {}

uint64_t ChipSound::frames_until(uint64_t clock) const {
    if (clock < origin_clock_) return origin_frames_;
    return origin_frames_ + (clock - origin_clock_) * rate_hz_ / pc::timer_clock_hz;
}

uint64_t ChipSound::clock_for(uint64_t frames) const {
    if (frames < origin_frames_) return origin_clock_;
    return origin_clock_ +
           ((frames - origin_frames_) * pc::timer_clock_hz + rate_hz_ - 1) / rate_hz_;
}

void ChipSound::restart_at(uint64_t clock) {
    take_chip_output(machine_);
    resampler_.reset();
    resampler_voices_ = 0;
    fifo_ = FrameFifo<float>(primed_frames);
    origin_clock_ = clock;
    origin_frames_ = frames_out_;
}

void ChipSound::gather() {
    for (const pc::Gf1OutputBlock& block : take_chip_output(machine_)) {
        // A new voice count is a new rate; the old filter's last 2 ms are let go (the card
        // is being reset then and plays nothing).
        if (!resampler_ || block.active_voices != resampler_voices_) {
            resampler_ =
                std::make_unique<Resampler>(pc::gf1_frame_clock, block.active_voices, rate_hz_);
            resampler_voices_ = block.active_voices;
        }
        resampler_->process(block.samples.data(), block.frames(), fifo_.back());
    }
}

size_t ChipSound::pull(float* out, size_t frames) {
    gather();
    const size_t silent =
        fifo_.hand_out(out, frames, [](float sample) { return std::clamp(sample, -1.0f, 1.0f); });
    frames_out_ += frames;
    return silent;
}

} // namespace retrace::frontends::web
