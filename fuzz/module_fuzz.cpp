// The module checker on any bytes; a module it passes is loaded (delta decoding, upload to
// the card) and played for a minute of player ticks, each tick as the timer interrupt runs
// it: update_voices sends the last state to the wavetable card, player_tick reads the next
// row. A sanitizer report, a crash or a hang here is a module the checker should have
// refused, or a fault of the player or the card behind it.
//
// A volume envelope may take far longer than a minute to run through (twelve points, up to
// 65535 ticks each), so every few modules, and every module whose envelope has a segment
// longer than what the minute plays, the player goes on alone, without the card, until the
// longest envelope could have reached its last point.
//
// The machine is made once and reused: the card is reset by every music_start, and a run
// does not move the machine's time, so the chip makes only the frames the driver's ramp
// waits ask for, not a minute of sound (which would cost half a second a run).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

#include "module_tools/module_check.h"
#include "music/player.h"
#include "pc/machine.h"
#include "runner/bytes.h"
#include "runner/show.h"

namespace {

using namespace retrace;

constexpr uint16_t card_port = 0x240;

struct Bench {
    Host machine{[] {
        pc::MachineConfig config;
        config.card_port = card_port;
        return config;
    }()};
    Show s{machine};
    std::vector<uint8_t> area = std::vector<uint8_t>(music_work_area_bytes);
    std::vector<uint8_t> module;
};

Bench& bench() {
    static Bench* b = new Bench;
    return *b;
}

// Of the instruments' volume envelopes (the checker has passed the module): the most ticks
// one takes to reach its last point, and its longest segment.
struct EnvelopeSpan {
    uint64_t ticks = 0;
    uint32_t longest_segment = 0;
};

EnvelopeSpan envelope_span(const uint8_t* module) {
    EnvelopeSpan span;
    const uint32_t instruments = load_u32(module + module_field::instrument_count);
    for (uint32_t i = 0; i < instruments; ++i) {
        const uint8_t* env = module + load_u32(module + module_field::instrument_offsets + 4 * i) +
                             instrument_field::volume_envelope;
        uint64_t ticks = 0;
        for (uint32_t point = 0; point < env[envelope_field::last_point]; ++point) {
            const uint32_t length = load_u16(env + envelope_field::points + 4 * point);
            ticks += length;
            span.longest_segment = std::max(span.longest_segment, length);
        }
        span.ticks = std::max(span.ticks, ticks);
    }
    return span;
}

// "Every few modules" is decided by the module's header, not by a count of the runs, so that
// a finding reproduces from its file alone.
constexpr uint32_t long_play_every = 4;

uint32_t header_hash(const uint8_t* module) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < module_header_bytes; ++i) h = (h ^ module[i]) * 16777619u;
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!check_module(std::span(data, size)).empty()) return 0;

    Bench& b = bench();
    Show& s = b.s;
    s.music = new (b.area.data()) MusicState{};
    b.module.assign(data, data + size);
    if (load_module(s, b.module.data(), card_port, 65536) != 1) {
        std::fprintf(stderr, "a module that passed the checker did not load\n");
        std::abort();
    }
    music_start(s, 0);
    const uint64_t ticks = 60ull * pc::timer_clock_hz / s.music->player.tick_period;
    for (uint64_t t = 0; t < ticks; ++t) {
        update_voices(s);
        player_tick(s);
    }
    const EnvelopeSpan span = envelope_span(data);
    if (header_hash(data) % long_play_every == 0 || span.longest_segment > ticks) {
        // A note that starts in the minute has its envelope's whole length still to run.
        for (uint64_t t = 0; t < span.ticks; ++t) player_tick(s);
    }
    music_stop(s);
    (void)pc::gf1_take_output(b.machine.gf1);
    s.music->~MusicState();
    s.music = nullptr;
    return 0;
}
