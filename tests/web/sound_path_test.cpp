// The web front end's sound path: our resampler against the exact signal and against libsoxr
// (what the native program uses) on the same input, its output count (the timeline's
// contract), and the chip-to-page stream across a voice-count change.
#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "frontends/web/chip_sound.h"
#include "frontends/web/resampler.h"
#include "pc/machine.h"

namespace {

using retrace::frontends::web::ChipSound;
using retrace::frontends::web::Resampler;

constexpr double pi = 3.14159265358979323846;

struct Tone {
    double hz;
    double amplitude;
};

// Left and right carry different tones so a swapped or mixed channel shows.
double signal(const std::vector<Tone>& tones, double t, int channel) {
    double v = 0;
    for (size_t i = 0; i < tones.size(); ++i) {
        const double phase =
            channel == 0 ? 0.3 * static_cast<double>(i) : 1.1 + 0.7 * static_cast<double>(i);
        const double gain = channel == 0 ? 1.0 : 0.5 + 0.1 * static_cast<double>(i);
        v += tones[i].amplitude * gain * std::sin(2 * pi * tones[i].hz * t + phase);
    }
    return v;
}

std::vector<float> make_input(const std::vector<Tone>& tones, double rate, size_t frames) {
    std::vector<float> in(2 * frames);
    for (size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        in[2 * n] = static_cast<float>(signal(tones, t, 0));
        in[2 * n + 1] = static_cast<float>(signal(tones, t, 1));
    }
    return in;
}

// Signal-to-error ratio in dB of `out` (interleaved, at out_rate) against the exact signal at
// time k / out_rate - delay_s, over the middle of the run (both ends are filter transients).
double snr_db(const std::vector<float>& out, const std::vector<Tone>& tones, double out_rate,
              double delay_s, size_t skip) {
    double power = 0;
    double error = 0;
    const size_t frames = out.size() / 2;
    for (size_t k = skip; k + skip < frames; ++k) {
        const double t = static_cast<double>(k) / out_rate - delay_s;
        for (int c = 0; c < 2; ++c) {
            const double want = signal(tones, t, c);
            const double d = out[2 * k + c] - want;
            power += want * want;
            error += d * d;
        }
    }
    return 10 * std::log10(power / error);
}

std::vector<float> run_ours(Resampler& r, const std::vector<float>& in) {
    // Uneven pieces, as the chip's output blocks come.
    std::vector<float> out;
    size_t at = 0;
    const size_t pieces[] = {1, 7, 128, 333, 1024, 4096, 2};
    for (size_t i = 0; at < in.size() / 2; ++i) {
        const size_t n = std::min(pieces[i % 7], in.size() / 2 - at);
        r.process(in.data() + 2 * at, n, out);
        at += n;
    }
    return out;
}

std::vector<float> run_soxr(double in_rate, double out_rate, const std::vector<float>& in) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const size_t frames = in.size() / 2;
    std::vector<float> out(
        2 * (static_cast<size_t>(static_cast<double>(frames) * out_rate / in_rate) + 4096));
    size_t done = 0;
    const soxr_error_t error =
        soxr_oneshot(in_rate, out_rate, 2, in.data(), frames, nullptr, out.data(), out.size() / 2,
                     &done, &io, &quality, nullptr);
    EXPECT_EQ(error, nullptr);
    out.resize(2 * done);
    return out;
}

struct RateCase {
    const char* name;
    uint64_t in_numerator;
    uint64_t in_denominator;
    uint64_t out_hz;
};

// The chip's rates for the module's 24 voices, the reset's 14 and the most, 32, into the
// page's 48 kHz; and the reset's rate into a page running at the chip's own rate.
const RateCase rate_cases[] = {
    {"24 voices to 48000", 617400, 24, 48000},
    {"14 voices to 48000", 617400, 14, 48000},
    {"32 voices to 48000", 617400, 32, 48000},
    {"14 voices to 25725", 617400, 14, 25725},
};

TEST(WebResampler, InBandSignalAgainstExactSignalAndSoxr) {
    for (const RateCase& c : rate_cases) {
        SCOPED_TRACE(c.name);
        const double in_rate =
            static_cast<double>(c.in_numerator) / static_cast<double>(c.in_denominator);
        const double out_rate = static_cast<double>(c.out_hz);
        // Tones up to 80 % of the lower Nyquist frequency: the chip's useful band.
        const double top = 0.4 * std::min(in_rate, out_rate);
        const std::vector<Tone> tones = {
            {55, 0.3}, {440, 0.2}, {2500, 0.15}, {0.6 * top, 0.1}, {top, 0.1}};
        const std::vector<float> in = make_input(tones, in_rate, static_cast<size_t>(in_rate));
        Resampler ours(c.in_numerator, c.in_denominator, c.out_hz);
        const std::vector<float> out = run_ours(ours, in);
        const double ours_db = snr_db(out, tones, out_rate, ours.delay_input() / in_rate, 2000);
        const std::vector<float> reference = run_soxr(in_rate, out_rate, in);
        const double soxr_db = snr_db(reference, tones, out_rate, 0, 2000);
        std::printf("[ %s ] ours %.1f dB, libsoxr %.1f dB against the exact signal\n", c.name,
                    ours_db, soxr_db);
        EXPECT_GT(ours_db, 70.0);
        EXPECT_GT(ours_db, soxr_db - 20.0) << "far behind what the native program plays";
        EXPECT_GT(soxr_db, 70.0) << "the reference itself is off: the comparison means nothing";
    }
}

TEST(WebResampler, OutputCountFollowsInputExactly) {
    for (const RateCase& c : rate_cases) {
        SCOPED_TRACE(c.name);
        Resampler r(c.in_numerator, c.in_denominator, c.out_hz);
        std::vector<float> in(2 * 5000, 0.25f);
        std::vector<float> out;
        uint64_t fed = 0;
        for (size_t n : {0, 1, 2, 3, 511, 1000, 3483}) {
            r.process(in.data(), n, out);
            fed += n;
            const uint64_t want = (fed * r.up() + r.down() - 1) / r.down();
            ASSERT_EQ(out.size() / 2, want) << "after " << fed << " input frames";
        }
        // A constant passes unchanged once the filter is past its start.
        const size_t settled = 2 * (r.taps() * r.up() / r.down() + 2);
        for (size_t i = settled; i < out.size(); ++i)
            ASSERT_NEAR(out[i], 0.25f, 1e-5f) << "sample " << i;
    }
}

TEST(WebResampler, ImagesAboveTheInputBandAreRemoved) {
    // Up from 25725 Hz, a tone at f leaves an image at 25725 - f; near the band's top the
    // image is close to the tone, where a short filter lets it through. The tone itself passes
    // unchanged up to 10 kHz; 11.5 kHz lies in the filter's transition band, about 200 Hz
    // below its cutoff (half the lower rate's 91 %), and passes about 2 dB down: where the
    // cutoff moves, that gain moves with it.
    const double in_rate = 25725;
    struct Case {
        double hz;
        double gain_db;
        double tolerance_db;
    };
    for (const Case& c : {Case{4000, 0, 0.05}, Case{10000, 0, 0.05}, Case{11500, -1.9, 0.5}}) {
        const double hz = c.hz;
        SCOPED_TRACE(hz);
        const std::vector<Tone> tones = {{hz, 0.5}};
        const std::vector<float> in = make_input(tones, in_rate, 25725);
        Resampler r(617400, 24, 48000);
        const std::vector<float> out = run_ours(r, in);
        const double image = in_rate - hz;
        // Projections over a Hann window, so that the tone's own leakage does not pass for
        // an image.
        double re = 0, im = 0, tone_re = 0, tone_im = 0;
        const size_t first = 2000;
        const size_t n = out.size() / 2 - 2 * first;
        for (size_t i = 0; i < n; ++i) {
            const size_t k = first + i;
            const double t = static_cast<double>(k) / 48000;
            const double v =
                out[2 * k] *
                (0.5 - 0.5 * std::cos(2 * pi * static_cast<double>(i) / static_cast<double>(n)));
            re += v * std::cos(2 * pi * image * t);
            im += v * std::sin(2 * pi * image * t);
            tone_re += v * std::cos(2 * pi * hz * t);
            tone_im += v * std::sin(2 * pi * hz * t);
        }
        const double level_db =
            10 * std::log10((re * re + im * im) / (tone_re * tone_re + tone_im * tone_im));
        // A steady tone of amplitude a projects to a x n / 4 over the window.
        const double gain_db =
            20 * std::log10(std::hypot(tone_re, tone_im) / (0.5 * static_cast<double>(n) / 4));
        std::printf("[ %.0f Hz ] passed at %.2f dB; image at %.0f Hz: %.1f dB below the tone\n", hz,
                    gain_db, image, -level_db);
        EXPECT_NEAR(gain_db, c.gain_db, c.tolerance_db);
        EXPECT_LT(level_db, -70.0);
    }
}

// The page's stream: whatever the sizes of the pulls, after advancing the machine to the
// clock that owns them, every frame is the chip's (no silence filled in), including across
// the card's change of voice count (and so of rate).
TEST(WebChipSound, PullsAfterAdvancingNeverRunShort) {
    for (uint32_t rate : {48000u, 25725u}) {
        SCOPED_TRACE(rate);
        retrace::Host machine{retrace::pc::MachineConfig{}};
        const uint16_t base = machine.config.card_port;
        ChipSound sound(machine, rate);
        std::vector<float> out;
        const size_t sizes[] = {128, 800, 801, 1, 2048, 333};
        for (int i = 0; i < 120; ++i) {
            if (i == 40) {
                // 24 active voices, as the show's card start sets them.
                machine.port_write8(static_cast<uint16_t>(base + 0x103), 0x0E);
                machine.port_write8(static_cast<uint16_t>(base + 0x105),
                                    static_cast<uint8_t>((24 - 1) | 0xC0));
            }
            const size_t frames = sizes[i % 6];
            machine.advance_to(std::max(machine.now, sound.clock_for(sound.frames_out() + frames)));
            out.resize(2 * frames);
            ASSERT_EQ(sound.pull(out.data(), frames), 0u) << "pull " << i;
            ASSERT_EQ(sound.frames_until(machine.now), sound.frames_out()) << "pull " << i;
        }
        EXPECT_EQ(machine.gf1.active_voices, 24u);
    }
}

} // namespace
