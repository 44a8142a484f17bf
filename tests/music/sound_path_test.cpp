#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

#include "frontends/files/wav_writer.h"
#include "frontends/observers/music_trace.h"
#include "frontends/sound/audio_out.h"
#include "music_fixture.h"
#include "pc/snapshot.h"
#include "runner/bytes.h"

namespace retrace::testing {
namespace {

namespace fs = std::filesystem;
using frontends::AudioOut;

fs::path scratch(const std::string& name) {
    const fs::path dir =
        fs::temp_directory_path() / ("retrace_music_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
}

TEST(AudioOut, LockstepYieldsExactlyTheSamplesOfEachSpan) {
    for (uint32_t fps : {60u, 7u, 70u}) {
        TestShow t({}, false);
        Host& m = t.host();
        AudioOut audio(m);
        std::vector<int16_t> out;
        uint64_t previous = 0;
        for (uint64_t n = 1; n <= 50; ++n) {
            const uint64_t clock = n * pc::timer_clock_hz / fps;
            m.advance_to(clock);
            const size_t before = out.size();
            audio.take_until(clock, out);
            const uint64_t expected =
                AudioOut::frames_until(clock) - AudioOut::frames_until(previous);
            EXPECT_EQ((out.size() - before) / 2, expected) << fps << " fps, frame " << n;
            previous = clock;
        }
        // The retrace clocks are whole clocks, so the total may fall one sample short of
        // 50 x 48000 / fps; it is what the last clock owns.
        EXPECT_EQ(out.size() / 2, AudioOut::frames_until(50 * pc::timer_clock_hz / fps))
            << fps << " fps";
        EXPECT_NEAR(static_cast<double>(out.size() / 2), 50.0 * 48000 / fps, 1.0);
    }
}

// Voice 0 set up to loop a constant sample at full level but silent; start_step_voice then
// starts it, so its sound jumps from silence to a constant level at that clock.
struct StepVoice {
    Host& m;
    uint16_t port(uint16_t offset) const {
        return static_cast<uint16_t>(m.config.card_port + offset);
    }
    void reg8(uint8_t r, uint8_t v) {
        m.port_write8(port(gf1_port::register_select), r);
        m.port_write8(port(gf1_port::data_8), v);
    }
    void reg16(uint8_t r, uint16_t v) {
        m.port_write8(port(gf1_port::register_select), r);
        m.port_write16(port(gf1_port::data_16), v);
    }
    explicit StepVoice(Host& machine) : m(machine) {
        namespace reg = gf1_register;
        reg8(reg::reset, gf1_reset_running | gf1_reset_output | gf1_reset_irq);
        m.port_write8(port(gf1_port::mix_control), gf1_mix_latches_on);
        pc::gf1_poke(m.gf1, 0, 100);
        pc::gf1_poke(m.gf1, 1, 100);
        m.port_write8(port(gf1_port::voice_select), 0);
        reg16(reg::loop_start_high, 0);
        reg16(reg::loop_start_low, 0);
        reg16(reg::loop_end_high, 0);
        reg16(reg::loop_end_low, 1 << 9);
        reg16(reg::current_address_high, 0);
        reg16(reg::current_address_low, 0);
        reg16(reg::frequency_control, 0);
        // A stopped voice still sounds its held sample: silent until started.
        reg16(reg::current_volume, 0);
        reg8(reg::pan, 0);
    }
    void start() {
        reg16(gf1_register::current_volume, 0xF000);
        reg8(gf1_register::voice_control, gf1_voice_loop);
    }
};

// The first sample past half the step's level.
size_t step_at(const std::vector<int16_t>& out) {
    for (size_t i = 0; i < out.size() / 2; ++i)
        if (out[2 * i] > 5000 / 2 + 2000) return i;
    return out.size() / 2;
}

// The stream: the resampled step lands at that clock's sample, after the fixed latency.
TEST(AudioOut, SoundLinesUpWithTimeAfterTheFixedLatency) {
    TestShow t({}, false);
    Host& m = t.host();
    AudioOut audio(m);
    StepVoice voice(m);
    std::vector<int16_t> out;
    const uint64_t step_clock = 123457;
    m.advance_to(step_clock);
    voice.start();
    m.advance_to(2 * step_clock);
    audio.take_until(2 * step_clock, out);
    const uint64_t expected = AudioOut::frames_until(step_clock) + audio.latency_frames();
    EXPECT_LE(audio.latency_frames(), 1100u) << "about 21 ms at most";
    EXPECT_NEAR(static_cast<double>(step_at(out)), static_cast<double>(expected), 2.0);
    // The level settles to the chip's: 100 / 128 x amplitude(0xF000) x mix gain 0.5.
    const double settled = out[2 * (out.size() / 2 - 10)] / 32767.0;
    EXPECT_NEAR(settled, 100.0 / 128 * pc::gf1_amplitude(0xF000) * 0.5, 0.002);
    EXPECT_EQ(out[2 * (out.size() / 2 - 10) + 1], 0) << "pan 0: nothing on the right";
}

// The window: taken retrace by retrace from its start (power-on, or later with the sound
// before it skipped), it holds exactly the samples of its time, the step at its clock's
// sample from the start, and its last samples are the sound of its end (the tail).
TEST(AudioOut, WindowHoldsTheSoundOfItsTimeExactly) {
    const uint64_t step_clock = 123457;
    const uint64_t retrace = pc::timer_clock_hz / 60 + 1;
    for (const uint64_t start : {uint64_t{0}, 5 * retrace, 6 * retrace + 77}) {
        TestShow t({}, false);
        Host& m = t.host();
        AudioOut audio(m);
        StepVoice voice(m);
        std::vector<int16_t> out;
        uint64_t clock = 0;
        bool started = start == 0;
        bool stepped = false;
        while (clock < 3 * step_clock) {
            clock = std::min(clock + retrace, 3 * step_clock);
            if (!stepped && clock >= step_clock) {
                m.advance_to(step_clock);
                voice.start();
                stepped = true;
            }
            if (!started && clock >= start) {
                m.advance_to(start);
                audio.start_window(start);
                started = true;
            }
            m.advance_to(clock);
            if (started)
                audio.take_window(clock, out);
            else
                audio.skip_until(clock);
        }
        audio.end_window(clock, out);
        EXPECT_EQ(out.size() / 2, AudioOut::frames_until(clock) - AudioOut::frames_until(start))
            << "from " << start;
        EXPECT_NEAR(
            static_cast<double>(step_at(out)),
            static_cast<double>(AudioOut::frames_until(step_clock) - AudioOut::frames_until(start)),
            2.0)
            << "from " << start;
        // 4 ms before the end, within the resampler's delay: the tail, which is the step's
        // level and not silence (at the very end the filter sees the sound stop).
        EXPECT_GT(out[out.size() - 2 * 192], 5000) << "from " << start;
    }
}

// Voice 0 playing a looped ramp of 1000 samples at a level that is heard, panned left of
// the middle: a sound whose every sample differs from its neighbours.
struct RampVoice {
    Host& m;
    uint16_t port(uint16_t offset) const {
        return static_cast<uint16_t>(m.config.card_port + offset);
    }
    void reg8(uint8_t r, uint8_t v) {
        m.port_write8(port(gf1_port::register_select), r);
        m.port_write8(port(gf1_port::data_8), v);
    }
    void reg16(uint8_t r, uint16_t v) {
        m.port_write8(port(gf1_port::register_select), r);
        m.port_write16(port(gf1_port::data_16), v);
    }
    explicit RampVoice(Host& machine) : m(machine) {
        namespace reg = gf1_register;
        reg8(reg::reset, gf1_reset_running | gf1_reset_output | gf1_reset_irq);
        m.port_write8(port(gf1_port::mix_control), gf1_mix_latches_on);
        for (uint32_t a = 0; a < 1000; ++a)
            pc::gf1_poke(m.gf1, a, static_cast<uint8_t>(a * 37 % 251));
        m.port_write8(port(gf1_port::voice_select), 0);
        reg16(reg::loop_start_high, 0);
        reg16(reg::loop_start_low, 0);
        reg16(reg::loop_end_high, 1000 >> 7);
        reg16(reg::loop_end_low, static_cast<uint16_t>((1000 & 0x7F) << 9));
        reg16(reg::frequency_control, 3000);
        reg16(reg::current_volume, 0xE000);
        reg8(reg::pan, 4);
        reg8(reg::voice_control, gf1_voice_loop);
    }
    // The chip's rate changes with the voices it runs.
    void set_voices(uint8_t voices) {
        reg8(gf1_register::active_voices, static_cast<uint8_t>(0xC0 | (voices - 1)));
    }
};

// The resampling on its own threads makes the same window: a voice playing a looped ramp
// of samples, the voice count (so the chip's rate) changed half-way, taken a retrace at a
// time from a window that starts at power-on or after skipped sound. The seeking calls,
// which rebuild the one stereo resampler, are refused in that mode.
TEST(AudioOut, ResamplingOnThreadsMakesTheSameWindow) {
    auto run = [](AudioOut::Resampling where, uint64_t start_retrace) {
        TestShow t({}, false);
        Host& m = t.host();
        AudioOut audio(m, where);
        RampVoice voice(m);
        std::vector<int16_t> out;
        uint64_t clock = 0;
        for (uint64_t n = 1; n <= 90; ++n) {
            clock = n * pc::timer_clock_hz / 60;
            m.advance_to(clock);
            if (n == 45) voice.set_voices(32);
            if (n < start_retrace)
                audio.skip_until(clock);
            else if (n == start_retrace)
                audio.start_window(clock);
            else
                audio.take_window(clock, out);
        }
        audio.end_window(clock, out);
        if (where == AudioOut::Resampling::threads) {
            EXPECT_THROW(audio.mark(), std::logic_error);
            EXPECT_THROW(audio.restore(AudioOut::Mark{}), std::logic_error);
            EXPECT_THROW(audio.skip_to(clock), std::logic_error);
        }
        return std::make_pair(out, audio.latency_frames());
    };
    for (const uint64_t start : {uint64_t{0}, uint64_t{20}}) {
        const auto [in_calls, calls_latency] = run(AudioOut::Resampling::caller, start);
        const auto [on_threads, threads_latency] = run(AudioOut::Resampling::threads, start);
        EXPECT_EQ(threads_latency, calls_latency + AudioOut::pipeline_frames);
        ASSERT_GT(in_calls.size(), 48000u) << "from retrace " << start;
        size_t loud = 0;
        for (int16_t v : in_calls) loud += std::abs(v) > 1000;
        EXPECT_GT(loud, in_calls.size() / 4) << "the voice is heard";
        ASSERT_EQ(on_threads.size(), in_calls.size()) << "from retrace " << start;
        size_t first_difference = 0;
        while (first_difference < in_calls.size() &&
               in_calls[first_difference] == on_threads[first_difference])
            ++first_difference;
        EXPECT_EQ(first_difference, in_calls.size())
            << "first different sample, from retrace " << start;
    }
}

// A mark put back gives the sound the stream gives without the seek, to the byte, however the
// chip's output was cut on its way in: a retrace at a time (as a headless run and the
// seeker's unseen runs take it), the sound device's 256-frame buffers, a few dozen clocks at
// a time, a second at once, or pieces of any size. The resampler makes more or less of its
// output at once as its input is cut; what the mark records, and the resampler built again
// from it, must not depend on that.
TEST(AudioOut, AMarkPutBackSoundsTheSameHoweverTheInputWasCut) {
    constexpr uint64_t retrace = pc::timer_clock_hz / 60 + 1;
    constexpr uint64_t rate_change = pc::timer_clock_hz / 2;
    constexpr uint64_t mark_clock = 4 * pc::timer_clock_hz + 4321;
    constexpr uint64_t end_clock = mark_clock + pc::timer_clock_hz;
    using Cut = std::function<uint64_t(uint64_t clock)>; // the next clock the stream is taken at
    const Cut retraces = [](uint64_t clock) { return clock + retrace; };
    struct Run {
        TestShow t{{}, false};
        AudioOut audio{t.host()};
        RampVoice voice{t.host()};
        std::vector<int16_t> out; // the stream from power-on
        void go(uint64_t to, const Cut& next) {
            Host& m = t.host();
            for (uint64_t clock = m.now; clock < to;) {
                clock = std::min(next(clock), to);
                if (m.now < rate_change && clock >= rate_change) {
                    m.advance_to(rate_change);
                    voice.set_voices(24);
                }
                m.advance_to(clock);
                audio.take_until(clock, out);
            }
        }
    };
    Run straight;
    straight.go(end_clock, retraces);
    const std::vector<int16_t>& expected = straight.out;
    ASSERT_EQ(expected.size() / 2, AudioOut::frames_until(end_clock));

    uint32_t random = 12345;
    const std::pair<const char*, Cut> cuts[] = {
        {"retraces", retraces},
        {"device buffers",
         [](uint64_t clock) {
             return AudioOut::clock_after(0, AudioOut::frames_until(clock) + 256);
         }},
        {"a few clocks", [](uint64_t clock) { return clock + 97; }},
        {"seconds", [](uint64_t clock) { return clock + pc::timer_clock_hz; }},
        {"any size",
         [&random](uint64_t clock) {
             random = random * 1103515245u + 12345u;
             return clock + 1 + (random >> 8) % 40000;
         }},
    };
    for (const auto& [name, cut] : cuts) {
        SCOPED_TRACE(name);
        Run run;
        run.go(mark_clock, cut);
        const AudioOut::Mark mark = run.audio.mark();
        const pc::MachineSnapshot snapshot = pc::take_snapshot(run.t.host(), nullptr);
        run.go(end_clock, retraces);
        EXPECT_TRUE(run.out == expected) << "the stream itself";
        pc::restore_snapshot(run.t.host(), snapshot);
        ASSERT_NO_THROW(run.audio.restore(mark));
        ASSERT_EQ(mark.frames_out, AudioOut::frames_until(mark_clock));
        run.out.resize(2 * mark.frames_out);
        run.go(end_clock, retraces);
        ASSERT_EQ(run.out.size(), expected.size());
        size_t first_difference = 0;
        while (first_difference < expected.size() &&
               run.out[first_difference] == expected[first_difference])
            ++first_difference;
        EXPECT_EQ(first_difference / 2, expected.size() / 2) << "the first frame that differs";
    }
}

TEST(AudioOut, PullHandsOutTheAskedFrames) {
    TestShow t({}, false);
    Host& m = t.host();
    AudioOut audio(m);
    std::vector<int16_t> buffer(2 * 512);
    uint64_t frames = 0;
    for (int i = 0; i < 20; ++i) {
        frames += 512;
        m.advance_to(frames * pc::timer_clock_hz / 48000 + 1);
        EXPECT_EQ(audio.pull(buffer.data(), 512), 0u) << "callback " << i;
    }
    EXPECT_EQ(audio.frames_out(), frames);
}

TEST(WavWriter, WritesHeaderAndSamplesUnderItsNameOnlyWhenFinished) {
    const fs::path path = scratch("out.wav");
    fs::remove(path);
    {
        frontends::WavWriter wav(path.string());
        const int16_t samples[] = {1, -1, 32767, -32768, 0, 5};
        wav.write(samples, 3);
        EXPECT_FALSE(fs::exists(path)) << "not under its name before finish";
        wav.finish();
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    ASSERT_EQ(bytes.size(), 44u + 12);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(load_u32(&bytes[4]), 36u + 12);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(load_u32(&bytes[16]), 16u); // the format's size
    EXPECT_EQ(load_u16(&bytes[20]), 1);
    EXPECT_EQ(load_u16(&bytes[22]), 2);
    EXPECT_EQ(load_u32(&bytes[24]), 48000u);
    EXPECT_EQ(load_u32(&bytes[28]), 192000u);
    EXPECT_EQ(load_u16(&bytes[32]), 4); // bytes a frame
    EXPECT_EQ(load_u16(&bytes[34]), 16);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(load_u32(&bytes[40]), 12u);
    EXPECT_EQ(load_i16(&bytes[44 + 6]), -32768);
    EXPECT_EQ(load_i16(&bytes[44 + 10]), 5);

    // Abandoned: nothing is left behind.
    const fs::path abandoned = scratch("abandoned.wav");
    {
        frontends::WavWriter wav(abandoned.string());
        const int16_t s[] = {1, 2};
        wav.write(s, 1);
    }
    EXPECT_FALSE(fs::exists(abandoned));
    for (const auto& e : fs::directory_iterator(abandoned.parent_path()))
        EXPECT_NE(e.path().filename().string().rfind("abandoned.wav", 0), 0u)
            << "left behind: " << e.path();
}

// Into a pipe the header cannot be gone back to: it carries the streaming sizes, and the
// samples follow it.
TEST(WavWriter, IntoAPipeTheHeaderHasTheStreamingSizes) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    {
        frontends::WavWriter wav("/dev/fd/" + std::to_string(ends[1]));
        const int16_t samples[] = {1, -1, 2, -2};
        wav.write(samples, 2);
        wav.finish();
    }
    ::close(ends[1]);
    std::vector<uint8_t> bytes(256);
    const ssize_t n = ::read(ends[0], bytes.data(), bytes.size());
    ::close(ends[0]);
    ASSERT_EQ(n, 44 + 8);
    EXPECT_EQ(load_u32(&bytes[4]), 0xFFFFFFFFu);
    EXPECT_EQ(load_u32(&bytes[40]), 0xFFFFFFFFu - 36);
    EXPECT_EQ(load_i16(&bytes[44 + 6]), -2);
}

// The RIFF sizes are 32 bits: the write that would pass them is refused in one line, and the
// file is taken back.
TEST(WavWriter, RefusesToPassFourGibibytes) {
    const fs::path path = scratch("long.wav");
    frontends::WavWriter wav(path.string());
    const int16_t samples[] = {0, 0};
    wav.write(samples, 1);
    try {
        wav.write(samples, frontends::WavWriter::max_frames); // refused before any sample is read
        FAIL() << "no error";
    } catch (const frontends::WavError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(
                      "cannot write " + path.string() + ": a WAV file holds at most 4 GiB", 0),
                  0u)
            << e.what();
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(WavWriter, UnwritablePlaceFailsNamingTheFile) {
    const std::string path = "/nonexistent-folder/x.wav";
    try {
        frontends::WavWriter wav(path);
        FAIL() << "no error";
    } catch (const frontends::WavError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/x.wav"), std::string::npos)
            << e.what();
    }
}

TEST(MusicTrace, OneLinePerTickAndChannel) {
    Song song = one_pattern_song({looped_instrument(48)}, 2);
    song.patterns[0].cells[1][1] = {61, 1, 0, 0, 0};
    MusicFixture f(song);
    f.machine().vectors[8] = {};
    f.start();
    const fs::path path = scratch("trace.csv");
    observers::MusicTrace trace(path.string());
    trace.attach(f.s(), f.machine());
    f.machine().advance_to(65536 + 23868 * 5 + 10); // six ticks
    trace.finish();
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u + 6 * 2);
    EXPECT_EQ(lines[0].substr(0, 21), "tick,order,row,channe");
    // Tick 1 reads row 0, which has nothing: pitch 0 on 14 voices, silent, centred.
    EXPECT_EQ(lines[1].substr(0, 25), "1,0,0,0,,,194,0,8,0,-1,0,");
    // Tick 4 reads row 1 with the note on channel 1: note 61 is 12 semitones up (388), the
    // doubled volume 96 is 0xE800, the sample starts at card address 0, a restart from
    // offset 0 is due and the voice is to be stopped first.
    EXPECT_EQ(lines[8].substr(0, 31), "4,0,1,1,61,1,388,59392,8,0,0,1,") << lines[8];
    EXPECT_EQ(lines[10].substr(0, 18), "5,0,1,1,,,388,5939") << lines[10];
}

} // namespace
} // namespace retrace::testing
