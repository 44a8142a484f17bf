// What a platform (headless, the window, the page) does for the session that runs the
// program (frontends/session/session.h): where time comes from while the show is seen, and
// where its pictures and sound go. What a stop, a seek or --from means is the session's; a
// platform only answers these calls, all on the show's thread.
#pragma once

#include <cstdint>

#include "pc/machine.h"
#include "runner/show.h"

namespace retrace::frontends {

class AudioOut;

// Where the platform's time comes from while the show is seen.
enum class PlatformTime : uint8_t {
    virtual_time, // its retrace waits move the virtual timeline on (headless, tests)
    own_clock,    // a sound device or a clock of its own moves the machine (window, page)
};

class Platform {
  public:
    virtual ~Platform() = default;

    virtual PlatformTime time() const = 0;
    // The show waits for the retrace while it is seen: the platform shows the picture and
    // moves the machine's time on (headless: pc::advance_to_next_retrace). While the show
    // runs on unseen (--from, a seek) the session moves time itself and this is not called.
    virtual void wait_retrace(Host& machine) = 0;
    // The show's processor is busy until `clock` while the show is seen (by default in
    // virtual time, every retrace on the way passed as the retrace wait passes it).
    virtual void pass_busy_time(Host& machine, uint64_t clock);

    // A run of the program begins on `s` (the first, or another after a finale with --loop).
    virtual void run_begins(Show& /*s*/) {}
    // From here on the show is seen, its time and sound from `clock` on: at once at power-on
    // (clock 0), or with --from where its moment has come (the clock of the retrace before
    // the first one seen). Once a session.
    virtual void seen_from(Host& /*machine*/, uint64_t /*clock*/) {}
    // Every retrace while the show is seen, after its wait (the headless outputs) ...
    virtual void retrace(Host& /*machine*/) {}
    // ... and every retrace that --from runs over unseen, before the show is first seen.
    virtual void unseen_retrace(Host& /*machine*/) {}
    // A step of the script begins (after the session's snapshot of it; also while a seek
    // runs on unseen).
    virtual void script_step(Show& /*s*/, int /*step*/) {}

    // Seeking. The sound stream the seeker marks and puts back with the machine (null: none;
    // a platform without one starts its sound again at the landing) ...
    virtual AudioOut* sound_stream() { return nullptr; }
    // ... the sound device held (its callback does not run) while the seeker copies the
    // machine or puts it back, and let go again ...
    virtual void hold_sound(bool /*held*/) {}
    // ... and the landing: the machine and the show stand at the target, the sound stream at
    // its time; the platform's clock and sound go on from there.
    virtual void landed(Host& /*machine*/) {}
};

} // namespace retrace::frontends
