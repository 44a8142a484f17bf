// The headless platform: virtual time only. Each retrace wait advances the timeline by one
// retrace period at the asked rate, so a run is the same to the byte every time; what the
// run shows and sounds goes to its sinks (PNG frames, the WAV file, the video, and a watcher
// of the caller's, such as the show's frozen record). The session it drives
// (frontends/session/session.h) runs the program: --from, --seconds, --loop, the stop
// signals, the frame log and the music trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frontends/files/output_file.h"
#include "frontends/session/run_options.h"
#include "runner/show.h"

namespace retrace::frontends {

// One written retrace, as every sink gets it.
struct HeadlessRetrace {
    const Show& show;
    uint64_t frame = 0;             // the number a PNG frame of this retrace is named after
    uint64_t clock = 0;             // the timeline there
    const Pixel* picture = nullptr; // on screen (null when no sink wants pictures)
    // The sound since the previous written retrace, interleaved stereo, as the WAV file gets
    // it (none when no sink wants sound).
    const int16_t* samples = nullptr;
    size_t sample_frames = 0;
};

// Where a headless run's pictures and sound go. A sink is told of each run of the program
// (a fresh Show each, --loop), of the moment from which the run is written (at once, or
// where --from's scene starts), of every written retrace and of the end of the sound; then,
// when the run has ended well, finish() gives its files their names. Without finish() a sink
// leaves nothing behind. A failure throws (OutputError, or another exception naming it).
class HeadlessSink {
  public:
    virtual ~HeadlessSink() = default;
    virtual bool wants_pictures() const { return false; }
    virtual bool wants_sound() const { return false; }
    // Its sound may come later than its retrace (only the whole of it counts, as in a sound
    // file): when every sink that wants sound says so, the sound is resampled on threads of
    // its own while the machine runs.
    virtual bool takes_late_sound() const { return false; }
    // A run of the program begins on `s` (a sink may register on its watcher lists).
    virtual void watch(Show& /*s*/) {}
    // From here on the run is written: its time begins at `clock`.
    virtual void live(uint64_t /*clock*/) {}
    virtual void retrace(const HeadlessRetrace& r) = 0;
    // The run has ended at `clock` with exit code 0: the rest of the sound, up to the last
    // moment reached.
    virtual void end(const Show& /*s*/, uint64_t /*clock*/, const int16_t* /*samples*/,
                     size_t /*sample_frames*/) {}
    virtual void finish() {}
};

// The name of retrace `frame`'s picture in the --frames folder: frame_000001.png.
std::string frame_file_name(uint64_t frame);

// An output (by option) whose path is one of the names the --frames folder `frames_dir` takes
// for its pictures, however the path is spelled (d/./frame_000001.png, a folder linked to
// it): a one-line message naming it, empty otherwise. The frame would replace it, or it the
// frame.
std::string output_among_frames(const std::string& frames_dir,
                                const std::vector<NamedOutput>& outputs);

// Runs the show as the options say; `watcher`, when given, is one more sink.
int run_headless(const RunOptions& options, HeadlessSink* watcher = nullptr);

} // namespace retrace::frontends
