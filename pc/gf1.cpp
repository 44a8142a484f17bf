#include "pc/gf1.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "pc/pit.h"

namespace retrace::pc {

namespace {

constexpr uint32_t address_mask = 0x1FFFFFFF; // 20.9
constexpr uint32_t fraction_bits = 9;
constexpr uint32_t minimum_voices = 14;
constexpr uint32_t render_chunk_frames = 1024;
// Headroom of the mix. A full-scale square wave on one voice, centred (pan 7 or 8), measured as
// RMS over both channels: 9.2 dB below full scale at the card's top volume (0xFFF0; 8.7 dB on
// the nearer side, 9.7 dB on the other), and 15.2 dB below at the loudest volume the music
// player sets (0xEFFF, the top of its volume table), which is how loud one note of the show's
// music can be.
constexpr float mix_gain = 0.5f;

uint16_t high_half(uint32_t a) {
    return static_cast<uint16_t>((a >> 16) & 0x1FFF);
}
uint16_t low_half(uint32_t a) {
    return static_cast<uint16_t>(a);
}
uint32_t with_high(uint32_t a, uint16_t v) {
    return (a & 0xFFFF) | (static_cast<uint32_t>(v & 0x1FFF) << 16);
}
uint32_t with_low(uint32_t a, uint16_t v) {
    return (a & 0x1FFF0000) | v;
}

struct Tables {
    std::array<float, 4096> amplitude{}; // by volume >> 4
    std::array<float, 16> left{};
    std::array<float, 16> right{};
    Tables() {
        // 0x1000 more doubles the amplitude; inside an octave the mantissa is linear, as on
        // the card of a real PC. 0xFFF0 is full scale; 0 is silence.
        for (uint32_t i = 1; i < 4096; ++i) {
            const uint32_t exponent = i >> 8;
            const uint32_t mantissa = i & 0xFF;
            amplitude[i] = std::ldexp(static_cast<float>(256 + mantissa) / 512.0f,
                                      static_cast<int>(exponent) - 15);
        }
        for (int p = 0; p < 16; ++p) {
            const double angle = p / 15.0 * (M_PI / 2);
            left[p] = static_cast<float>(std::cos(angle));
            right[p] = static_cast<float>(std::sin(angle));
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

bool is_16bit_register(uint8_t reg) {
    switch (reg & ~gf1_register::read) {
    case gf1_register::frequency_control:
    case gf1_register::loop_start_high:
    case gf1_register::loop_start_low:
    case gf1_register::loop_end_high:
    case gf1_register::loop_end_low:
    case gf1_register::current_volume:
    case gf1_register::current_address_high:
    case gf1_register::current_address_low:
    case gf1_register::memory_address_low:
        return true;
    default:
        return false;
    }
}

bool voice_silent(const Gf1Voice& v) {
    return (v.control & (gf1_voice_stopped | gf1_voice_stop)) != 0;
}
bool ramp_running(const Gf1Voice& v) {
    return (v.ramp_control & (gf1_ramp_stopped | gf1_ramp_stop)) == 0;
}

// One step of a running ramp: moves the volume by the rate's step, in units of bits 4 to
// 15, and stops at the limit, setting the stopped bit.
void step_ramp(Gf1Voice& v) {
    if (v.ramp_wait > 0) {
        --v.ramp_wait;
        return;
    }
    v.ramp_wait = (1u << (3 * (v.ramp_rate >> 6))) - 1;
    const int32_t step = (v.ramp_rate & 0x3F) << 4;
    int32_t volume = v.volume;
    if (v.ramp_control & gf1_ramp_down) {
        const int32_t limit = v.ramp_start << 8;
        volume -= step;
        if (volume <= limit) {
            volume = limit;
            v.ramp_control |= gf1_ramp_stopped;
        }
    } else {
        const int32_t limit = v.ramp_end << 8;
        volume += step;
        if (volume >= limit) {
            volume = limit;
            v.ramp_control |= gf1_ramp_stopped;
        }
    }
    v.volume = static_cast<uint16_t>(volume);
}

// Mixes `run` frames of one voice at a constant volume into `out`, interpolating linearly
// between the sample at the position and the next one in memory. The sample scale (1/128 or
// 1/32768) is in the gains.
// Mixes `run` frames of one voice at a constant volume into `out`, interpolating linearly
// between the sample at the position and the next one. The sample scale (1/128 or 1/32768)
// is in the gains.
// Mixes `run` frames of one voice at a constant volume into the two channels, interpolating
// linearly between the sample at the position and the next one. The sample scale (1/128 or
// 1/32768) is in the gains. Samples are gathered a block at a time so that the arithmetic
// runs over plain arrays. On x86-64 the loops are also built for AVX2 (eight frames at a
// time, gathered loads) and the better build is picked when the program starts. Not under
// the thread sanitizer: the picking runs while the program is relocated, before the
// sanitizer's runtime is up, and its instrumented code crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define RETRACE_MIX_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RETRACE_MIX_CLONES
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define RETRACE_MIX_AVX2 1
// Eight frames from their two samples each, in the plain loop's order of arithmetic (no
// fused multiply-add), so that every sample comes out the same; the positions move on.
template <bool backwards, bool ramped>
__attribute__((target("avx2"), always_inline)) inline void
mix_eight(__m256 first, __m256 next, __m256i& p, __m256i advance, __m256 gl, __m256 gr,
          const float* envelope, float* left, float* right) {
    const __m256i fraction_mask = _mm256_set1_epi32((1 << fraction_bits) - 1);
    const __m256 fraction_scale = _mm256_set1_ps(1.0f / (1 << fraction_bits));
    const __m256 fraction =
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(p, fraction_mask)), fraction_scale);
    __m256 value = _mm256_add_ps(first, _mm256_mul_ps(_mm256_sub_ps(next, first), fraction));
    if constexpr (ramped) value = _mm256_mul_ps(value, _mm256_loadu_ps(envelope));
    _mm256_storeu_ps(left, _mm256_add_ps(_mm256_loadu_ps(left), _mm256_mul_ps(value, gl)));
    _mm256_storeu_ps(right, _mm256_add_ps(_mm256_loadu_ps(right), _mm256_mul_ps(value, gr)));
    p = backwards ? _mm256_sub_epi32(p, advance) : _mm256_add_epi32(p, advance);
}

// The same run eight frames at a time in one pass: positions in a register, both samples by
// shuffled plain loads or by gathered loads. The frames past the last eight take the plain
// loop's path.
template <bool backwards, bool ramped>
__attribute__((target("avx2"))) void
mix_run_avx2(const float* samples, uint32_t table_entries, float* left, float* right,
             const float* envelope, uint32_t run, uint32_t& position, uint32_t increment,
             float gain_left, float gain_right) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i step =
        _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(increment)));
    __m256i p = backwards
                    ? _mm256_sub_epi32(_mm256_set1_epi32(static_cast<int32_t>(position)), step)
                    : _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(position)), step);
    const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(8 * increment));
    const __m256 gl = _mm256_set1_ps(gain_left);
    const __m256 gr = _mm256_set1_ps(gain_right);
    uint32_t i = 0;
    // Without a ramp there is no envelope (a null pointer, which takes no offset).
    const auto envelope_at = [envelope](uint32_t frame) -> const float* {
        return ramped ? envelope + frame : nullptr;
    };
    // At under two samples a frame, eight frames read at most sixteen samples in a row (at
    // most nine at up to one a frame): plain loads and shuffles instead of the gathers, which
    // are slow on many processors. `at` is the lowest sample the eight frames read: the first
    // frame's going forwards, the last one's going backwards. Only inside the table: it ends
    // one entry past the memory, so the last sixteen are left to the gathers.
    const uint32_t highest =
        backwards ? position >> fraction_bits : (position + run * increment) >> fraction_bits;
    const auto lowest_at = [&](uint32_t frame) {
        return backwards ? (position - (frame + 7) * increment) >> fraction_bits
                         : (position + frame * increment) >> fraction_bits;
    };
    if (increment <= 1u << fraction_bits && highest + 16 < table_entries) {
        // Each frame's sample is one of the eight from `at`, its next one of the eight after.
        for (; i + 8 <= run; i += 8) {
            const uint32_t at = lowest_at(i);
            const __m256i index = _mm256_sub_epi32(_mm256_srli_epi32(p, fraction_bits),
                                                   _mm256_set1_epi32(static_cast<int32_t>(at)));
            mix_eight<backwards, ramped>(
                _mm256_permutevar8x32_ps(_mm256_loadu_ps(samples + at), index),
                _mm256_permutevar8x32_ps(_mm256_loadu_ps(samples + at + 1), index), p, advance, gl,
                gr, envelope_at(i), left + i, right + i);
        }
    } else if (increment < 2u << fraction_bits && highest + 16 < table_entries) {
        const __m256i seven = _mm256_set1_epi32(7);
        const __m256i one = _mm256_set1_epi32(1);
        for (; i + 8 <= run; i += 8) {
            const uint32_t at = lowest_at(i);
            const __m256 low = _mm256_loadu_ps(samples + at);
            const __m256 high = _mm256_loadu_ps(samples + at + 8);
            const __m256i index = _mm256_sub_epi32(_mm256_srli_epi32(p, fraction_bits),
                                                   _mm256_set1_epi32(static_cast<int32_t>(at)));
            const __m256i index_next = _mm256_add_epi32(index, one);
            const __m256 first = _mm256_blendv_ps(
                _mm256_permutevar8x32_ps(low, index), _mm256_permutevar8x32_ps(high, index),
                _mm256_castsi256_ps(_mm256_cmpgt_epi32(index, seven)));
            const __m256 next =
                _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, index_next),
                                 _mm256_permutevar8x32_ps(high, index_next),
                                 _mm256_castsi256_ps(_mm256_cmpgt_epi32(index_next, seven)));
            mix_eight<backwards, ramped>(first, next, p, advance, gl, gr, envelope_at(i), left + i,
                                         right + i);
        }
    }
    for (; i + 8 <= run; i += 8) {
        const __m256i index = _mm256_srli_epi32(p, fraction_bits);
        mix_eight<backwards, ramped>(_mm256_i32gather_ps(samples, index, 4),
                                     _mm256_i32gather_ps(samples + 1, index, 4), p, advance, gl, gr,
                                     envelope_at(i), left + i, right + i);
    }
    position = backwards ? position - i * increment : position + i * increment;
}

bool has_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

template <bool backwards, bool ramped>
RETRACE_MIX_CLONES void mix_run(const float* samples, float* left, float* right,
                                const float* envelope, uint32_t run, uint32_t position,
                                uint32_t increment, float gain_left, float gain_right) {
    constexpr float fraction_scale = 1.0f / (1 << fraction_bits);
    constexpr uint32_t block = 64;
    alignas(32) uint32_t index[block];
    alignas(32) float fraction[block];
    alignas(32) float first[block];
    alignas(32) float next[block];
#if RETRACE_MIX_AVX2
    if (run >= 8 && has_avx2()) {
        const uint32_t whole = run & ~7u;
        mix_run_avx2<backwards, ramped>(samples, gf1_memory_bytes + 1, left, right, envelope, whole,
                                        position, increment, gain_left, gain_right);
        left += whole;
        right += whole;
        if constexpr (ramped) envelope += whole;
        run -= whole;
    }
#endif
    while (run > 0) {
        const uint32_t n = run < block ? run : block;
        // Positions and fractions in closed form, then the loads, then the arithmetic: the
        // first and the last loop run four frames at a time.
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t p = backwards ? position - i * increment : position + i * increment;
            index[i] = p >> fraction_bits;
            fraction[i] =
                static_cast<float>(static_cast<int32_t>(p & ((1u << fraction_bits) - 1))) *
                fraction_scale;
        }
        for (uint32_t i = 0; i < n; ++i) {
            first[i] = samples[index[i]];
            next[i] = samples[index[i] + 1];
        }
        for (uint32_t i = 0; i < n; ++i) {
            float value = first[i] + (next[i] - first[i]) * fraction[i];
            if constexpr (ramped) value *= envelope[i];
            left[i] += value * gain_left;
            right[i] += value * gain_right;
        }
        position = backwards ? position - n * increment : position + n * increment;
        left += n;
        right += n;
        if constexpr (ramped) envelope += n;
        run -= n;
    }
}

// Handles the loop boundary a voice has reached or passed. Returns false when it stopped.
bool cross_boundary(Gf1Voice& v, int64_t& position) {
    const int64_t start = v.loop_start;
    const int64_t end = v.loop_end;
    const int64_t length = end - start;
    const bool backwards = (v.control & gf1_voice_backwards) != 0;
    if (!(v.control & gf1_voice_loop)) {
        position = backwards ? start : end;
        v.control |= gf1_voice_stopped;
        return false;
    }
    if (length <= 0) {
        // An empty loop has nothing to play: the voice holds at its start, silent.
        position = start;
        return false;
    }
    if (v.control & gf1_voice_bidirectional) {
        // Bounce off the end and run the other way; a step longer than the loop folds back.
        int64_t over = backwards ? start - position : position - end;
        over %= 2 * length;
        bool now_backwards = !backwards;
        if (over > length) {
            over -= length;
            now_backwards = backwards;
        }
        position = now_backwards ? end - over : start + over;
        v.control = static_cast<uint8_t>(now_backwards ? v.control | gf1_voice_backwards
                                                       : v.control & ~gf1_voice_backwards);
    } else if (backwards) {
        position = end - (start - position) % length;
    } else {
        position = start + (position - end) % length;
    }
    return true;
}

// Mixes `frames` frames of a voice at the gains given, times the per-frame amplitudes of
// `envelope` while a ramp runs, or only advances it when it is inaudible. Stops at a
// one-shot's end.
void mix_voice(Gf1Voice& v, const float* samples, float scale, float* left, float* right,
               const float* envelope, uint32_t frames, float gain_left, float gain_right,
               bool audible) {
    const int64_t increment = v.frequency >> 1;
    int64_t position = v.position;
    uint32_t done = 0;
    while (!voice_silent(v)) {
        // A boundary is dealt with on the frame that reaches it, so a one-shot reads as
        // stopped as soon as its last frame has been made.
        const bool backwards = (v.control & gf1_voice_backwards) != 0;
        if (backwards ? position <= v.loop_start : position >= v.loop_end) {
            if (!cross_boundary(v, position)) break;
            continue;
        }
        if (done == frames) break;
        // Frames until the boundary is reached.
        uint32_t run = frames - done;
        if (increment > 0) {
            const int64_t distance = backwards ? position - v.loop_start : v.loop_end - position;
            const int64_t until = (distance + increment - 1) / increment;
            if (until < run) run = static_cast<uint32_t>(until);
        }
        const int64_t step = backwards ? -increment : increment;
        if (audible) {
            const auto p = static_cast<uint32_t>(position);
            const auto inc = static_cast<uint32_t>(increment);
            const float gl = gain_left * scale;
            const float gr = gain_right * scale;
            float* l = left + done;
            float* r = right + done;
            if (envelope != nullptr) {
                if (backwards)
                    mix_run<true, true>(samples, l, r, envelope + done, run, p, inc, gl, gr);
                else
                    mix_run<false, true>(samples, l, r, envelope + done, run, p, inc, gl, gr);
            } else if (backwards) {
                mix_run<true, false>(samples, l, r, nullptr, run, p, inc, gl, gr);
            } else {
                mix_run<false, false>(samples, l, r, nullptr, run, p, inc, gl, gr);
            }
        }
        position += step * run;
        done += run;
    }
    // A stopped voice holds the sample it stopped on: the output stays at that level and
    // follows the volume ramp down, which is how the driver's stop-then-ramp avoids a click.
    if (done < frames && voice_silent(v) && audible) {
        const auto p = static_cast<uint32_t>(position) & address_mask;
        const float gl = gain_left * scale;
        const float gr = gain_right * scale;
        if (envelope != nullptr) {
            mix_run<false, true>(samples, left + done, right + done, envelope + done, frames - done,
                                 p, 0, gl, gr);
        } else {
            mix_run<false, false>(samples, left + done, right + done, nullptr, frames - done, p, 0,
                                  gl, gr);
        }
    }
    v.position = static_cast<uint32_t>(position) & address_mask;
}

// A span at the voice's current volume, or, with `envelope`, at the amplitudes it gives.
// Without samples to make, the voice only runs on.
void mix_span(Gf1Voice& v, const Gf1& chip, float* out_left, float* out_right, uint32_t frames,
              const float* envelope = nullptr) {
    const Tables& t = tables();
    const float amplitude = envelope ? 1.0f : t.amplitude[v.volume >> 4] * mix_gain;
    const bool audible = chip.make_samples && amplitude > 0.0f;
    const float left = amplitude * t.left[v.pan & 15];
    const float right = amplitude * t.right[v.pan & 15];
    if (v.control & gf1_voice_16bit)
        mix_voice(v, chip.samples_16.data(), 1.0f / 32768.0f, out_left, out_right, envelope, frames,
                  left, right, audible);
    else
        mix_voice(v, chip.samples_8.data(), 1.0f / 128.0f, out_left, out_right, envelope, frames,
                  left, right, audible);
}

// The mixer's tables for the pages of memory written since they were last made.
void refresh_tables(Gf1& chip) {
    chip.tables_stale = false;
    const uint8_t* memory = chip.memory.data();
    float* samples_8 = chip.samples_8.data();
    float* samples_16 = chip.samples_16.data();
    for (uint32_t page = 0; page < chip.stale_pages.size(); ++page) {
        if (!chip.stale_pages[page]) continue;
        chip.stale_pages[page] = 0;
        const uint32_t first = page * Gf1::table_page_bytes;
        for (uint32_t a = first; a < first + Gf1::table_page_bytes; ++a)
            samples_8[a] = static_cast<int8_t>(memory[a]);
        // Each word under both of its 16-bit address forms; a page lies inside one bank half.
        const uint32_t form = ((first & 0x3FFFF) >> 1) | (first & 0xC0000);
        for (uint32_t w = 0; w < Gf1::table_page_bytes / 2; ++w) {
            const auto sample =
                static_cast<int16_t>(memory[first + 2 * w] | (memory[first + 2 * w + 1] << 8));
            samples_16[form + w] = sample;
            samples_16[(form + w) | 0x20000] = sample;
        }
    }
    samples_8[gf1_memory_bytes] = samples_8[0];
    samples_16[gf1_memory_bytes] = samples_16[0];
}

void render(Gf1& chip, uint32_t frames) {
    if (frames == 0) return;
    const bool make = chip.make_samples;
    if (make && chip.tables_stale) refresh_tables(chip);
    float* out = nullptr;
    if (make) {
        if (chip.output.empty() || chip.output.back().active_voices != chip.active_voices) {
            chip.output.emplace_back();
            chip.output.back().active_voices = chip.active_voices;
            // A retrace's worth or so, without growing it a render at a time.
            chip.output.back().samples.reserve(2 * 2 * render_chunk_frames);
        }
        std::vector<float>& samples = chip.output.back().samples;
        const size_t first = samples.size();
        samples.resize(first + 2 * static_cast<size_t>(frames), 0.0f);
        out = samples.data() + first;
    }
    const bool running = (chip.reset & gf1_reset_running) != 0;
    if (running) {
        if (chip.mix_left.size() < frames) {
            chip.mix_left.resize(frames);
            chip.mix_right.resize(frames);
        }
        if (make) {
            std::fill_n(chip.mix_left.begin(), frames, 0.0f);
            std::fill_n(chip.mix_right.begin(), frames, 0.0f);
        }
        float* left = chip.mix_left.data();
        float* right = chip.mix_right.data();
        for (uint32_t n = 0; n < chip.active_voices; ++n) {
            Gf1Voice& v = chip.voices[n];
            // A stopped voice still sounds its held sample at its volume until that is 0.
            if (voice_silent(v) && !ramp_running(v) && v.volume < 0x1000) continue;
            uint32_t done = 0;
            // While a ramp runs the volume changes every frame: each frame is heard at the
            // volume it starts with. After the ramp, one volume for the rest.
            if (ramp_running(v)) {
                if (chip.mix_ramp.size() < frames) chip.mix_ramp.resize(frames);
                const Tables& t = tables();
                while (done < frames && ramp_running(v)) {
                    if (make) chip.mix_ramp[done] = t.amplitude[v.volume >> 4] * mix_gain;
                    step_ramp(v);
                    ++done;
                }
                mix_span(v, chip, left, right, done, chip.mix_ramp.data());
            }
            if (done < frames) mix_span(v, chip, left + done, right + done, frames - done);
        }
        const bool audible =
            make && (chip.reset & gf1_reset_output) && !(chip.mix_control & gf1_mix_output_off);
        if (audible) {
            for (uint32_t i = 0; i < frames; ++i) {
                out[2 * i] = left[i];
                out[2 * i + 1] = right[i];
            }
        }
    }
    chip.frames_since_origin += frames;
    chip.frames_made += frames;
    if (!make) return;
    chip.output_frames += frames;
    while (chip.output_frames > chip.output_limit_frames && chip.output.size() > 1) {
        chip.output_frames -= chip.output.front().frames();
        chip.frames_dropped += chip.output.front().frames();
        chip.output.pop_front();
    }
    if (chip.output_frames > chip.output_limit_frames) {
        // One block holds it all: keep its newest half.
        std::vector<float>& only = chip.output.front().samples;
        const size_t drop = only.size() / 2 & ~size_t{1};
        only.erase(only.begin(), only.begin() + static_cast<std::ptrdiff_t>(drop));
        chip.output_frames -= drop / 2;
        chip.frames_dropped += drop / 2;
    }
}

// Makes the frames the chip ran on during ramp polls.
void settle(Gf1& chip) {
    chip.shadow_voice = -1;
    while (chip.frames_owed > 0) {
        const uint32_t n = std::min(chip.frames_owed, render_chunk_frames);
        chip.frames_owed -= n;
        render(chip, n);
    }
}

// A poll of the selected voice's ramp control: while its ramp runs, the chip runs on by a
// frame, as it would while the CPU waits on the port.
uint8_t poll_ramp(Gf1& chip) {
    const uint32_t n = chip.voice_select & 31;
    const bool steps = n < chip.active_voices && (chip.reset & gf1_reset_running);
    if (chip.shadow_voice != static_cast<int32_t>(n) || chip.shadow_frames != chip.frames_owed) {
        chip.shadow = chip.voices[n];
        for (uint32_t k = 0; k < chip.frames_owed && steps && ramp_running(chip.shadow); ++k)
            step_ramp(chip.shadow);
        chip.shadow_voice = static_cast<int32_t>(n);
        chip.shadow_frames = chip.frames_owed;
    }
    if (steps && ramp_running(chip.shadow)) {
        step_ramp(chip.shadow);
        ++chip.frames_owed;
        ++chip.shadow_frames;
    }
    return chip.shadow.ramp_control;
}

uint64_t frames_due(const Gf1& chip, uint64_t now) {
    if (now <= chip.rate_origin_clock) return 0;
    return (now - chip.rate_origin_clock) * gf1_frame_clock /
           (static_cast<uint64_t>(timer_clock_hz) * chip.active_voices);
}

void set_active_voices(Gf1& chip, uint8_t value, uint64_t now) {
    uint32_t n = (value & 0x1F) + 1u;
    if (n < minimum_voices) n = minimum_voices;
    if (n == chip.active_voices) return;
    gf1_render_until(chip, now);
    settle(chip);
    // The new rate starts where the frames made so far end, so no time is lost or doubled.
    chip.rate_origin_clock = gf1_frame_clock_at(chip, chip.frames_since_origin);
    chip.frames_since_origin = 0;
    chip.active_voices = n;
}

void write_voice_register(Gf1& chip, uint8_t reg, uint16_t value, uint64_t now) {
    Gf1Voice& v = chip.voices[chip.voice_select & 31];
    switch (reg) {
    case gf1_register::voice_control:
        v.control = static_cast<uint8_t>(value);
        break;
    case gf1_register::frequency_control:
        v.frequency = value;
        break;
    case gf1_register::loop_start_high:
        v.loop_start = with_high(v.loop_start, value);
        break;
    case gf1_register::loop_start_low:
        v.loop_start = with_low(v.loop_start, value);
        break;
    case gf1_register::loop_end_high:
        v.loop_end = with_high(v.loop_end, value);
        break;
    case gf1_register::loop_end_low:
        v.loop_end = with_low(v.loop_end, value);
        break;
    case gf1_register::ramp_rate:
        v.ramp_rate = static_cast<uint8_t>(value);
        break;
    case gf1_register::ramp_start:
        v.ramp_start = static_cast<uint8_t>(value);
        break;
    case gf1_register::ramp_end:
        v.ramp_end = static_cast<uint8_t>(value);
        break;
    case gf1_register::current_volume:
        v.volume = value;
        break;
    case gf1_register::current_address_high:
        v.position = with_high(v.position, value);
        break;
    case gf1_register::current_address_low:
        v.position = with_low(v.position, value);
        break;
    case gf1_register::pan:
        v.pan = static_cast<uint8_t>(value & 0x0F);
        break;
    case gf1_register::ramp_control:
        v.ramp_control = static_cast<uint8_t>(value);
        v.ramp_wait = 0;
        break;
    case gf1_register::active_voices:
        set_active_voices(chip, static_cast<uint8_t>(value), now);
        break;
    case gf1_register::memory_address_low:
        chip.memory_address = (chip.memory_address & 0xF0000) | value;
        break;
    case gf1_register::memory_address_high:
        chip.memory_address =
            (chip.memory_address & 0xFFFF) | (static_cast<uint32_t>(value & 0x0F) << 16);
        break;
    case gf1_register::reset:
        chip.reset = static_cast<uint8_t>(value);
        if (!(value & gf1_reset_running)) {
            for (Gf1Voice& each : chip.voices) {
                each.control = gf1_voice_stopped | gf1_voice_stop;
                each.ramp_control = gf1_ramp_stopped | gf1_ramp_stop;
            }
        }
        break;
    default:
        break;
    }
}

uint16_t read_voice_register(Gf1& chip, uint8_t reg) {
    const Gf1Voice& v = chip.voices[chip.voice_select & 31];
    switch (reg & ~gf1_register::read) {
    case gf1_register::voice_control:
        return v.control;
    case gf1_register::frequency_control:
        return v.frequency;
    case gf1_register::loop_start_high:
        return high_half(v.loop_start);
    case gf1_register::loop_start_low:
        return low_half(v.loop_start);
    case gf1_register::loop_end_high:
        return high_half(v.loop_end);
    case gf1_register::loop_end_low:
        return low_half(v.loop_end);
    case gf1_register::ramp_rate:
        return v.ramp_rate;
    case gf1_register::ramp_start:
        return v.ramp_start;
    case gf1_register::ramp_end:
        return v.ramp_end;
    case gf1_register::current_volume:
        return v.volume;
    case gf1_register::current_address_high:
        return high_half(v.position);
    case gf1_register::current_address_low:
        return low_half(v.position);
    case gf1_register::pan:
        return v.pan;
    case gf1_register::ramp_control:
        return v.ramp_control;
    case gf1_register::active_voices:
        return static_cast<uint16_t>((chip.active_voices - 1) | 0xC0);
    case gf1_register::reset:
        return chip.reset;
    default:
        return 0xFF;
    }
}

} // namespace

void gf1_catch_up(Gf1& chip, uint64_t now) {
    gf1_render_until(chip, now);
    settle(chip);
}

uint64_t gf1_frame_clock_at(const Gf1& chip, uint64_t frames) {
    const uint64_t scaled = frames * timer_clock_hz * chip.active_voices;
    return chip.rate_origin_clock + (scaled + gf1_frame_clock - 1) / gf1_frame_clock;
}

void gf1_render_until(Gf1& chip, uint64_t now) {
    // Most port accesses of a tick come at the same clock.
    if (gf1_rendered_at(chip, now)) return;
    chip.rendered_until_clock = now;
    chip.rendered_until_voices = chip.active_voices;
    const uint64_t due = frames_due(chip, now);
    if (chip.frames_since_origin + chip.frames_owed >= due) return;
    settle(chip);
    while (chip.frames_since_origin < due) {
        const uint64_t left = due - chip.frames_since_origin;
        render(chip, static_cast<uint32_t>(std::min<uint64_t>(left, render_chunk_frames)));
    }
}

uint64_t gf1_frames_run(const Gf1& chip) {
    return chip.frames_made + chip.frames_owed;
}

std::deque<Gf1OutputBlock> gf1_take_output(Gf1& chip) {
    std::deque<Gf1OutputBlock> taken;
    taken.swap(chip.output);
    chip.output_frames = 0;
    return taken;
}

float gf1_amplitude(uint16_t volume) {
    return tables().amplitude[volume >> 4];
}
float gf1_pan_gain_left(uint8_t pan) {
    return tables().left[pan & 15];
}
float gf1_pan_gain_right(uint8_t pan) {
    return tables().right[pan & 15];
}

void gf1_write8(Gf1& chip, uint16_t offset, uint8_t value, uint64_t now) {
    gf1_render_until(chip, now);
    if (offset != gf1_port::voice_select && offset != gf1_port::register_select) settle(chip);
    switch (offset) {
    case gf1_port::mix_control:
        chip.mix_control = value;
        break;
    case gf1_port::voice_select:
        chip.voice_select = value;
        break;
    case gf1_port::register_select:
        chip.register_select = value;
        break;
    case gf1_port::data_16:
        chip.data_low = value;
        break;
    case gf1_port::data_8:
        if (is_16bit_register(chip.register_select))
            write_voice_register(chip, chip.register_select,
                                 static_cast<uint16_t>((chip.data_low & 0xFF) | (value << 8)), now);
        else
            write_voice_register(chip, chip.register_select, value, now);
        break;
    case gf1_port::memory_data:
        gf1_poke(chip, chip.memory_address, value);
        break;
    default:
        break;
    }
}

void gf1_write_data16_register(Gf1& chip, uint16_t value, uint64_t now) {
    gf1_bring_up_to(chip, now);
    if (is_16bit_register(chip.register_select))
        write_voice_register(chip, chip.register_select, value, now);
    else
        write_voice_register(chip, chip.register_select, static_cast<uint8_t>(value >> 8), now);
}

void gf1_write16(Gf1& chip, uint16_t offset, uint16_t value, uint64_t now) {
    if (offset == gf1_port::data_16) {
        gf1_write_data16(chip, value, now);
        return;
    }
    gf1_write8(chip, offset, static_cast<uint8_t>(value), now);
    gf1_write8(chip, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8), now);
}

uint8_t gf1_read8(Gf1& chip, uint16_t offset, uint64_t now) {
    gf1_render_until(chip, now);
    switch (offset) {
    case gf1_port::voice_select:
        return chip.voice_select;
    case gf1_port::register_select:
        return chip.register_select;
    case gf1_port::data_16:
        settle(chip);
        return static_cast<uint8_t>(read_voice_register(chip, chip.register_select));
    case gf1_port::data_8: {
        const uint8_t reg = chip.register_select;
        if (reg == (gf1_register::read | gf1_register::ramp_control)) return poll_ramp(chip);
        settle(chip);
        const uint16_t value = read_voice_register(chip, reg);
        return static_cast<uint8_t>(is_16bit_register(reg) ? value >> 8 : value);
    }
    case gf1_port::memory_data:
        return chip.memory[chip.memory_address & (gf1_memory_bytes - 1)];
    default:
        return 0xFF;
    }
}

uint16_t gf1_read16(Gf1& chip, uint16_t offset, uint64_t now) {
    if (offset == gf1_port::data_16) {
        gf1_render_until(chip, now);
        settle(chip);
        return read_voice_register(chip, chip.register_select);
    }
    const uint8_t low = gf1_read8(chip, offset, now);
    return static_cast<uint16_t>(low |
                                 (gf1_read8(chip, static_cast<uint16_t>(offset + 1), now) << 8));
}

} // namespace retrace::pc
