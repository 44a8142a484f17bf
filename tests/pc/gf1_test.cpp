#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "pc/gf1.h"
#include "pc/pit.h"

namespace retrace::pc {
namespace {

namespace port = gf1_port;
namespace reg = gf1_register;

// Programs the chip through its ports, as a driver would, at a time the test moves on by
// whole output frames.
struct Chip {
    Chip() {
        reg8(reg::reset, gf1_reset_running | gf1_reset_output | gf1_reset_irq);
        out8(port::mix_control, gf1_mix_latches_on); // line in and output on
    }
    void out8(uint16_t offset, uint8_t v) { gf1_write8(chip, offset, v, now); }
    void reg8(uint8_t r, uint8_t v) {
        out8(port::register_select, r);
        out8(port::data_8, v);
    }
    void reg16(uint8_t r, uint16_t v) {
        out8(port::register_select, r);
        gf1_write16(chip, port::data_16, v, now);
    }
    uint8_t read8(uint8_t r) {
        out8(port::register_select, static_cast<uint8_t>(r | reg::read));
        return gf1_read8(chip, port::data_8, now);
    }
    uint16_t read16(uint8_t r) {
        out8(port::register_select, static_cast<uint8_t>(r | reg::read));
        return gf1_read16(chip, port::data_16, now);
    }
    void address(uint8_t high, uint32_t a) {
        reg16(high, static_cast<uint16_t>((a >> 7) & 0x1FFF));
        reg16(static_cast<uint8_t>(high + 1), static_cast<uint16_t>((a << 9) & 0xFFFF));
    }
    uint32_t position() {
        return (static_cast<uint32_t>(read16(reg::current_address_high)) << 7) |
               (read16(reg::current_address_low) >> 9);
    }
    // A voice playing from `start` with loop bounds, at a frequency, full volume, no ramp.
    void voice(uint8_t n, uint32_t start, uint32_t loop_start, uint32_t end, uint8_t mode,
               uint16_t frequency, uint8_t pan = 0) {
        out8(port::voice_select, n);
        reg8(reg::ramp_control, gf1_ramp_stopped | gf1_ramp_stop);
        address(reg::loop_start_high, loop_start);
        address(reg::loop_end_high, end);
        address(reg::current_address_high, start);
        reg16(reg::frequency_control, frequency);
        reg16(reg::current_volume, 0xFFF0);
        reg8(reg::pan, pan);
        reg8(reg::voice_control, mode);
    }
    // Moves time on to the end of output frame `frames` of the current rate.
    void to_frame(uint64_t frames) {
        now = gf1_frame_clock_at(chip, frames);
        gf1_render_until(chip, now);
    }
    std::vector<float> left() {
        std::vector<float> l;
        for (const Gf1OutputBlock& b : chip.output)
            for (size_t i = 0; i < b.frames(); ++i) l.push_back(b.samples[2 * i]);
        return l;
    }
    Gf1 chip;
    uint64_t now = 0;
};

TEST(Gf1, FramesPerSecondIs617400OverVoices) {
    const std::pair<uint8_t, uint64_t> cases[] = {
        {0xCD, 44100}, {0xC0, 44100}, {0xD7, 25725}, {0xDF, 19293}};
    for (auto [value, frames] : cases) {
        Chip c;
        c.reg8(reg::active_voices, value);
        c.now = timer_clock_hz;
        gf1_render_until(c.chip, c.now);
        EXPECT_EQ(c.chip.frames_made, frames) << std::hex << int(value);
    }
}

TEST(Gf1, RateChangeKeepsTheTimeline) {
    Chip c;
    c.now = timer_clock_hz / 2;
    c.reg8(reg::active_voices, 0xD7); // 22050 frames at 44100 made, then 24 voices
    c.now = timer_clock_hz;
    gf1_render_until(c.chip, c.now);
    EXPECT_EQ(c.chip.frames_made, 22050u + 12862u); // 25725 / 2 = 12862.5
    ASSERT_EQ(c.chip.output.size(), 2u);
    EXPECT_DOUBLE_EQ(c.chip.output[0].rate_hz(), 44100.0);
    EXPECT_DOUBLE_EQ(c.chip.output[1].rate_hz(), 25725.0);
}

TEST(Gf1, ForwardLoopPeriodAndPosition) {
    Chip c;
    for (int i = 0; i < 256; ++i)
        gf1_poke(c.chip, static_cast<uint32_t>(i), static_cast<uint8_t>(i * 3));
    c.voice(0, 100, 100, 164, gf1_voice_loop, 2048); // two samples per frame over a 64-sample loop
    c.to_frame(40);
    EXPECT_EQ(c.position(), 116u); // 100 + 80 - 64
    c.to_frame(200);
    const std::vector<float> l = c.left();
    for (size_t i = 40; i + 32 < l.size(); ++i) EXPECT_FLOAT_EQ(l[i], l[i + 32]) << i;
    EXPECT_NE(l[40], l[56]);
}

// A one-way loop played backwards runs from the loop's end down to its start and goes on from
// its end again, the step past the start carried over.
TEST(Gf1, BackwardLoopWrapsToItsEnd) {
    Chip c;
    for (int i = 0; i < 256; ++i)
        gf1_poke(c.chip, static_cast<uint32_t>(i), static_cast<uint8_t>(i * 3));
    c.voice(0, 164, 100, 164, gf1_voice_loop | gf1_voice_backwards, 2048);
    c.to_frame(40);
    EXPECT_EQ(c.position(), 148u); // 164 - 80 + 64
    c.to_frame(200);
    const std::vector<float> l = c.left();
    for (size_t i = 40; i + 32 < l.size(); ++i) EXPECT_FLOAT_EQ(l[i], l[i + 32]) << i;
    EXPECT_GT(l[41], l[42]) << "the samples fall in value as the voice runs down";
}

TEST(Gf1, BidirectionalLoopTurnsAtBothEnds) {
    Chip c;
    for (int i = 0; i < 256; ++i)
        gf1_poke(c.chip, static_cast<uint32_t>(i), static_cast<uint8_t>(i));
    c.voice(0, 100, 100, 164, gf1_voice_loop | gf1_voice_bidirectional, 2048);
    const struct {
        uint64_t frame;
        uint32_t position;
        bool backwards;
    } cases[] = {
        {16, 132, false}, {32, 164, true}, {40, 148, true}, {64, 100, false}, {72, 116, false}};
    for (const auto& k : cases) {
        c.to_frame(k.frame);
        EXPECT_EQ(c.position(), k.position) << "frame " << k.frame;
        EXPECT_EQ((c.read8(reg::voice_control) & gf1_voice_backwards) != 0, k.backwards)
            << "frame " << k.frame;
    }
    const std::vector<float> l = c.left();
    for (size_t i = 0; i + 64 < l.size(); ++i)
        EXPECT_FLOAT_EQ(l[i], l[i + 64]) << "period 64 frames at " << i;
}

TEST(Gf1, OneShotStopsAtItsEnd) {
    Chip c;
    for (int i = 0; i < 64; ++i) gf1_poke(c.chip, static_cast<uint32_t>(i), 50);
    c.voice(0, 0, 0, 50, 0, 1024);
    c.to_frame(49);
    EXPECT_EQ(c.read8(reg::voice_control) & gf1_voice_stopped, 0);
    c.to_frame(50);
    EXPECT_EQ(c.read8(reg::voice_control) & gf1_voice_stopped, gf1_voice_stopped);
    EXPECT_EQ(c.position(), 50u);
    c.to_frame(60);
    EXPECT_EQ(c.position(), 50u) << "a stopped voice does not move on";
    const std::vector<float> l = c.left();
    EXPECT_GT(l[49], 0.0f);
    // It holds the sample it stopped on at its volume: a level, not a cut to zero.
    EXPECT_GT(l[50], 0.0f);
    EXPECT_EQ(l[59], l[50]);
}

TEST(Gf1, AStoppedVoiceFadesWithItsRampInsteadOfClicking) {
    Chip c;
    for (int i = 0; i < 64; ++i) gf1_poke(c.chip, static_cast<uint32_t>(i), 100);
    c.voice(0, 0, 0, 60, gf1_voice_loop, 1024); // looping, full volume
    c.to_frame(20);
    // Stop it, as the driver does before a new note, and ramp it down to 0x0400 at the
    // fastest rate.
    c.reg8(reg::voice_control, gf1_voice_stopped | gf1_voice_stop | gf1_voice_loop);
    c.reg8(reg::ramp_rate, 0x3F);
    c.reg8(reg::ramp_start, 0x04);
    c.reg8(reg::ramp_end, 0xFC);
    c.reg8(reg::ramp_control, gf1_ramp_down);
    c.to_frame(200);
    const std::vector<float> l = c.left();
    EXPECT_GT(l[21], 0.5f * l[19]) << "no cut at the stop";
    for (int i = 22; i < 80; ++i) EXPECT_LE(l[i], l[i - 1]) << i;
    EXPECT_LT(l[199], 0.001f * l[19]) << "silent once the ramp has ended";
}

// Nobody takes the sound: the voices run on exactly as when samples are made (a one-shot
// that stops, loops in both directions, a 16-bit voice, a ramp that ends mid-span, a voice
// stopped while it ramps down), and nothing is kept.
TEST(Gf1, WithoutSamplesTheVoicesRunOnTheSameAndNothingIsKept) {
    auto program = [](bool make_samples) {
        auto c = std::make_unique<Chip>();
        c->chip.make_samples = make_samples;
        for (uint32_t i = 0; i < 4096; ++i) gf1_poke(c->chip, i, static_cast<uint8_t>(i * 7));
        c->voice(0, 0, 0, 3000, 0x00, 1500);        // one-shot: stops at its end
        c->voice(1, 100, 200, 900, 0x08, 3071);     // forward loop
        c->voice(2, 300, 250, 700, 0x18, 2222, 15); // bidirectional
        c->voice(3, 16, 8, 1000, 0x0C, 1024);       // 16-bit, looping
        c->voice(4, 0, 500, 2600, 0x08, 700);
        c->reg8(0x06, 0x05); // voice 4 ramps down slowly
        c->reg8(0x07, 0x10);
        c->reg8(0x0D, 0x40);
        c->to_frame(1500);
        c->out8(0x102, 1);
        c->reg8(0x00, 0x0B); // voice 1 stopped, then ramped to silence
        c->reg8(0x06, 0x3F);
        c->reg8(0x07, 0x04);
        c->reg8(0x0D, 0x40);
        c->to_frame(5000);
        return c;
    };
    const auto made = program(true);
    const auto run_on = program(false);
    EXPECT_GT(made->chip.output_frames, 0u);
    EXPECT_EQ(run_on->chip.output_frames, 0u);
    EXPECT_TRUE(run_on->chip.output.empty());
    EXPECT_EQ(run_on->chip.frames_made, made->chip.frames_made);
    for (uint32_t n = 0; n < 5; ++n) {
        const Gf1Voice& a = made->chip.voices[n];
        const Gf1Voice& b = run_on->chip.voices[n];
        EXPECT_EQ(b.position, a.position) << "voice " << n;
        EXPECT_EQ(b.control, a.control) << "voice " << n;
        EXPECT_EQ(b.volume, a.volume) << "voice " << n;
        EXPECT_EQ(b.ramp_control, a.ramp_control) << "voice " << n;
    }
    EXPECT_TRUE(made->chip.voices[0].control & gf1_voice_stopped) << "the one-shot has ended";
}

TEST(Gf1, RampAtTheFastestRateEndsAtItsLimit) {
    Chip c;
    c.out8(port::voice_select, 5);
    c.reg8(reg::ramp_rate, 0x3F);
    c.reg16(reg::current_volume, 0x0400);
    c.reg8(reg::ramp_start, 0x10);
    c.reg8(reg::ramp_end, 0xEF);
    c.reg8(reg::ramp_control, 0); // up
    // (0xEF00 - 0x0400) / (63 x 16) = 59.7: the 60th frame reaches the limit.
    // (Reading the ramp control would run the chip on a frame: the state is looked at directly.)
    c.to_frame(59);
    EXPECT_EQ(c.chip.voices[5].ramp_control & gf1_ramp_stopped, 0);
    EXPECT_EQ(c.read16(reg::current_volume), 0x0400 + 59 * 1008);
    c.to_frame(60);
    EXPECT_EQ(c.read8(reg::ramp_control) & gf1_ramp_stopped, gf1_ramp_stopped);
    EXPECT_EQ(c.read16(reg::current_volume), 0xEF00);
    // Down to the lower limit.
    c.reg8(reg::ramp_start, 0x04);
    c.reg8(reg::ramp_control, gf1_ramp_down);
    c.to_frame(120);
    EXPECT_EQ(c.read16(reg::current_volume), 0x0400);
}

TEST(Gf1, PollingARunningRampRunsTheChipOnOneFramePerRead) {
    Chip c;
    c.out8(port::voice_select, 2);
    c.reg8(reg::ramp_rate, 0x3F);
    c.reg16(reg::current_volume, 0xEF00);
    c.reg8(reg::ramp_start, 0x04);
    c.reg8(reg::ramp_control, gf1_ramp_down);
    const uint64_t before = gf1_frames_run(c.chip);
    int polls = 0;
    while ((c.read8(reg::ramp_control) & gf1_ramp_stopped) == 0) ++polls;
    // (0xEF00 - 0x0400) / 1008 = 59.7: 60 frames, the last read seeing the end.
    EXPECT_EQ(polls, 59);
    EXPECT_EQ(gf1_frames_run(c.chip) - before, 60u);
    EXPECT_EQ(c.now, 0u) << "the machine's time did not move";
    c.to_frame(30);
    EXPECT_EQ(gf1_frames_run(c.chip) - before, 60u) << "frames run ahead are not run twice";
}

TEST(Gf1, SixteenBitSamplesUseTheirAddressForm) {
    // Word 0x10 of bank 1 is at byte 0x40020; bit 17 of the form is ignored.
    Chip c;
    const int16_t half = 16384;
    gf1_poke(c.chip, 0x40020, static_cast<uint8_t>(half));
    gf1_poke(c.chip, 0x40021, static_cast<uint8_t>(half >> 8));
    gf1_poke(c.chip, 0x40022, static_cast<uint8_t>(half));
    gf1_poke(c.chip, 0x40023, static_cast<uint8_t>(half >> 8));
    c.voice(0, 0x60010, 0x60010, 0x60011, gf1_voice_16bit | gf1_voice_loop, 0);
    gf1_poke(c.chip, 0x100, 64); // the 8-bit sample of the same value, on voice 1
    gf1_poke(c.chip, 0x101, 64);
    c.voice(1, 0x100, 0x100, 0x101, gf1_voice_loop, 0, 15);
    c.to_frame(4);
    const Gf1OutputBlock& b = c.chip.output.back();
    EXPECT_GT(b.samples[6], 0.0f);
    EXPECT_FLOAT_EQ(b.samples[6], b.samples[7])
        << "16-bit 16384 on the left equals 8-bit 64 on the right";
}

TEST(Gf1, LinearInterpolationBetweenSamples) {
    Chip c;
    gf1_poke(c.chip, 0, 0);
    gf1_poke(c.chip, 1, 100);
    gf1_poke(c.chip, 2, 20);
    c.voice(0, 0, 0, 200, 0, 256); // a quarter sample per frame
    c.to_frame(9);
    const std::vector<float> l = c.left();
    EXPECT_FLOAT_EQ(l[0], 0.0f);
    EXPECT_FLOAT_EQ(l[2], l[4] / 2);
    EXPECT_FLOAT_EQ(l[1] + l[3], l[4]);
    EXPECT_FLOAT_EQ(l[6], (l[4] + l[8]) / 2);
}

// Every speed and direction the mixer has a way of its own for (up to one sample a frame,
// up to two, more, at the end of the memory where the next sample is the first) gives each
// frame exactly the float of the linear interpolation, as the plain loop computes it.
TEST(Gf1, InterpolationIsExactAtEverySpeedAndDirection) {
    struct Case {
        uint16_t frequency; // 1/1024 samples a frame
        bool backwards;
        uint32_t start;
    };
    const Case cases[] = {
        {600, false, 0x2000},   {1024, false, 0x2000},  {1026, false, 0x2000},
        {2046, false, 0x2000},  {2048, false, 0x2000},  {5000, false, 0x2000},
        {600, true, 0x5000},    {1024, true, 0x5000},   {1026, true, 0x5000},
        {2046, true, 0x5000},   {2048, true, 0x5000},   {5000, true, 0x5000},
        {1024, false, 0xFFC00}, {2046, false, 0xFFA00}, {1024, true, 0xFFFFF},
    };
    for (const Case& k : cases) {
        Chip c;
        uint32_t seed = 12345;
        const auto fill = [&](uint32_t from, uint32_t to) {
            for (uint32_t a = from; a < to; ++a) {
                seed = seed * 1103515245u + 12345u;
                gf1_poke(c.chip, a, static_cast<uint8_t>(seed >> 16));
            }
        };
        fill(0, 0x6000);
        fill(0xF0000, gf1_memory_bytes);
        const uint32_t loop_start = k.start < 0x10000 ? 0x100 : 0xF0000;
        const uint32_t loop_end = k.start < 0x10000 ? 0x5800 : 0xFFFFF;
        c.voice(0, k.start, loop_start, loop_end,
                static_cast<uint8_t>(gf1_voice_loop | (k.backwards ? gf1_voice_backwards : 0)),
                k.frequency);
        const uint32_t frames = 700; // inside the loop: no boundary is reached
        c.to_frame(frames);
        const std::vector<float> l = c.left();
        ASSERT_EQ(l.size(), frames);
        const float gain = gf1_amplitude(0xFFF0) * 0.5f * gf1_pan_gain_left(0) * (1.0f / 128.0f);
        const auto sample = [&](uint32_t a) {
            return static_cast<float>(static_cast<int8_t>(c.chip.memory[a % gf1_memory_bytes]));
        };
        const uint32_t increment = k.frequency >> 1;
        uint32_t wrong = 0;
        for (uint32_t f = 0; f < frames; ++f) {
            const uint32_t p =
                k.backwards ? (k.start << 9) - f * increment : (k.start << 9) + f * increment;
            const float first = sample(p >> 9);
            const float value = first + (sample((p >> 9) + 1) - first) *
                                            (static_cast<float>(p & 511) * (1.0f / 512));
            if (l[f] != value * gain && wrong++ < 3)
                ADD_FAILURE() << "frame " << f << ": " << l[f] << " instead of " << value * gain
                              << " at frequency " << k.frequency
                              << (k.backwards ? " backwards" : " forwards") << " from " << std::hex
                              << k.start;
        }
    }
}

TEST(Gf1, VolumeIsLogarithmicAndPanEqualPower) {
    EXPECT_EQ(gf1_amplitude(0), 0.0f);
    for (uint16_t v = 0x1000; v < 0xF000; v += 0x0370)
        EXPECT_FLOAT_EQ(gf1_amplitude(static_cast<uint16_t>(v + 0x1000)), 2 * gf1_amplitude(v))
            << std::hex << v;
    EXPECT_NEAR(gf1_amplitude(0xFFF0), 1.0f, 0.002f);
    for (uint8_t p = 0; p < 16; ++p) {
        const float l = gf1_pan_gain_left(p);
        const float r = gf1_pan_gain_right(p);
        EXPECT_NEAR(l * l + r * r, 1.0f, 1e-6f) << int(p);
    }
    EXPECT_EQ(gf1_pan_gain_right(0), 0.0f);
    EXPECT_NEAR(gf1_pan_gain_left(15), 0.0f, 1e-7f);
}

TEST(Gf1, MemoryPortAndRegisterReadBack) {
    Chip c;
    c.reg16(reg::memory_address_low, 0x2345);
    c.reg8(reg::memory_address_high, 0x01);
    c.out8(port::memory_data, 0x5A);
    EXPECT_EQ(c.chip.memory[0x12345], 0x5A);
    EXPECT_EQ(gf1_read8(c.chip, port::memory_data, c.now), 0x5A);
    c.out8(port::voice_select, 9);
    c.address(reg::loop_end_high, 0xABCDE);
    EXPECT_EQ(c.read16(reg::loop_end_high), (0xABCDE >> 7) & 0x1FFF);
    EXPECT_EQ(c.read16(reg::loop_end_low), (0xABCDE << 9) & 0xFFFF);
    EXPECT_EQ(gf1_read8(c.chip, port::voice_select, c.now), 9);
}

} // namespace
} // namespace retrace::pc
