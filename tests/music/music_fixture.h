// A Show on a headless machine with a module of the test's own loaded into a music work
// area, as music_setup would leave it but with any module and without the environment.
#pragma once

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "music/player.h"
#include "support/test_show.h"
#include "tests/music/module_writer.h"

namespace retrace::testing {

inline pc::MachineConfig card_config() {
    pc::MachineConfig config;
    config.environment = {"PATH=C:\\", "ULTRASND=240,1,1,11,7"};
    return config;
}

struct MusicFixture {
    explicit MusicFixture(const Song& song, uint16_t card_port = 0x240)
        : MusicFixture(write_mxm(song), card_port) {}
    explicit MusicFixture(std::vector<uint8_t> bytes, uint16_t card_port = 0x240)
        : test(card_config(), false), module(std::move(bytes)) {
        Show& show = test.s();
        area = host_alloc(show.host, music_work_area_bytes);
        show.music = new (area) MusicState{};
        loaded = load_module(show, module.data(), card_port, 65536);
    }
    Show& s() { return test.s(); }
    Host& machine() { return test.host(); }
    MusicState& m() { return *test.s().music; }
    PlayerState& p() { return m().player; }
    ChannelState& ch(int c) { return m().channels[c]; }
    // music_start without the timer: the player and driver state of a song at its start.
    void start() { music_start(s(), 0); }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) player_tick(s());
    }

    TestShow test;
    std::vector<uint8_t> module;
    uint8_t* area = nullptr;
    int loaded = 0;
};

// A looped 8-bit sample and an instrument playing it on every note.
inline SongInstrument looped_instrument(uint8_t volume = 64, uint8_t pan = 128,
                                        int16_t pitch_offset = 0) {
    SongSample smp;
    for (int i = 0; i < 64; ++i) smp.data.push_back(static_cast<int16_t>((i % 16) * 16 - 128));
    smp.loop = LoopMode::forward;
    smp.loop_start = 16;
    smp.loop_length = 32;
    smp.default_volume = volume;
    smp.default_pan = pan;
    smp.pitch_offset = pitch_offset;
    SongInstrument ins;
    ins.samples.push_back(smp);
    return ins;
}

// A song of one pattern whose cells the test fills; instruments given.
inline Song one_pattern_song(std::vector<SongInstrument> instruments, uint32_t channels = 2,
                             uint32_t rows = 8) {
    Song song;
    song.channel_count = channels;
    song.instruments = std::move(instruments);
    song.add_pattern(rows);
    song.orders = {0};
    return song;
}

} // namespace retrace::testing
