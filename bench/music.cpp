// 60 seconds of a 24-channel module: our whole sound path (timer interrupt, player, voice
// driver, wavetable chip, resampling to 48 kHz) against libopenmpt rendering the same notes,
// written as an XM, to 48 kHz stereo 16-bit, in the same run. The counters give the speed
// as a multiple of real time; the goals are 500 x and faster than libopenmpt.
//
// The show's soundtrack, 115 s of it: the program itself as `retrace --soundtrack --headless
// --seconds 115 --wav FILE` from exec to exit (goal 1000 x real time), and in-process our
// sound path (its chip mixes with linear interpolation, then the high-quality resampler, in
// the caller or on threads; and the mixing alone) beside libxmp and libopenmpt rendering
// data/soundtrack.xm at 48 kHz with linear interpolation (goal: ours at least as fast as
// both).
#include <benchmark/benchmark.h>

#include <libopenmpt/libopenmpt.hpp>
#include <xmp.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "bench/process.h"
#include "frontends/sound/audio_out.h"
#include "frontends/sound/sound_fifo.h"
#include "music/player.h"
#include "pc/machine.h"
#include "runner/show.h"
#include "support/test_show.h"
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
        case 0:
            v = static_cast<int>(i % 64) * 4 - 128;
            break; // saw
        case 1:
            v = (i % 48) < 24 ? 100 : -100;
            break; // square
        case 2:
            v = static_cast<int>(i % 80 < 40 ? i % 80 : 80 - i % 80) * 6 - 120;
            break; // triangle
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
                    cell.note =
                        static_cast<uint8_t>(30 + (c * 7 + r + static_cast<uint32_t>(p) * 3) % 40);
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
    state.counters["x_realtime"] = benchmark::Counter(
        song_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames"] =
        static_cast<double>(frames) / static_cast<double>(state.iterations());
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
    state.counters["x_realtime"] = benchmark::Counter(
        song_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames"] =
        static_cast<double>(frames) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_retrace_sound_path)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_libopenmpt_same_notes)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- the show's soundtrack ---------------------------------------------------------------

constexpr double soundtrack_seconds = 115.0;

const std::vector<uint8_t>& soundtrack_xm() {
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream in(RETRACE_SOURCE_DIR "/data/soundtrack.xm", std::ios::binary);
        std::vector<uint8_t> b{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        if (b.empty()) throw std::runtime_error("cannot read data/soundtrack.xm");
        return b;
    }();
    return bytes;
}

void set_realtime(benchmark::State& state, double seconds) {
    state.counters["x_realtime"] = benchmark::Counter(
        seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The whole program, start-up and the WAV file included, timed from spawn to exit.
void BM_soundtrack_program(benchmark::State& state) {
    const std::string wav = (std::filesystem::temp_directory_path() /
                             ("retrace_bench_soundtrack_" + std::to_string(::getpid()) + ".wav"))
                                .string();
    const std::string seconds = std::to_string(soundtrack_seconds);
    const std::vector<std::string> args = {"--soundtrack", "--headless", "--quiet", "--seconds",
                                           seconds,        "--wav",      wav};
    double total = 0;
    for (auto _ : state) {
        // A file of the same name is replaced, as a repeated run would; that is not timed.
        std::filesystem::remove(wav);
        bench::ProcessRun run;
        if (!bench::run_process(RETRACE_PROGRAM, args, run)) {
            state.SkipWithError(RETRACE_PROGRAM " did not start or did not exit with 0");
            break;
        }
        state.SetIterationTime(run.wall_seconds);
        total += run.wall_seconds;
    }
    std::filesystem::remove(wav);
    state.counters["x_realtime"] =
        soundtrack_seconds * static_cast<double>(state.iterations()) / total;
}

// In-process: the music's set-up (the upload) is not timed, as the libraries' loading is not.
// Our path mixes on the card at its own rate (617400 / voices a second, 44.1 kHz for the
// soundtrack's 14) with linear interpolation, then resamples to 48 kHz at high quality: with
// the resampling in the caller (as the window's sound does it) or on its two threads (as a
// run into a file does it). `mixing_only` stops at the card's own samples, taken every retrace
// and dropped: the part that is the same work as the libraries' linear mixing.
enum class SoundPath { resampled_in_caller, resampled_on_threads, mixing_only };

void BM_soundtrack_retrace(benchmark::State& state, SoundPath path) {
    uint64_t chip_frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<TestShow>(pc::standard_machine());
        music_setup(t->s());
        Host& machine = t->host();
        const uint64_t origin = machine.now;
        std::unique_ptr<frontends::AudioOut> audio;
        if (path != SoundPath::mixing_only)
            audio = std::make_unique<frontends::AudioOut>(
                machine, path == SoundPath::resampled_on_threads
                             ? frontends::AudioOut::Resampling::threads
                             : frontends::AudioOut::Resampling::caller);
        std::vector<int16_t> out;
        out.reserve(2 * 1024);
        state.ResumeTiming();
        const auto retraces = static_cast<uint64_t>(soundtrack_seconds * 60);
        for (uint64_t n = 1; n <= retraces; ++n) {
            const uint64_t clock = origin + n * pc::timer_clock_hz / 60;
            machine.advance_to(clock);
            if (audio) {
                out.clear();
                audio->take_until(clock, out);
                continue;
            }
            for (const pc::Gf1OutputBlock& block : frontends::take_chip_output(machine)) {
                chip_frames += block.frames();
                benchmark::DoNotOptimize(block.samples.data());
            }
        }
        out.clear();
        if (audio) audio->finish(out);
        benchmark::DoNotOptimize(out.data());
        state.PauseTiming();
        audio.reset();
        t.reset();
        state.ResumeTiming();
    }
    set_realtime(state, soundtrack_seconds);
    if (path == SoundPath::mixing_only)
        state.counters["chip_frames"] =
            static_cast<double>(chip_frames) / static_cast<double>(state.iterations());
}

void BM_soundtrack_libxmp_linear(benchmark::State& state) {
    const std::vector<uint8_t>& xm = soundtrack_xm();
    const auto frames = static_cast<size_t>(soundtrack_seconds * 48000);
    for (auto _ : state) {
        state.PauseTiming();
        xmp_context context = xmp_create_context();
        if (xmp_load_module_from_memory(context, xm.data(), static_cast<long>(xm.size())) != 0) {
            state.SkipWithError("libxmp cannot load data/soundtrack.xm");
            xmp_free_context(context);
            break;
        }
        xmp_start_player(context, 48000, 0);
        xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
        std::vector<int16_t> out(2 * 800);
        state.ResumeTiming();
        for (size_t done = 0; done < frames; done += 800)
            xmp_play_buffer(context, out.data(), static_cast<int>(out.size() * sizeof(int16_t)), 0);
        benchmark::DoNotOptimize(out.data());
        state.PauseTiming();
        xmp_end_player(context);
        xmp_release_module(context);
        xmp_free_context(context);
        state.ResumeTiming();
    }
    set_realtime(state, soundtrack_seconds);
}

void BM_soundtrack_libopenmpt_linear(benchmark::State& state) {
    const std::vector<uint8_t>& xm = soundtrack_xm();
    const auto frames = static_cast<size_t>(soundtrack_seconds * 48000);
    for (auto _ : state) {
        state.PauseTiming();
        openmpt::module mod(xm);
        mod.set_repeat_count(-1);
        mod.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, 2);
        std::vector<int16_t> out(2 * 800);
        state.ResumeTiming();
        for (size_t done = 0; done < frames;) {
            const size_t got = mod.read_interleaved_stereo(48000, 800, out.data());
            if (got == 0) break;
            done += got;
        }
        benchmark::DoNotOptimize(out.data());
    }
    set_realtime(state, soundtrack_seconds);
}

BENCHMARK(BM_soundtrack_program)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_soundtrack_retrace, resampled_in_caller, SoundPath::resampled_in_caller)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_soundtrack_retrace, resampled_on_threads, SoundPath::resampled_on_threads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_soundtrack_retrace, mixing_only, SoundPath::mixing_only)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_soundtrack_libxmp_linear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_soundtrack_libopenmpt_linear)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
