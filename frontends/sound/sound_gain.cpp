/*
 * Scales samples in place along a ramp whose target is read once per call, so one set meanwhile
 * waits for the next buffer.
 */
#include "frontends/sound/sound_gain.h"

#include <cmath>

namespace retrace::frontends {

void SoundGain::apply(int16_t* samples, size_t frames) {
    const float from = current_, to = target_.load();
    current_ = to;
    // Both ends must be 1: a fade back to full level still needs its ramp.
    if (from == 1.0f && to == 1.0f) return;
    for (size_t i = 0; i < frames; ++i) {
        // Reaches `to` on the buffer's last frame.
        const float gain =
            from + (to - from) * static_cast<float>(i + 1) / static_cast<float>(frames);
        for (size_t c = 0; c < 2; ++c) {
            int16_t& s = samples[2 * i + c];
            s = static_cast<int16_t>(std::lround(static_cast<float>(s) * gain));
        }
    }
}

} // namespace retrace::frontends
