// The wavetable chip of the sound card: 32 voices playing signed 8- or 16-bit samples from
// 1 MiB of on-board memory, each with its own frequency, loop mode, logarithmic volume with
// ramps, and pan. With N active voices (14 to 32) it makes 617400 / N stereo output frames
// per second; each frame a running voice moves on by frequency control / 1024 samples.
//
// Ports, relative to the card's base: +0x000 mix control, +0x102 voice select, +0x103
// register select, +0x104 16-bit data (low byte), +0x105 8-bit data (high byte of a 16-bit
// register), +0x107 on-board memory data at the address of registers 0x43/0x44. A register
// is read by selecting its number + 0x80. The ports, registers and bits are named in
// runner/gf1_registers.h, which the driver and the tests use too.
//
// Addresses in the voice registers are 20.9 fixed point split over a high register (bits
// 7 to 19 of the sample address in its bits 0 to 12) and a low register (bits 0 to 6 in its
// bits 9 to 15, the fraction below). 16-bit voices count addresses in 16-bit words: bits 0
// to 16 within a 256 KiB bank, bits 18 and 19 the bank, bit 17 ignored.
//
// Time: the chip has no clock of its own. Every port access brings its output up to the
// machine's time first, so a write lands on the right frame. The output is kept, with the
// rate it was made at, until a front end takes it.
//
// Not emulated:
// - interrupts: the wave and ramp interrupt bits (20h of voice and ramp control) and the
//   reset register's interrupt enable are kept but raise nothing, and there is no interrupt
//   status to read;
// - DMA and recording: samples reach memory through the memory data port alone;
// - the card's timers and its other ports (MIDI, line in and microphone): of the mix control
//   only the output-off bit counts;
// - ramps that loop, bounce or roll over (ramp control bits 3, 4 and 2): a ramp stops at
//   its limit;
// - the output's 16-bit converter: the mix stays in floating point until the front end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "pc/zeroed_bytes.h"
#include "runner/gf1_registers.h"

namespace retrace::pc {

inline constexpr uint32_t gf1_voice_count = 32;
inline constexpr uint32_t gf1_memory_bytes = 1u << 20;
inline constexpr uint32_t gf1_frame_clock = 617400; // output frames per second times N

struct Gf1Voice {
    uint8_t control = gf1_voice_stopped | gf1_voice_stop;
    uint16_t frequency = 0;  // samples per frame in 1/1024
    uint32_t loop_start = 0; // 20.9 fixed point, as the register pair holds it
    uint32_t loop_end = 0;
    uint32_t position = 0;
    uint16_t volume = 0;    // logarithmic: bits 12-15 exponent, 4-11 mantissa
    uint8_t ramp_rate = 0;  // bits 6-7: step every 1, 8, 64, 512 frames; bits 0-5: step
    uint8_t ramp_start = 0; // lower ramp limit, bits 8-15 of a volume
    uint8_t ramp_end = 0;   // upper ramp limit
    uint8_t ramp_control = gf1_ramp_stopped | gf1_ramp_stop;
    uint32_t ramp_wait = 0; // frames left until the next ramp step
    uint8_t pan = 7;        // 0 left to 15 right
};

// Output frames made at one rate, interleaved left/right, full scale +-1.
struct Gf1OutputBlock {
    uint32_t active_voices = 14;
    std::vector<float> samples;
    double rate_hz() const { return static_cast<double>(gf1_frame_clock) / active_voices; }
    size_t frames() const { return samples.size() / 2; }
};

// A table of floats that starts zeroed. It comes from calloc, so its pages cost nothing
// until a sample is written into them: most of the 1 MiB is never written.
class Gf1SampleTable {
  public:
    explicit Gf1SampleTable(size_t size) : size_(size), data_(allocate(size)) {}
    Gf1SampleTable(const Gf1SampleTable& other) : size_(other.size_), data_(allocate(other.size_)) {
        if (size_ != 0) std::memcpy(data_.get(), other.data_.get(), size_ * sizeof(float));
    }
    Gf1SampleTable& operator=(const Gf1SampleTable& other) {
        if (this != &other) *this = Gf1SampleTable(other);
        return *this;
    }
    // A table moved from is empty (a snapshot copies the chip without its tables).
    Gf1SampleTable(Gf1SampleTable&& other) noexcept
        : size_(std::exchange(other.size_, 0)), data_(std::move(other.data_)) {}
    Gf1SampleTable& operator=(Gf1SampleTable&& other) noexcept {
        size_ = std::exchange(other.size_, 0);
        data_ = std::move(other.data_);
        return *this;
    }
    ~Gf1SampleTable() = default;
    float* data() { return data_.get(); }
    const float* data() const { return data_.get(); }
    float& operator[](size_t i) { return data_[i]; }
    float operator[](size_t i) const { return data_[i]; }
    size_t size() const { return size_; }

  private:
    struct Free {
        void operator()(float* p) const { std::free(p); }
    };
    static std::unique_ptr<float[], Free> allocate(size_t size) {
        if (size == 0) return nullptr;
        auto* p = static_cast<float*>(std::calloc(size, sizeof(float)));
        if (p == nullptr) throw std::bad_alloc();
        return std::unique_ptr<float[], Free>(p);
    }
    size_t size_;
    std::unique_ptr<float[], Free> data_;
};

struct Gf1 {
    std::array<Gf1Voice, gf1_voice_count> voices{};
    ZeroedBytes memory = ZeroedBytes(gf1_memory_bytes); // write through gf1_poke
    // The memory as the mixer reads it: each address as a signed 8-bit sample, and each
    // 16-bit address form (bit 17 ignored) as its signed 16-bit sample, one entry past the end
    // for the interpolation's next sample (which wraps to the start, as the address does).
    // They are brought up to date from `memory` before the mixer runs, a page at a time for
    // the pages written since (the upload writes a byte per port access).
    Gf1SampleTable samples_8 = Gf1SampleTable(gf1_memory_bytes + 1);
    Gf1SampleTable samples_16 = Gf1SampleTable(gf1_memory_bytes + 1);
    static constexpr uint32_t table_page_bytes = 4096;
    std::vector<uint8_t> stale_pages = std::vector<uint8_t>(gf1_memory_bytes / table_page_bytes);
    bool tables_stale = false;
    std::vector<float> mix_left; // the mixer's scratch, one channel each
    std::vector<float> mix_right;
    std::vector<float> mix_ramp; // per-frame amplitudes of a ramping voice
    uint32_t active_voices = 14;
    // Line in and output off until a driver resets the card.
    uint8_t mix_control = gf1_mix_line_in_off | gf1_mix_output_off | gf1_mix_latches_on;
    uint8_t reset = 0; // register 0x4C: bit 0 running, bit 1 output on
    uint8_t voice_select = 0;
    uint8_t register_select = 0;
    uint16_t data_low = 0;       // low byte latched by an 8-bit write of +0x104
    uint32_t memory_address = 0; // registers 0x43 (bits 0-15) and 0x44 (bits 16-19)

    // Timeline: frames made since the clock at which the current voice count began.
    uint64_t rate_origin_clock = 0;
    uint64_t frames_since_origin = 0;
    // Frames the chip has run on ahead of the machine's time while a driver polled a ramp,
    // not made yet: they are made together before anything else changes or reads the sound.
    // The polled voice's ramp is followed meanwhile in a copy.
    uint32_t frames_owed = 0;
    uint64_t rendered_until_clock = ~uint64_t{0}; // the last clock rendered up to
    uint32_t rendered_until_voices = 0;
    int32_t shadow_voice = -1;
    uint32_t shadow_frames = 0;
    Gf1Voice shadow{};

    // False when nothing takes the sound (a headless run without a sound file): the voices
    // still run on exactly, frame by frame (positions, loops, ramps, stops), but no sample
    // is mixed and no output is kept.
    bool make_samples = true;
    // Output not yet taken by a front end. Bounded: nobody draining (a test, a run without
    // sound) keeps the newest output_limit_frames.
    std::deque<Gf1OutputBlock> output;
    size_t output_frames = 0;
    size_t output_limit_frames = 1u << 21;
    uint64_t frames_dropped = 0;
    uint64_t frames_made = 0; // in all, for tests and the trace
};

// Port access, `offset` relative to the card's base port (0x000 to 0x00F, 0x100 to 0x10F).
// `now` is the machine's time in timer clocks; the chip renders its output up to it first.
void gf1_write8(Gf1& chip, uint16_t offset, uint8_t value, uint64_t now);
void gf1_write16(Gf1& chip, uint16_t offset, uint16_t value, uint64_t now);
uint8_t gf1_read8(Gf1& chip, uint16_t offset, uint64_t now);
uint16_t gf1_read16(Gf1& chip, uint16_t offset, uint64_t now);
// Stores a byte of on-board memory (what the memory-data port does).
inline void gf1_poke(Gf1& chip, uint32_t address, uint8_t value) {
    address &= gf1_memory_bytes - 1;
    chip.memory[address] = value;
    chip.stale_pages[address / Gf1::table_page_bytes] = 1;
    chip.tables_stale = true;
}
// Nothing to render: the chip was rendered up to this clock at its present rate already, as
// it is for all but the first of the accesses a tick or an upload makes at one clock.
inline bool gf1_rendered_at(const Gf1& chip, uint64_t now) {
    return now == chip.rendered_until_clock && chip.rendered_until_voices == chip.active_voices;
}
// Nothing to render or settle.
inline bool gf1_settled_at(const Gf1& chip, uint64_t now) {
    return gf1_rendered_at(chip, now) && chip.frames_owed == 0;
}
// Renders up to `now` and makes the frames owed, unless settled there already: what every
// write does before it lands.
void gf1_catch_up(Gf1& chip, uint64_t now);
inline void gf1_bring_up_to(Gf1& chip, uint64_t now) {
    if (!gf1_settled_at(chip, now)) gf1_catch_up(chip, now);
}
// The memory data port (gf1_port::memory_data), written: gf1_write8 with that offset, without
// the dispatch. Inline with the next one: the sample upload writes every byte through them.
inline void gf1_write_memory_data(Gf1& chip, uint8_t value, uint64_t now) {
    gf1_bring_up_to(chip, now);
    gf1_poke(chip, chip.memory_address, value);
}
// The 16-bit data port (gf1_port::data_16), written: gf1_write16 with that offset. The memory
// address's low half, which the upload sets before every byte, is stored here; the other
// registers go through the chip's register writes.
void gf1_write_data16_register(Gf1& chip, uint16_t value, uint64_t now);
inline void gf1_write_data16(Gf1& chip, uint16_t value, uint64_t now) {
    if (chip.register_select != gf1_register::memory_address_low) {
        gf1_write_data16_register(chip, value, now);
        return;
    }
    gf1_bring_up_to(chip, now);
    chip.memory_address = (chip.memory_address & 0xF0000) | value;
}
// Renders output frames up to `now`.
void gf1_render_until(Gf1& chip, uint64_t now);
// The register select port (gf1_port::register_select), written: gf1_write8 with that
// offset. A selection lands on the current frame but does not settle the frames owed.
inline void gf1_select_register(Gf1& chip, uint8_t value, uint64_t now) {
    if (!gf1_rendered_at(chip, now)) gf1_render_until(chip, now);
    chip.register_select = value;
}
// The timer clock at which output frame `frames_since_origin` of the current rate falls.
uint64_t gf1_frame_clock_at(const Gf1& chip, uint64_t frames_since_origin);
// Frames run in all, including those owed.
uint64_t gf1_frames_run(const Gf1& chip);
// Takes every output block made so far.
std::deque<Gf1OutputBlock> gf1_take_output(Gf1& chip);
// The amplitude (0 to 1) of a logarithmic volume, and the equal-power pan gains.
float gf1_amplitude(uint16_t volume);
float gf1_pan_gain_left(uint8_t pan);
float gf1_pan_gain_right(uint8_t pan);

} // namespace retrace::pc
