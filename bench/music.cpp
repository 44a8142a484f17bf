// 60 seconds of a 24-channel module: our whole sound path (timer interrupt, player, voice
// driver, wavetable chip, resampling to 48 kHz) against libopenmpt rendering the same notes,
// written as an XM, to 48 kHz stereo 16-bit, in the same run. The counters give the speed
// as a multiple of real time; the goals are 500 x and faster than libopenmpt.
#include <benchmark/benchmark.h>

#include <libopenmpt/libopenmpt.hpp>

#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "frontends/audio_out.h"
#include "music/player.h"
#include "pc/machine.h"
#include "runner/show.h"
#include "tests/music/module_writer.h"

namespace {

using namespace retrace;
using namespace retrace::testing;

constexpr double song_seconds = 60.0;

SongSample wave_sample(int kind, bool sixteen, uint32_t length) {
    SongSample smp;
    smp.sixteen_bit = sixteen;
    const int scale = sixteen ? 256 : 1;
    uint32_t seed = 99u + static_cast<uint32_t>(kind);
    for (uint32_t i = 0; i < length; ++i) {
        int v = 0;
        switch (kind % 4) {
        case 0: v = static_cast<int>(i % 64) * 4 - 128; break;                 // saw
        case 1: v = (i % 48) < 24 ? 100 : -100; break;                          // square
        case 2: v = static_cast<int>(i % 80 < 40 ? i % 80 : 80 - i % 80) * 6 - 120; break; // triangle
        default:
            seed = seed * 1103515245u + 12345u;
            v = static_cast<int>((seed >> 16) & 0xFF) - 128; // noise
        }
        smp.data.push_back(static_cast<int16_t>(std::clamp(v * scale, -32768, 32767)));
    }
    smp.loop = kind % 3 == 2 ? LoopMode::bidirectional : LoopMode::forward;
    smp.loop_start = length / 4;
    smp.loop_length = length / 2;
    smp.default_volume = static_cast<uint8_t>(32 + 4 * kind);
    smp.default_pan = static_cast<uint8_t>(40 + 24 * kind);
    return smp;
}

// 24 channels, every channel busy: notes every few rows with arpeggios, slides, volume
// bytes and key-offs, 16 orders of 64 rows at speed 3 (61.4 s).
Song bench_song() {
    Song song;
    song.channel_count = 24;
    for (int k = 0; k < 8; ++k) {
        SongInstrument ins;
        ins.samples.push_back(wave_sample(k, k % 2 == 1, 2000 + 700 * static_cast<uint32_t>(k)));
        if (k % 2 == 0) {
            ins.volume_envelope.points = {{4, 64}, {20, 40}, {30, 24}, {0, 16}};
            ins.volume_envelope.sustain_point = 1;
            ins.fadeout = 800;
        }
        song.instruments.push_back(ins);
    }
    for (int p = 0; p < 4; ++p) {
        SongPattern& pat = song.add_pattern(64);
        for (uint32_t r = 0; r < 64; ++r)
            for (uint32_t c = 0; c < 24; ++c) {
                const uint32_t phase = (r + c * 3 + static_cast<uint32_t>(p) * 5) % 8;
                SongCell& cell = pat.cells[r][c];
                if (phase == 0) {
                    cell.note = static_cast<uint8_t>(30 + (c * 7 + r + static_cast<uint32_t>(p) * 3) % 40);
                    cell.instrument = static_cast<uint8_t>(1 + (c + static_cast<uint32_t>(p)) % 8);
                    if (c % 3 == 0) cell.volume = static_cast<uint8_t>(0x20 + r % 32);
                    if (c % 4 == 1) cell.parameter = 0x37; // arpeggio
                } else if (phase == 3 && c % 2 == 0) {
                    cell.effect = c % 4 == 0 ? 1 : 2;
                    cell.parameter = 6;
                } else if (phase == 6 && c % 5 == 0) {
                    cell.note = 97;
                }
            }
    }
    song.orders = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
    return song;
}

const Song& the_song() {
    static const Song song = bench_song();
    return song;
}

void BM_retrace_sound_path(benchmark::State& state) {
    const std::vector<uint8_t> module = write_mxm(the_song());
    uint64_t frames = 0;
    for (auto _ : state) {
        // Setting up the machine and loading the module are not rendering: not timed, like
        // the module parsing on the other side.
        state.PauseTiming();
        pc::MachineConfig config;
        auto machine_owner = std::make_unique<Host>(config);
        Host& machine = *machine_owner;
        Show s(machine);
        std::vector<uint8_t> copy = module;
        uint8_t* area = host_alloc(machine, music_work_area_bytes);
        s.music = new (area) MusicState{};
        load_module(s, copy.data(), 0x240, 65536);
        music_start(s, 0);
        frontends::AudioOut audio(machine);
        state.ResumeTiming();
        std::vector<int16_t> out;
        out.reserve(2 * 1024);
        const uint64_t retraces = static_cast<uint64_t>(song_seconds * 60);
        for (uint64_t n = 1; n <= retraces; ++n) {
            const uint64_t clock = n * pc::timer_clock_hz / 60;
            machine.advance_to(clock);
            out.clear();
            audio.take_until(clock, out);
            frames += out.size() / 2;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(song_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}

void BM_libopenmpt_same_notes(benchmark::State& state) {
    const std::vector<uint8_t> xm = write_xm(the_song());
    uint64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        openmpt::module mod(xm);
        state.ResumeTiming();
        std::vector<int16_t> out(2 * 800);
        const size_t total = static_cast<size_t>(song_seconds * 48000);
        size_t done = 0;
        while (done < total) {
            const size_t got = mod.read_interleaved_stereo(48000, 800, out.data());
            if (got == 0) break;
            done += got;
        }
        frames += done;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(song_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_retrace_sound_path)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_libopenmpt_same_notes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
