// The frame pacer: once per frame, between drawing and presenting, it notices ESC, waits for
// the display and runs the scene's tick routine once per tick that has come due.
//
// Two ways of counting. The default never runs a tick before it is due and carries the
// remainder of a frame to the next one, so each scene runs at its nominal rate on any
// display at least as fast as its tick rate, in step with the music. The literal way
// (Pacer::uncapped) runs at least one tick per frame and drops the remainder, as on a real
// PC of the time that drew slower than the display.
#include <algorithm>
#include <stdexcept>

#include "runner/pit_registers.h"
#include "runner/runner.h"

namespace retrace {

namespace {

uint32_t ticks_without_music(Show& s) {
    Pacer& p = s.pacer;
    if (p.tick_rate != p.programmed_rate) {
        // A new rate: program it and run one tick now. The count is not reset, so the next
        // frame also gets what was counted at the old rate since the last wait.
        host_timer_hook(s.host, true);
        host_set_timer_rate(s.host, static_cast<uint32_t>(p.tick_rate));
        p.programmed_rate = p.tick_rate;
        return 1;
    }
    if (p.uncapped) return host_wait_retrace(s.host);
    uint32_t n = 0;
    do {
        host_wait_vertical_retrace(s.host);
        n += host_take_ticks(s.host);
    } while (n == 0);
    return n;
}

uint32_t ticks_with_music(Show& s) {
    Pacer& p = s.pacer;
    const uint32_t period =
        std::max<uint32_t>(1, pit_input_clock_hz / static_cast<uint32_t>(p.tick_rate));
    if (p.uncapped) {
        uint32_t now = 0;
        do {
            host_wait_retrace(s.host);
            now = p.read_music_clock(s);
            s.observe.music_clock = now;
        } while (now == p.music_clock_last);
        const uint32_t last = p.music_clock_last;
        p.music_clock_last = now;
        if (now < last) return 1; // the subtraction borrowed: the clock wrapped
        return std::max<uint32_t>(1, (now - last) / period);
    }
    while (true) {
        host_wait_retrace(s.host);
        const uint32_t now = p.read_music_clock(s);
        s.observe.music_clock = now;
        if (now < p.music_clock_last) {
            p.music_clock_last = now; // wrapped: one tick, and the new value is the reference
            return 1;
        }
        const uint32_t delta = now - p.music_clock_last;
        if (delta >= period) {
            const uint32_t n = delta / period;
            p.music_clock_last += n * period; // the remainder counts towards the next frame
            return n;
        }
    }
}

} // namespace

void set_tick_routine(Show& s, TickRoutine routine, int32_t rate) {
    s.pacer.tick_routine = routine;
    s.pacer.tick_rate = rate;
}

void exit_through(Show& s, ShowRoutine exit) {
    if (exit) exit(s);
    throw std::logic_error("the show has no way out installed (the start-up installs s.exits)");
}

void pace_frame(Show& s) {
    if (host_key_state(s.host)[scan_escape] == 1) exit_through(s, s.exits.escape_exit);
    if (s.pacer.music_plays == 0) s.observe.music_clock.reset();
    const uint32_t n = s.pacer.music_plays == 0 ? ticks_without_music(s) : ticks_with_music(s);
    s.observe.last_tick_count = n;
    for (uint32_t i = 0; i < n; ++i) s.pacer.tick_routine(s);
}

} // namespace retrace
