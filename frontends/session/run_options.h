// What the command line asks a front end to do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace retrace::frontends {

enum class RunMode : uint8_t { show, soundtrack };

// Seeking: whether a second machine takes the snapshots ahead of the viewer
// (frontends/session/scout.h). By default where the platform's own clock moves the show (a
// person watching it), where the run ahead has the time of its watching; tests ask for it
// on a platform in virtual time too.
enum class SnapshotsAhead : uint8_t { with_own_clock, always, never };

struct RunOptions {
    pc::MachineConfig machine;
    RunMode mode = RunMode::show;
    bool uncapped = false;        // literal pacing, as on a very fast real PC of the time
    double seconds = 0;           // stop after this much show time; 0 = run to the end
    std::string frames_dir;       // headless: a PNG per retrace
    std::string wav_path;         // headless: the sound as 16-bit stereo 48 kHz
    std::string log_frames_path;  // a CSV line per presented frame
    std::string trace_music_path; // a CSV line per player tick and channel
    std::vector<uint8_t> module;  // a checked module from outside; empty: the embedded one
    bool loop = false;            // after the finale the show starts again (not after ESC)

    // Export and seeking.
    std::string video_path;      // headless: encode picture and sound through ffmpeg
    uint32_t video_width = 1280; // the encoded size (nearest neighbour from 320x240)
    uint32_t video_height = 960;
    bool lossless = false;     // .mkv only: lossless RGB picture and FLAC sound
    int from_scene = 0;        // 1..13: run unseen until that scene starts; 0 = from power-on
    uint64_t from_retrace = 0; // run unseen through this retrace (a --from time); 0 = none
    bool quiet = false;        // no progress bar or summary, only errors
    bool fullscreen = false;   // the window starts in full screen
    SnapshotsAhead snapshots_ahead = SnapshotsAhead::with_own_clock;
};

// Thrown when the asked length of show time has run (the session) or the platform stops the
// run (the page, when a dropped module or another PC starts the program again).
struct StopRequested {};

} // namespace retrace::frontends
