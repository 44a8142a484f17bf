// Where the script's steps begin and where the show ends, under a run's options: the start
// times --list-scenes prints and the end a --from time must lie before.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "frontends/session/run_options.h"
#include "runner/script/script.h"

namespace retrace::frontends {

struct ShowTimeline {
    // Per step of the script: the retraces done when it began (its first picture is that of
    // the next retrace), as the seeker counts them; `reached` false for a step not run.
    std::array<uint64_t, script_step_count> step_retrace{};
    std::array<bool, script_step_count> reached{};
    // Per step: the frames presented and the scene ticks their paces ran before it began.
    std::array<uint64_t, script_step_count> step_frames{};
    std::array<uint64_t, script_step_count> step_ticks{};
    uint64_t last_retrace = 0; // the retraces done when the run stopped
    uint64_t frames = 0;       // presented in all, and their ticks
    uint64_t ticks = 0;
    bool ended = false; // the show ended by itself (its finale, or an error) ...
    int exit_code = 0;  // ... with this code
};

// Runs the show as a headless run with `options` would (the machine, the rate, the module,
// the pacing), in virtual time and without any output, until retrace `until` + 1 has passed
// (a frame after retrace `until` exists) or the show ends. Once through the show, never
// looping; --seconds and --from are not applied. `cancel` (when given) set from another
// thread stops it at its next retrace, `ended` false.
ShowTimeline measure_timeline(const RunOptions& options, uint64_t until = UINT64_MAX,
                              const std::atomic<bool>* cancel = nullptr);

} // namespace retrace::frontends
