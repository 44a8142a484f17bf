// The voice driver: the wavetable card at register level. Channel c drives voice c (published
// for watchers in s.observe.channel_voice). Without a card (card_port 0) every routine
// returns at once.
#include <algorithm>

#include "music/player.h"

namespace retrace {

namespace {

// The mix control value with the line input on (0x08) and off (0x09); output and latches on.
constexpr uint8_t mix_line_in_on = gf1_mix_latches_on;
constexpr uint8_t mix_line_in_off = gf1_mix_latches_on | gf1_mix_line_in_off;
constexpr uint8_t voice_stop = gf1_voice_stopped | gf1_voice_stop;
constexpr uint8_t ramp_stop = gf1_ramp_stopped | gf1_ramp_stop;
constexpr uint8_t ramp_up = 0x00;
// The low six bits are the step and the top two the slow-down, so this is the largest step with no
// wait. Only card_reset writes the rate; both ramp routines rely on it.
constexpr uint8_t fastest_ramp_rate = 0x3F;
constexpr uint8_t reset_held = 0;
constexpr uint8_t reset_running_output_irq = gf1_reset_running | gf1_reset_output | gf1_reset_irq;
constexpr uint32_t minimum_voices = 14;

uint16_t port(Show& s, uint16_t offset) {
    return static_cast<uint16_t>(s.music->player.card_port + offset);
}
// The null test comes first because port() dereferences s.music. The register helpers below do not
// check for a card themselves, so their callers must.
bool no_card(Show& s) {
    return s.music == nullptr || s.music->player.card_port == 0;
}

} // namespace

static_assert(max_channels <= observed_channels);

// The card's voice that plays channel c.
uint8_t voice_of_channel(uint32_t c) {
    return static_cast<uint8_t>(c);
}

void select_voice(Show& s, uint8_t voice) {
    host_out8(s.host, port(s, gf1_port::voice_select), voice);
}

void write_register(Show& s, uint8_t reg, uint8_t value) {
    host_out8(s.host, port(s, gf1_port::register_select), reg);
    host_out8(s.host, port(s, gf1_port::data_8), value);
}

// The register select and the data write are a pair: code that selects another register in
// between, such as an interrupt routine, would redirect the value.
void write_register_word(Show& s, uint8_t reg, uint16_t value) {
    host_out8(s.host, port(s, gf1_port::register_select), reg);
    host_out16(s.host, port(s, gf1_port::data_16), value);
}

uint8_t read_register(Show& s, uint8_t reg) {
    host_out8(s.host, port(s, gf1_port::register_select), reg);
    return host_in8(s.host, port(s, gf1_port::data_8));
}

uint16_t read_register_word(Show& s, uint8_t reg) {
    host_out8(s.host, port(s, gf1_port::register_select), reg);
    return host_in16(s.host, port(s, gf1_port::data_16));
}

// Some registers take effect only when written twice with a pause between.
void write_register_twice(Show& s, uint8_t reg, uint8_t value) {
    host_out8(s.host, port(s, gf1_port::register_select), reg);
    host_out8(s.host, port(s, gf1_port::data_8), value);
    card_delay(s);
    host_out8(s.host, port(s, gf1_port::data_8), value);
}

void card_delay(Show& s) {
    for (int i = 0; i < 7; ++i) (void)host_in8(s.host, port(s, gf1_port::memory_data));
}

// A 20-bit sample address with zero fraction, split over the high and the low register.
void write_address(Show& s, uint8_t high_register, uint32_t address) {
    // The 13 high bits go in one register and the 7 low bits in the top of the next one, above
    // nine zero fraction bits. Address 0x12345 gives 0x0246 and 0x8A00.
    write_register_word(s, high_register, static_cast<uint16_t>((address >> 7) & 0x1FFF));
    write_register_word(s, static_cast<uint8_t>(high_register + 1),
                        static_cast<uint16_t>((address << 9) & 0xFFFF));
}

void card_reset(Show& s, uint32_t voices) {
    if (no_card(s)) return;
    const uint32_t n = voices < minimum_voices ? minimum_voices : voices;
    // The frame rate falls as the voice count rises, so the stored count must be the clamped one
    // the card really gets, not the one asked for.
    s.music->player.active_voices = n;
    write_register(s, gf1_register::reset, reset_held);
    card_delay(s);
    card_delay(s);
    write_register(s, gf1_register::reset, gf1_reset_running);
    card_delay(s);
    card_delay(s);
    // The register takes the count less one, with the two top bits set: 14 voices give 0xCD.
    write_register(s, gf1_register::active_voices, static_cast<uint8_t>((n - 1) | 0xC0));
    // All 32 voices are silenced, not just the active ones. Volume goes to 0 as well because a
    // stopped voice still sounds the sample it holds.
    for (uint8_t v = 0; v < 32; ++v) {
        select_voice(s, v);
        write_register_word(s, gf1_register::current_volume, 0);
        write_register_twice(s, gf1_register::voice_control, voice_stop);
        write_register_twice(s, gf1_register::ramp_control, ramp_stop);
        write_register(s, gf1_register::ramp_rate, fastest_ramp_rate);
        card_delay(s);
    }
    // Output is enabled only now, when no voice has a volume left to be heard.
    write_register(s, gf1_register::reset, reset_running_output_irq);
    select_voice(s, 0);
    host_out8(s.host, port(s, gf1_port::mix_control), mix_line_in_on);
}

void card_start(Show& s) {
    if (no_card(s)) return;
    // The channel count comes from the module header, so the header must be in place before this
    // call. The reset leaves the line input on, hence the mix control write after it.
    card_reset(s, header_u32(s.music->player, module_field::channel_count));
    select_voice(s, 0);
    host_out8(s.host, port(s, gf1_port::mix_control), mix_line_in_off);
}

void card_stop(Show& s) {
    if (no_card(s)) return;
    card_reset(s, minimum_voices);
}

void upload_samples(Show& s, const uint8_t* block, uint32_t length_bytes) {
    if (no_card(s)) return;
    if (host_in8(s.host, port(s, gf1_port::register_select)) == 0x45 &&
        host_in8(s.host, port(s, gf1_port::voice_select)) == 0x1E &&
        host_in8(s.host, port(s, gf1_port::memory_data)) == 0x2A)
        return;
    // Only whole 16-byte blocks are copied: a length of 100 gives 6 blocks, 96 bytes.
    const uint32_t blocks = length_bytes >> 4;
    host_charge(s.host, WorkKind::upload_byte, 16 * blocks);
    uint32_t address = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
        // Interrupts stay off for one block at a time, so no interrupt routine can change the
        // selected register midway, yet none waits longer than 16 bytes. The earlier state is
        // restored, not simply switched on.
        const bool were_enabled = host_disable_interrupts(s.host);
        host_out8(s.host, port(s, gf1_port::register_select), gf1_register::memory_address_high);
        // Once per block is enough for the high bits: blocks start at multiples of 16, so a carry
        // into bit 16 can only fall between blocks, as from 0x1FFFF to 0x20000.
        host_out8(s.host, port(s, gf1_port::data_8), static_cast<uint8_t>(address >> 16));
        host_out8(s.host, port(s, gf1_port::register_select), gf1_register::memory_address_low);
        for (int i = 0; i < 16; ++i) {
            // The low address register stays selected through the block. Writing a byte to the
            // memory port does not advance the address, so it is sent for each byte.
            host_out16(s.host, port(s, gf1_port::data_16), static_cast<uint16_t>(address));
            host_out8(s.host, port(s, gf1_port::memory_data), block[address]);
            ++address;
        }
        host_restore_interrupts(s.host, were_enabled);
    }
}

// Ramps the selected voice from its present volume down to 0x0400, since the limit registers hold
// only the high byte of a volume. At that level the chip model's amplitude is below 1/32768 of
// full scale.
void ramp_to_silence(Show& s) {
    write_register(s, gf1_register::ramp_start, 0x04);
    write_register(s, gf1_register::ramp_end, 0xFC);
    write_register_twice(s, gf1_register::ramp_control, gf1_ramp_down);
}

// Moves the selected voice from the volume read back from the card towards the target. Its
// previous ramp must have ended, or that ramp would go on changing the volume.
void ramp_volume(Show& s, uint16_t target) {
    const uint16_t current =
        read_register_word(s, gf1_register::read | gf1_register::current_volume);
    uint32_t low = target;
    uint32_t high = current;
    uint8_t direction = gf1_ramp_down;
    if (current <= target) {
        low = current;
        high = target;
        direction = ramp_up;
    }
    if (high - low == 0) return;
    // A change of less than 0x1000, a factor of two in amplitude, is written at once: 0x8000 to
    // 0x8800 jumps, while 0x8000 to 0xA000 ramps.
    if (high - low < 0x1000) {
        write_register_word(s, gf1_register::current_volume, target);
        return;
    }
    if (low < 0x1000) low = 0x1000;
    if (high > 0xFC00) high = 0xFC00;
    // The limits drop the low byte, so a ramp to 0xA0F0 ends at 0xA000; the next call with that
    // target finds a difference of 0xF0 and writes it exactly.
    write_register(s, gf1_register::ramp_start, static_cast<uint8_t>(low >> 8));
    write_register(s, gf1_register::ramp_end, static_cast<uint8_t>(high >> 8));
    write_register_twice(s, gf1_register::ramp_control, direction);
}

// Works in three passes: stop and fade the retriggered voices, wait for all ramps, then send the
// new values. Fading them together makes the wait as long as the longest ramp, not the sum.
void update_voices(Show& s) {
    if (no_card(s)) return;
    MusicState& m = *s.music;
    const uint32_t channels =
        std::min<uint32_t>(header_u32(m.player, module_field::channel_count), max_channels);

    for (uint32_t c = 0; c < channels; ++c) {
        ChannelState& ch = m.channels[c];
        if (!ch.active || !ch.retrigger) continue;
        select_voice(s, voice_of_channel(c));
        write_register_twice(s, gf1_register::voice_control,
                             static_cast<uint8_t>(ch.voice_mode | voice_stop));
        ramp_to_silence(s);
        ch.retrigger = false;
    }

    // Every ramp, including the declicks just started, ends before the new values go out.
    for (uint32_t c = 0; c < channels; ++c) {
        select_voice(s, voice_of_channel(c));
        // A ramp still running would overwrite a volume written directly by ramp_volume. In
        // pc/gf1.cpp each poll moves the ramp on by a frame, which is what ends this loop there.
        while ((read_register(s, gf1_register::read | gf1_register::ramp_control) &
                gf1_ramp_stopped) == 0) {
        }
    }

    for (uint32_t c = 0; c < channels; ++c) {
        ChannelState& ch = m.channels[c];
        const uint8_t voice = voice_of_channel(c);
        s.observe.channel_voice[c] = voice;
        select_voice(s, voice);
        if (!ch.active) {
            ramp_to_silence(s);
        } else {
            if (ch.addresses_changed) {
                write_address(s, gf1_register::loop_start_high, ch.voice_loop_start);
                write_address(s, gf1_register::loop_end_high, ch.voice_end);
            }
            if (ch.start_offset != -1) {
                uint32_t position = ch.voice_start + static_cast<uint32_t>(ch.start_offset);
                // An offset past the end starts on the last sample: start 1000, end 1500 and
                // offset 600 give 1499, not 1600.
                if (position >= ch.voice_end) position = ch.voice_end - 1;
                write_address(s, gf1_register::current_address_high, position);
                // The card changes the direction bit itself in a bidirectional loop, so it is read
                // back and kept. The control write comes after the address, so the voice starts
                // from the new position.
                const uint8_t direction =
                    read_register(s, gf1_register::read | gf1_register::voice_control) &
                    gf1_voice_backwards;
                write_register(s, gf1_register::voice_control,
                               static_cast<uint8_t>(direction | ch.voice_mode));
            }
            // A one-shot that reached its end has set this bit itself. It still holds its last
            // sample, so it is faded out instead of getting new values.
            if (read_register(s, gf1_register::read | gf1_register::voice_control) &
                gf1_voice_stopped) {
                ramp_to_silence(s);
            } else {
                write_register(s, gf1_register::pan, ch.card_pan);
                write_register_word(s, gf1_register::frequency_control, ch.frequency_control);
                ramp_volume(s, ch.card_volume);
            }
        }
        // Both requests are cleared for inactive channels too, so an old one cannot take effect
        // when the channel becomes active again.
        ch.addresses_changed = false;
        ch.start_offset = -1;
    }
}

} // namespace retrace
