// The headless front end: virtual time only. Each retrace wait advances the timeline by one
// retrace period at the asked rate, so a run is the same to the byte every time; frames go
// to PNG files, sound to a WAV file, when asked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontends/run_options.h"
#include "runner/show.h"

namespace retrace::frontends {

// Sees what the headless run's files get, beside them (the show's frozen record watches
// through it): each retrace's picture as its PNG frame gets it, and the sound since the
// previous retrace as the WAV file gets it.
class HeadlessWatcher {
  public:
    virtual ~HeadlessWatcher() = default;
    // `frame` is the number a PNG frame of this retrace is named after; `clock` the timeline
    // there; `samples` interleaved stereo, `sample_frames` of them.
    virtual void retrace(const Show& s, uint64_t frame, uint64_t clock, const Pixel* picture,
                         const int16_t* samples, size_t sample_frames) = 0;
    // The run has ended at `clock`: the rest of the sound, up to the last moment reached.
    virtual void end(const Show& s, uint64_t clock, const int16_t* samples,
                     size_t sample_frames) = 0;
};

int run_headless(const RunOptions& options, HeadlessWatcher* watcher = nullptr);

} // namespace retrace::frontends
