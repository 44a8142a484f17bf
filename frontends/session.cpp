#include "frontends/session.h"

#include <iostream>
#include <mutex>
#include <new>

#include "pc/machine.h"
#include "runner/script/script.h"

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

// --loop: the program has exited as it does at the end of the show, and the machine runs it
// again, as a person would at the prompt: its memory is given back and its state starts
// fresh. The machine's time runs on, so the front end's sinks go on writing. The front end's
// hooks on the Show (the frame log, screenshots) are kept; the music trace follows only the
// first run.
void run_again(Show& s, uint32_t low_memory_start) {
    Host& host = s.host;
    std::lock_guard lock(host.interrupt_lock); // the audio thread may be running interrupts
    const Observation watched = s.observe;
    s.~Show();
    new (&s) Show(host);
    s.observe.on_present = watched.on_present;
    s.observe.on_present_context = watched.on_present_context;
    host.allocations.clear();
    host.allocated_bytes = 0;
    host.low_memory_next = low_memory_start;
    host.exited = false;
    host.exit_code = 0;
}

} // namespace

int run_program(Show& s, const RunOptions& options) {
    const uint32_t low_memory_start = s.host.low_memory_next;
    while (true) {
        s.pacer.uncapped = options.uncapped;
        if (!options.module.empty())
            s.module_source = {options.module.data(), static_cast<uint32_t>(options.module.size())};
        int code = 0;
        bool again = false;
        try {
            if (options.mode == RunMode::soundtrack) play_soundtrack(s);
            start_up(s);
        } catch (const ShowExit& e) {
            code = e.code;
            again = options.loop && e.code == 0 && s.observe.script_finished;
        } catch (const StopRequested&) {
            code = 0;
        } catch (...) {
            end_open_line(s);
            throw;
        }
        end_open_line(s);
        if (!again) return code;
        run_again(s, low_memory_start);
    }
}

} // namespace retrace::frontends
