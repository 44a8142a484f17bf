// The sound path of the web front end: the wavetable chip's output (617400 / N frames per
// second) brought to the rate the page's audio runs at, by our own resampler.
//
// Time: the output frames owned by the time up to clock T are the first
// floor(T x rate / 1193180). The resampler's output trails the chip's by at most a frame,
// so the stream starts with a few frames of silence and every pull, made after the machine
// has reached clock_for(frames_out() + frames), hands out exactly that many chip frames and
// never silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "frontends/sound/sound_fifo.h"
#include "frontends/web/resampler.h"
#include "pc/machine.h"

namespace retrace::frontends::web {

class ChipSound {
  public:
    ChipSound(pc::Machine& machine, uint32_t rate_hz);

    uint32_t rate_hz() const { return rate_hz_; }
    // The first clock that owns `frames` output frames.
    uint64_t clock_for(uint64_t frames) const;
    uint64_t frames_until(uint64_t clock) const;

    // Takes the next `frames` frames (interleaved stereo, full scale +-1). The caller has
    // advanced the machine to clock_for(frames_out() + frames). Returns the frames that had
    // to be filled with silence (0 normally).
    size_t pull(float* out, size_t frames);

    // After a seek: the machine's time has jumped to `clock`. The chip's output gathered so far
    // (of the timeline left behind, or of the unseen run) is dropped and the resampler starts
    // afresh; the stream goes on from frames_out() with the sound of `clock` on, and the
    // clock of a frame counts from there.
    void restart_at(uint64_t clock);

    uint64_t frames_out() const { return frames_out_; }

  private:
    void gather();

    pc::Machine& machine_;
    uint32_t rate_hz_;
    std::unique_ptr<Resampler> resampler_;
    uint32_t resampler_voices_ = 0;
    FrameFifo<float> fifo_;
    uint64_t frames_out_ = 0;
    // Output frame origin_frames_ is the sound of clock origin_clock_ (0 and 0 until a seek).
    uint64_t origin_clock_ = 0;
    uint64_t origin_frames_ = 0;
};

} // namespace retrace::frontends::web
