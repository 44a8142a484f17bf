#include "frontends/session.h"

#include "runner/runner.h"

namespace retrace::frontends {

namespace {

// The soundtrack alone: the start-up up to the music, then retraces until ESC or the stop.
[[noreturn]] void play_soundtrack(Show& s) {
    start_up_steps(s, StartUpUntil::music);
    while (true) {
        if (host_key_state(s.host)[1] == 1) escape_exit(s);
        host_wait_retrace(s.host);
    }
}

} // namespace

int run_program(Show& s, const RunOptions& options) {
    s.pacer.uncapped = options.uncapped;
    try {
        if (options.mode == RunMode::soundtrack) play_soundtrack(s);
        start_up(s);
    } catch (const ShowExit& e) {
        return e.code;
    } catch (const StopRequested&) {
        return 0;
    }
}

} // namespace retrace::frontends
