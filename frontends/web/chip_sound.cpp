#include "frontends/web/chip_sound.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace retrace::frontends::web {

namespace {

// What the resampler may still owe against the clock: its output count is rounded up per
// rate, the chip's frame count down.
constexpr size_t primed_frames = 4;

} // namespace

ChipSound::ChipSound(pc::Machine& machine, uint32_t rate_hz) : machine_(machine), rate_hz_(rate_hz) {
    fifo_.assign(2 * primed_frames, 0.0f);
}

uint64_t ChipSound::frames_until(uint64_t clock) const { return clock * rate_hz_ / pc::timer_clock_hz; }

uint64_t ChipSound::clock_for(uint64_t frames) const {
    return (frames * pc::timer_clock_hz + rate_hz_ - 1) / rate_hz_;
}

void ChipSound::gather() {
    std::deque<pc::Gf1OutputBlock> blocks;
    {
        std::lock_guard lock(machine_.interrupt_lock);
        pc::gf1_render_until(machine_.gf1, machine_.now);
        blocks = pc::gf1_take_output(machine_.gf1);
    }
    for (const pc::Gf1OutputBlock& block : blocks) {
        // A new voice count is a new rate; the old filter's last 2 ms are let go (the card
        // is being reset then and plays nothing).
        if (!resampler_ || block.active_voices != resampler_voices_) {
            resampler_ = std::make_unique<Resampler>(pc::gf1_frame_clock, block.active_voices, rate_hz_);
            resampler_voices_ = block.active_voices;
        }
        resampler_->process(block.samples.data(), block.frames(), fifo_);
    }
}

size_t ChipSound::pull(float* out, size_t frames) {
    gather();
    const size_t available = std::min(frames, (fifo_.size() - fifo_head_) / 2);
    const float* from = fifo_.data() + fifo_head_;
    for (size_t i = 0; i < 2 * available; ++i) out[i] = std::clamp(from[i], -1.0f, 1.0f);
    std::fill(out + 2 * available, out + 2 * frames, 0.0f);
    fifo_head_ += 2 * available;
    if (fifo_head_ > 65536 && fifo_head_ * 2 > fifo_.size()) {
        fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(fifo_head_));
        fifo_head_ = 0;
    }
    frames_out_ += frames;
    silence_filled_ += frames - available;
    return frames - available;
}

} // namespace retrace::frontends::web
