// The music player's routines: the module loader, the pattern player with its effects and
// pitch table, the voice driver that talks to the wavetable card's registers, and the timer
// interrupt. All take the Show; the state is s.music (music/music_state.h).
#pragma once

#include <array>
#include <cstdint>

#include "music/music_state.h"
#include "runner/gf1_registers.h"
#include "runner/show.h"

namespace retrace {

// --- module loader ----------------------------------------------------------------------
// Resets the player, checks the signature, copies and resolves the header, undoes the delta
// coding once, uploads the samples and fills volume_table. 1 when loaded, 0 on a bad
// signature.
int load_module(Show& s, uint8_t* module, uint16_t card_port, uint32_t max_timer_interval);
void build_volume_table(std::array<uint16_t, 257>& table);

// --- pattern player ---------------------------------------------------------------------
void player_tick(Show& s);
void trigger_note(Show& s, ChannelState& ch);
// The volume envelope's level `tick` ticks into a segment of `length` ticks from level `from`
// to level `to`: from + (to - from) x tick / length, the quotient truncated toward zero; a
// segment of length 0 gives `from`. Exact for any stored levels (0 to 65535) and any tick up
// to the segment's length.
int32_t envelope_level(int32_t from, int32_t to, int32_t tick, int32_t length);
int32_t clamp_pitch(const PlayerState& p, int32_t pitch);
// Pitch of note 1..96 of a sample with the given transposition (1/256 semitone).
int32_t note_pitch(uint8_t note, int16_t pitch_offset);
uint16_t pitch_to_frequency(int32_t pitch, uint32_t active_voices);

extern const std::array<uint32_t, 16> factor_16_semitones;
extern const std::array<uint16_t, 16> factor_semitone;
extern const std::array<uint16_t, 16> factor_16th;
extern const std::array<uint16_t, 16> factor_256th;

// --- voice driver -----------------------------------------------------------------------
// The card's ports, registers and bits are named in runner/gf1_registers.h.
void card_reset(Show& s, uint32_t voices);
void card_start(Show& s);
void card_stop(Show& s);
void upload_samples(Show& s, const uint8_t* block, uint32_t length_bytes);
void ramp_to_silence(Show& s);
void ramp_volume(Show& s, uint16_t target);
void update_voices(Show& s);

void select_voice(Show& s, uint8_t voice);
void write_register(Show& s, uint8_t reg, uint8_t value);
void write_register_word(Show& s, uint8_t reg, uint16_t value);
uint8_t read_register(Show& s, uint8_t reg);
uint16_t read_register_word(Show& s, uint8_t reg);
void write_register_twice(Show& s, uint8_t reg, uint8_t value);
void card_delay(Show& s);
void write_address(Show& s, uint8_t high_register, uint32_t address);

// --- set-up, timer interrupt, clock ---------------------------------------------------------
uint16_t find_card_port(Show& s);
void music_start(Show& s, uint32_t order_position);
void timer_interrupt(void* show);
void timer_start(Show& s);
void timer_stop(Show& s);
void program_timer(Show& s, uint32_t count);
uint32_t tick_period_for_tempo(uint8_t tempo);

} // namespace retrace
