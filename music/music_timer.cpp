// Music set-up, the timer interrupt and the music clock. The interval timer is reprogrammed
// at every interrupt so that one comes exactly once per player tick (long ticks are split
// into intervals of at most max_timer_interval); the previous timer handler is still called
// once per 65536 clocks on average; the clock counts the timer's clocks from the tick at
// which the first row sounds.
#include <algorithm>
#include <cstring>
#include <new>

#include "embedded/soundtrack_mxm.h"
#include "music/player.h"
#include "runner/pit_registers.h"

namespace retrace {

namespace {

constexpr uint16_t port_pic_command = 0x20;
constexpr uint8_t pic_end_of_interrupt = 0x20;
constexpr uint8_t timer_counter0_lohi_mode2 =
    pit_control_word(0, pit_access::low_high, pit_mode::rate_generator);
constexpr uint8_t timer_counter0_latch = pit_control_word(0, pit_access::latch, 0);
constexpr uint8_t timer_vector = 8;
constexpr uint32_t standard_interval = 65536;
constexpr uint32_t tempo_clocks = 2983615; // timer clocks per tick at a tempo of 1

} // namespace

uint32_t tick_period_for_tempo(uint8_t tempo) {
    return tempo == 0 ? tempo_clocks : tempo_clocks / tempo;
}

uint16_t find_card_port(Show& s) {
    const uint8_t* env = host_environment(s.host);
    if (env == nullptr) return 0;
    while (*env != 0) {
        const auto* entry = reinterpret_cast<const char*>(env);
        const size_t length = std::strlen(entry);
        // Positions 0 to 13 are looked at; a shorter string ends at its zero byte, which
        // fails the comparison before the end is passed.
        if (length >= 13 && std::memcmp(entry, "ULTRASND=2", 10) == 0 && entry[11] == '0' &&
            entry[12] == ',' && entry[13] != '@')
            return static_cast<uint16_t>(0x200 + 16 * (entry[10] & 0x0F));
        env += length + 1;
    }
    return 0;
}

void program_timer(Show& s, uint32_t count) {
    host_out8(s.host, pit_port::control, timer_counter0_lohi_mode2);
    host_out8(s.host, pit_port::counter0, static_cast<uint8_t>(count));
    host_out8(s.host, pit_port::counter0, static_cast<uint8_t>(count >> 8));
}

void timer_start(Show& s) {
    PlayerState& p = s.music->player;
    p.timer_remaining = 0;
    p.bios_accumulator = 0;
    p.player_busy = false;
    p.timer_interval = standard_interval;
    p.clock_base = 0xFFFF0000u - p.tick_period;
    p.previous_timer_handler = host_get_vector(s.host, timer_vector);
    host_set_vector(s.host, timer_vector, InterruptVector{timer_interrupt, &s});
    program_timer(s, p.timer_interval);
}

void timer_stop(Show& s) {
    host_set_vector(s.host, timer_vector, s.music->player.previous_timer_handler);
    program_timer(s, standard_interval);
}

void music_start(Show& s, uint32_t order_position) {
    MusicState& m = *s.music;
    PlayerState& p = m.player;
    p.order_position = order_position;
    p.next_order = static_cast<int32_t>(order_position);
    p.row = 0;
    card_start(s);
    m.channels = {};
    for (int c = 0; c < max_channels; ++c)
        m.channels[c].base_pan = p.header[module_field::channel_pan + c];
    p.master_volume = 64;
    p.speed = header_u8(p, module_field::initial_speed);
    p.tick_in_row = static_cast<uint8_t>(p.speed - 1);
    p.tick_period = tick_period_for_tempo(header_u8(p, module_field::initial_tempo));
    m.tick_number = 0;
    timer_start(s);
}

void timer_interrupt(void* context) {
    Show& s = *static_cast<Show*>(context);
    MusicState& m = *s.music;
    PlayerState& p = m.player;
    host_charge(s.host, WorkKind::timer_interrupt, 1);
    p.clock_base += p.timer_interval;
    p.bios_accumulator += p.timer_interval;
    if (p.bios_accumulator & 0x00FF0000u) {
        p.bios_accumulator &= ~0x00FF0000u;
        call_interrupt_vector(p.previous_timer_handler);
    }
    host_out8(s.host, port_pic_command, pic_end_of_interrupt);
    if (p.timer_remaining > p.max_timer_interval)
        p.timer_remaining -= p.max_timer_interval;
    else
        p.timer_remaining = p.tick_period;
    p.timer_interval = std::min(p.timer_remaining, p.max_timer_interval);
    program_timer(s, p.timer_interval);

    if (p.timer_remaining == p.tick_period && !p.player_busy) {
        p.player_busy = true;
        // On a real PC the handler switches to interrupt_stack here; on this machine it runs
        // on the caller's stack, whose depth the machine already bounds.
        host_enable_interrupts(s.host);
        host_charge(s.host, WorkKind::music_channel,
                    std::min<uint32_t>(header_u32(p, module_field::channel_count), max_channels));
        update_voices(s);
        player_tick(s);
        ++m.tick_number;
        s.observe.music_ticks.notify(m);
        host_disable_interrupts(s.host);
        p.player_busy = false;
    }
}

uint32_t music_clock(Show& s) {
    const PlayerState& p = s.music->player;
    const bool were_enabled = host_disable_interrupts(s.host);
    host_out8(s.host, pit_port::control, timer_counter0_latch);
    const uint32_t low = host_in8(s.host, pit_port::counter0);
    const uint32_t high = host_in8(s.host, pit_port::counter0);
    uint32_t count = low | (high << 8);
    // The counter shows its full count of 65536 as 0, right after it has reloaded.
    if (count == 0) count = standard_interval;
    const uint32_t base = p.clock_base;
    const uint32_t interval = p.timer_interval;
    host_restore_interrupts(s.host, were_enabled);
    return base + interval - count;
}

void music_stop(Show& s) {
    if (s.music == nullptr) return;
    timer_stop(s);
    card_stop(s);
}

void music_setup(Show& s) {
    uint8_t* area = host_alloc(s.host, music_work_area_bytes);
    const uint16_t port = find_card_port(s);
    if (area == nullptr || port == 0) {
        s.pacer.music_plays = 0;
        return;
    }
    static_assert(sizeof(MusicState) <= music_work_area_bytes);
    s.music = new (area) MusicState{};
    // The embedded module, or the one the front end brought from outside (already checked).
    const uint8_t* source = soundtrack_mxm;
    uint32_t source_bytes = static_cast<uint32_t>(soundtrack_mxm_size);
    if (s.module_source.data != nullptr) {
        source = s.module_source.data;
        source_bytes = s.module_source.bytes;
    }
    // The module's writable copy follows the state in the work area when it fits there.
    const uint32_t state_bytes = (sizeof(MusicState) + 15) & ~15u;
    uint8_t* copy = area + state_bytes;
    if (source_bytes > music_work_area_bytes - state_bytes) copy = host_alloc(s.host, source_bytes);
    if (copy == nullptr) {
        s.music = nullptr;
        s.pacer.music_plays = 0;
        return;
    }
    std::memcpy(copy, source, source_bytes);
    s.music->module = copy;
    s.music->module_bytes = source_bytes;
    if (load_module(s, copy, port, standard_interval) == 0) {
        s.music = nullptr;
        s.pacer.music_plays = 0;
        return;
    }
    music_start(s, 0);
}

} // namespace retrace
