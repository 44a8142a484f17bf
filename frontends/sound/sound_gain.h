// The viewer's level and pause on the samples handed to a sound device: each buffer moves
// linearly from the gain of the buffer before to the one asked for now, so a change of volume,
// a mute or a pause is a fade of one buffer (5.3 ms at 256 frames at 48 kHz) and never a click.
// The front end sets the target from its own thread; the device's thread applies it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace retrace::frontends {

class SoundGain {
  public:
    void set_target(float gain) { target_.store(gain); }
    float target() const { return target_.load(); }
    // Interleaved stereo, `frames` of them.
    void apply(int16_t* samples, size_t frames);
    // After apply(): the last buffer ended at gain 0.
    bool silent() const { return current_ == 0.0f; }

  private:
    std::atomic<float> target_{1.0f};
    float current_ = 1.0f; // the device thread's own
};

} // namespace retrace::frontends
