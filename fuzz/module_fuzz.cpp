// The module checker on any bytes; a module it passes is loaded (delta decoding, upload to
// the card) and played for a minute of player ticks, each tick as the timer interrupt runs
// it: update_voices sends the last state to the wavetable card, player_tick reads the next
// row. A sanitizer report, a crash or a hang here is a module the checker should have
// refused, or a fault of the player or the card behind it.
//
// The machine is made once and reused: the card is reset by every music_start, and a run
// does not move the machine's time, so the chip makes only the frames the driver's ramp
// waits ask for, not a minute of sound (which would cost half a second a run).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

#include "music/module_check.h"
#include "music/player.h"
#include "pc/machine.h"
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
    music_stop(s);
    (void)pc::gf1_take_output(b.machine.gf1);
    s.music->~MusicState();
    s.music = nullptr;
    return 0;
}
