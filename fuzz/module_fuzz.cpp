// The module checker on any bytes, and the module file reader (--module) on them as a file,
// which must take exactly what the checker passes. A module they pass is loaded (delta
// decoding, upload to the card) and played: first a few seconds of the machine's time, the
// timer interrupt running the voice driver and the player and the wavetable chip mixing
// every frame of it (module_play.h); then a minute of player ticks alone, each as the timer
// interrupt runs it (update_voices sends the last state to the card, player_tick reads the
// next row), where the chip makes only the frames the driver's ramp waits ask for (a minute
// of mixing would cost half a second a run). A sanitizer report, a crash or a hang here is a
// module the checker should have refused, or a fault of the player or the card behind it.
//
// A volume envelope may take far longer than a minute to run through (twelve points, up to
// 65535 ticks each), so every few modules, and every module whose envelope has a segment
// longer than what the minute plays, the player goes on alone, without the card, until the
// longest envelope could have reached its last point.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz/module_file_check.h"
#include "fuzz/module_play.h"
#include "module_tools/module_check.h"
#include "music/player.h"
#include "pc/machine.h"
#include "runner/bytes.h"
#include "runner/show.h"

namespace {

using namespace retrace;

// The machine's time each module plays for, with the chip mixing it.
constexpr double machine_seconds = 3;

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
    const std::span bytes(data, size);
    const bool passes = check_module(bytes).empty();
    // The module file reader takes what the checker passes (a file with the XM signature it
    // converts: the XM target's part).
    constexpr char xm_signature[] = "Extended Module: ";
    if (size < sizeof xm_signature - 1 ||
        std::memcmp(data, xm_signature, sizeof xm_signature - 1) != 0) {
        const std::vector<uint8_t> module(data, data + size);
        fuzzing::check_module_file_reader(bytes, passes ? &module : nullptr);
    }
    if (!passes) return 0;

    fuzzing::ModulePlay play(bytes);
    play.run_machine(machine_seconds);
    Show& s = play.show();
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
    return 0;
}
