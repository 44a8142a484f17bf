// What the front ends' sound paths share (the window's and files' through libsoxr, the web
// page's through its own resampler): the chip's output taken as it stands at the machine's
// time, and a FIFO of resampled stereo frames that hands out exactly the frames asked for.
// Header-only, so that the web page's sound path, which builds without libsoxr, uses it too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "pc/machine.h"

namespace retrace::frontends {

// The chip's output up to the machine's present time, rendered there first. Under the
// machine's lock: the thread that moves time may be running the chip.
inline std::deque<pc::Gf1OutputBlock> take_chip_output(pc::Machine& machine) {
    std::lock_guard lock(machine.interrupt_lock);
    pc::gf1_render_until(machine.gf1, machine.now);
    return pc::gf1_take_output(machine.gf1);
}

// Interleaved stereo frames, appended by a resampler at the back and handed out from the
// front. It starts with `primed_frames` of silence: the resampler's delay, which lets every
// hand-out be whole.
template <typename Sample> class FrameFifo {
  public:
    explicit FrameFifo(size_t primed_frames) : samples_(2 * primed_frames, Sample{}) {}

    // Where the resampler appends.
    std::vector<Sample>& back() { return samples_; }
    size_t frames() const { return (samples_.size() - head_) / 2; }

    // The next `frames` frames into `out`, each sample through `convert`; silence where the
    // FIFO runs short. Returns the frames that were silence.
    template <typename Out, typename Convert>
    size_t hand_out(Out* out, size_t frames, Convert convert) {
        const size_t available = std::min(frames, this->frames());
        const Sample* from = samples_.data() + head_;
        for (size_t i = 0; i < 2 * available; ++i) out[i] = convert(from[i]);
        std::fill(out + 2 * available, out + 2 * frames, Out{});
        head_ += 2 * available;
        // What is handed out is dropped now and then, not at every call.
        if (head_ > 65536 && head_ * 2 > samples_.size()) {
            samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        return frames - available;
    }

    // The FIFO holds exactly [first, last) from now on (a seek puts back what was pending).
    void assign(const Sample* first, const Sample* last) {
        samples_.assign(first, last);
        head_ = 0;
    }

    // Everything left, appended to `out`; the FIFO is empty after.
    void drain(std::vector<Sample>& out) {
        out.insert(out.end(), samples_.begin() + static_cast<std::ptrdiff_t>(head_),
                   samples_.end());
        samples_.clear();
        head_ = 0;
    }

  private:
    std::vector<Sample> samples_;
    size_t head_ = 0;
};

} // namespace retrace::frontends
