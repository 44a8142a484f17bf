// Start-up, shut-down and the way out through ESC.
#include <cstring>

#include "fx2d/blend.h"
#include "music/music.h"
#include "runner/buffer_plan.h"
#include "runner/script/script.h"
#include "screen/screen.h"
#include "texgen/texgen.h"

namespace retrace {

namespace {

// The first page, one more row and 4 bytes: 38561 32-bit words.
constexpr uint32_t start_up_clear_bytes = 154244;

constexpr uint8_t calculating_text[] = "    \xFE Calculating...";
constexpr uint8_t no_memory_text[] = "      \xFE Not Enough Memory ...\r\n$";

void clear_start_of_back_buffer(Show& s) {
    host_charge(s.host, WorkKind::clear_byte, start_up_clear_bytes);
    std::memset(s.buffers.back_buffer, 0, start_up_clear_bytes);
}

void set_text_mode(Show& s) {
    RealModeRegisters r;
    r.eax = 0x0003; // BIOS set mode 03h: 80x25 text
    host_real_mode_int(s.host, 0x10, r);
}

} // namespace

void start_up_steps(Show& s, StartUpUntil until) {
    // The floor's routines reach the music clock and the ways out through these.
    s.exits.shut_down = shut_down;
    s.exits.escape_exit = escape_exit;
    s.pacer.read_music_clock = music_clock;
    init_display_state(s);
    host_print(s.host, calculating_text);
    host_keyboard_hook(s.host, true);
    if (!allocate_buffers(s)) host_fatal_exit(s.host, no_memory_text);
    clear_start_of_back_buffer(s);
    make_textures(s);
    build_saturation_tables(s);
    clear_start_of_back_buffer(s);
    if (until == StartUpUntil::precomputation) return;
    select_display_mode(s);
    music_setup(s);
    if (s.pacer.music_plays != 0) {
        s.pacer.music_clock_last = music_clock(s);
        s.observe.music_clock = s.pacer.music_clock_last;
    }
}

void start_up(Show& s) {
    start_up_steps(s, StartUpUntil::music);
    run_script(s);
}

void shut_down(Show& s) {
    if (s.pacer.music_plays != 0) music_stop(s);
    set_text_mode(s);
    host_exit(s.host);
}

void escape_exit(Show& s) {
    host_key_state(s.host)[scan_escape] = 0;
    host_keyboard_hook(s.host, false);
    shut_down(s);
}

} // namespace retrace
