#include "frontends/session.h"

#include <iostream>

#include "pc/machine.h"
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

// The start-up text leaves its line open (the show's text mode would clear the screen at
// the end); on a terminal the line is ended so the shell's prompt starts on its own.
void end_open_line(Show& s) {
    if (s.host.last_printed != '\n' && !s.host.print_sink) std::cout << std::endl;
}

} // namespace

int run_program(Show& s, const RunOptions& options) {
    s.pacer.uncapped = options.uncapped;
    if (!options.module.empty())
        s.module_source = {options.module.data(), static_cast<uint32_t>(options.module.size())};
    int code = 0;
    try {
        if (options.mode == RunMode::soundtrack) play_soundtrack(s);
        start_up(s);
    } catch (const ShowExit& e) {
        code = e.code;
    } catch (const StopRequested&) {
        code = 0;
    } catch (...) {
        end_open_line(s);
        throw;
    }
    end_open_line(s);
    return code;
}

} // namespace retrace::frontends
