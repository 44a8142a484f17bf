// The pattern player: one call per player tick. Row ticks read the packed row and act on
// notes, volume bytes and effects; every tick runs the effects' tick actions, the volume /
// fade / envelope step, and leaves per channel the card's volume, pan and frequency for the
// voice driver to send at the start of the next tick.
#include <algorithm>

#include "music/player.h"
#include "runner/bytes.h"
#include "runner/int32.h"

namespace retrace {

// 2^(-x) at four scales; the pitch's four nibbles index them (rounded to the nearest integer).
const std::array<uint32_t, 16> factor_16_semitones = {
    11131415, 4417505, 1753088, 695713, 276094, 109568, 43482, 17256,
    6848,     2718,    1078,    428,    170,    67,     27,    11};
// Here 32768 stands for 1.0, hence the shift right by 15 after each multiplication. One step is a
// semitone, so entry 12 is 16384, exactly half: an octave down.
const std::array<uint16_t, 16> factor_semitone = {32768, 30929, 29193, 27554, 26008, 24548,
                                                  23170, 21870, 20643, 19484, 18390, 17358,
                                                  16384, 15464, 14596, 13777};
// One step is 1/16 semitone; the last entry, 31041, stops just short of the next semitone's 30929.
const std::array<uint16_t, 16> factor_16th = {32768, 32650, 32532, 32415, 32298, 32182,
                                              32066, 31950, 31835, 31720, 31606, 31492,
                                              31379, 31266, 31153, 31041};
const std::array<uint16_t, 16> factor_256th = {32768, 32761, 32753, 32746, 32738, 32731,
                                               32724, 32716, 32709, 32702, 32694, 32687,
                                               32679, 32672, 32665, 32657};

namespace {

// An entry's first byte holds the channel in its low five bits and, in the top three, which fields
// follow. A zero byte closes the row, so an entry for channel 0 needs at least one of the three
// flags.
constexpr uint8_t entry_note = 0x20;
constexpr uint8_t entry_volume = 0x40;
constexpr uint8_t entry_effect = 0x80;
constexpr uint8_t entry_channel_mask = 0x1F;

// Effects 3, 5, 9, 20 and 49 are tested in trigger_note, while the note is taken; 0, 1, 2 and 8
// are handled in run_effect_row.
constexpr uint8_t effect_arpeggio = 0;
constexpr uint8_t effect_slide_up = 1;
constexpr uint8_t effect_slide_down = 2;
constexpr uint8_t effect_tone_portamento = 3;
constexpr uint8_t effect_portamento_volume_slide = 5;
constexpr uint8_t effect_set_pan = 8;
constexpr uint8_t effect_sample_offset = 9;
constexpr uint8_t effect_key_off = 20;
constexpr uint8_t effect_note_delay = 49;
// Exclusive limit: a cell effect of 52 or more leaves the channel with no_effect.
constexpr uint8_t effect_count = 52;
// One past the highest playable note, 96. trigger_note turns it into note 0 so that it never
// indexes the note-to-sample map.
constexpr uint8_t note_key_off = 97;

uint32_t instrument_count(const PlayerState& p) {
    return header_u32(p, module_field::instrument_count);
}
uint32_t channel_count(const PlayerState& p) {
    return header_u32(p, module_field::channel_count);
}

// The cell names an instrument the module has (others are ignored).
bool cell_has_instrument(const PlayerState& p) {
    return p.cell.instrument >= 1 && p.cell.instrument <= instrument_count(p);
}

// Numbers start at 1, so 0 would read before the table; trigger_note returns early while the
// channel has no instrument.
const uint8_t* instrument_record(const PlayerState& p, uint8_t number) {
    return p.instrument_address[number - 1];
}

// The high nibble picks the command. 0x10 to 0x50 set volume 0 to 64, so 0x35 gives 5 + 32 = 37.
// Base and current value are both written because player_tick reloads the current one from the
// base at each tick.
void run_volume_byte(ChannelState& ch, uint8_t volume_byte) {
    const uint8_t l = volume_byte & 0x0F;
    switch (volume_byte >> 4) {
    case 0x1:
        ch.base_volume = ch.volume = l;
        break;
    case 0x2:
        ch.base_volume = ch.volume = static_cast<uint8_t>(l + 16);
        break;
    case 0x3:
        ch.base_volume = ch.volume = static_cast<uint8_t>(l + 32);
        break;
    case 0x4:
        ch.base_volume = ch.volume = static_cast<uint8_t>(l + 48);
        break;
    case 0x5:
        ch.base_volume = ch.volume = 64;
        break;
    case 0xC:
        // Spreads 0 to 15 over the full pan range 0 to 255: 0xC8 gives 8 x 17 = 136.
        ch.base_pan = ch.pan = static_cast<uint8_t>(l * 17);
        break;
    default:
        break;
    }
}

void run_effect_row(ChannelState& ch, uint8_t effect, uint8_t parameter) {
    switch (effect) {
    case effect_arpeggio:
        // Effect 0 with parameter 0 is an empty effect, so it is cleared before the tick actions
        // see it. Otherwise the nibbles are semitones above the note: 0x47 gives the offsets 0, 4
        // and 7.
        if (parameter == 0) ch.effect = no_effect;
        ch.arpeggio_offsets = {0, static_cast<uint8_t>(parameter >> 4),
                               static_cast<uint8_t>(parameter & 0x0F)};
        break;
    case effect_slide_up:
        // A zero parameter keeps the step of the earlier slide. Steps are in 1/256 semitone, so
        // parameter 2 moves 32, an eighth of a semitone, per tick.
        if (parameter != 0) ch.slide_up_step = parameter * 16u;
        break;
    case effect_slide_down:
        if (parameter != 0) ch.slide_down_step = parameter * 16u;
        break;
    case effect_set_pan:
        ch.base_pan = ch.pan = parameter;
        break;
    default:
        break;
    }
}

void run_effect_tick(const PlayerState& p, ChannelState& ch) {
    switch (ch.effect) {
    case effect_arpeggio:
        // A smaller pitch value is a higher tone, so raising by 4 semitones subtracts 1024.
        // base_pitch stays as it is, and the next tick starts again from the plain note.
        ch.pitch = clamp_pitch(p, wrap_sub(ch.pitch, ch.arpeggio_offsets[ch.arpeggio_index] * 256));
        ch.arpeggio_index = static_cast<uint8_t>((ch.arpeggio_index + 1) % 3);
        break;
    case effect_slide_up:
        // Slides skip the row's first tick: at speed 6 the pitch moves five times per row. The
        // result goes into base_pitch as well, so that the steps add up from tick to tick.
        if (!p.new_row)
            ch.base_pitch = ch.pitch =
                clamp_pitch(p, wrap_sub(ch.base_pitch, static_cast<int32_t>(ch.slide_up_step)));
        break;
    case effect_slide_down:
        if (!p.new_row)
            ch.base_pitch = ch.pitch =
                clamp_pitch(p, wrap_add(ch.base_pitch, static_cast<int32_t>(ch.slide_down_step)));
        break;
    default:
        break;
    }
}

// Turns the channel's volume into the tick's final volume and then advances fade and envelope for
// the next tick. The channel must have an instrument; player_tick checks this before the call.
void run_volume_envelope(const PlayerState& p, ChannelState& ch) {
    const uint8_t* ins = ch.instrument;
    // With global and master volume at 64 and fade_level at its full 32768, the result is twice
    // the input: 64 becomes 128. player_tick doubles it again, which reaches index 256, the last
    // entry of volume_table.
    const uint32_t a = (static_cast<uint32_t>(ch.volume) * p.global_volume) >> 6;
    ch.volume =
        static_cast<uint8_t>((static_cast<uint64_t>(a) * p.master_volume * ch.fade_level) >> 20);
    // Fading starts at key-off. The comparison stops the level at 0 instead of letting the
    // unsigned subtraction wrap; a fadeout of 0 holds the level.
    if (!ch.key_on) {
        const uint16_t fadeout = load_u16(ins + instrument_field::fadeout);
        ch.fade_level =
            ch.fade_level > fadeout ? static_cast<uint16_t>(ch.fade_level - fadeout) : 0;
    }
    const uint8_t* env = ins + instrument_field::volume_envelope;
    auto length = [env](uint32_t point) {
        return load_u16(env + envelope_field::points + 4 * point);
    };
    auto level = [env](uint32_t point) {
        return static_cast<int32_t>(load_u16(env + envelope_field::points + 4 * point + 2));
    };
    uint32_t point = ch.envelope_point;
    // The loop end's own level is played at tick 0. The following call arrives with tick 1 and
    // moves to the loop start, keeping that tick, so the loop end stands in for the start point's
    // tick 0.
    if (ch.envelope_tick != 0 && point == env[envelope_field::loop_end_point])
        point = ch.envelope_point = env[envelope_field::loop_start_point];
    // The last point has no successor to interpolate towards, so its level is held and the
    // position stays put.
    if (point == env[envelope_field::last_point]) {
        ch.volume = static_cast<uint8_t>((level(point) * ch.volume) >> 6);
        return;
    }
    const int32_t segment = length(point);
    // From level 64 to 32 over 8 ticks, tick 2 gives 64 - 8 = 56; a volume of 128 then becomes 56
    // x 128 / 64 = 112.
    const int32_t e = envelope_level(level(point), level(point + 1), ch.envelope_tick, segment);
    ch.volume = static_cast<uint8_t>(asr(e * ch.volume, 6));
    // While the key is on, the envelope waits exactly on the sustain point; key-off lets the tick
    // count run on from there.
    if (ch.envelope_tick == 0 && ch.key_on && point == env[envelope_field::sustain_point]) return;
    ++ch.envelope_tick;
    // A segment of length 0 also ends here after one tick, so it cannot stall the envelope.
    if (ch.envelope_tick >= segment) {
        ch.envelope_tick = 0;
        ++ch.envelope_point;
    }
}

// Takes one packed entry into the cell.
const uint8_t* read_entry(PlayerState& p, const uint8_t* cursor) {
    // The fields come in a fixed order, note with instrument, volume, effect with parameter, and
    // absent ones take no bytes: flag 0xA3 is channel 3 with five bytes in all. Absent fields keep
    // what the cell held, so the caller clears it first.
    const uint8_t flag = *cursor++;
    if (flag & entry_note) {
        p.cell.note = *cursor++;
        p.cell.instrument = *cursor++;
    }
    if (flag & entry_volume) p.cell.volume = *cursor++;
    if (flag & entry_effect) {
        p.cell.effect = *cursor++;
        p.cell.parameter = *cursor++;
    }
    return cursor;
}

// Moves to the order in next_order, or to the restart position when that lies outside the song:
// with a song length of 10, order 10 restarts. Setting next_order back to -1 marks that no jump is
// pending.
void switch_pattern(PlayerState& p) {
    const uint32_t song_length = header_u32(p, module_field::song_length);
    p.order_position = static_cast<uint32_t>(p.next_order) < song_length && p.next_order >= 0
                           ? static_cast<uint32_t>(p.next_order)
                           : header_u32(p, module_field::restart_position);
    p.row = 0;
    p.next_order = -1;
    const uint8_t pattern = p.header[module_field::order_list + (p.order_position & 0xFF)];
    const uint8_t* record = p.pattern_address[pattern];
    p.pattern_rows = load_u32(record);
    // The rows start after the 32-bit row count.
    p.pattern_cursor = record + 4;
}

} // namespace

int32_t envelope_level(int32_t from, int32_t to, int32_t tick, int32_t length) {
    if (length == 0) return from;
    // The product in 64 bits: a segment may run 65535 ticks and a stored level has 16 bits,
    // so the difference times the tick may pass 32 bits (the checker's levels, 0 to 64, stay
    // far below). The quotient is the one of 32 bits wherever that did not overflow: both
    // truncate toward zero.
    return from + static_cast<int32_t>(static_cast<int64_t>(to - from) * tick / length);
}

// Both limits come from the module header. As pitch runs opposite to tone, pitch_min bounds the
// highest tone.
int32_t clamp_pitch(const PlayerState& p, int32_t pitch) {
    const int32_t low = header_i32(p, module_field::pitch_min);
    const int32_t high = header_i32(p, module_field::pitch_max);
    if (pitch <= low) return low;
    if (pitch >= high) return high;
    return pitch;
}

// Each semitone up lowers the pitch by 256. With offset 0, note 1 gives 12288, note 49 gives 0 and
// note 96 gives -12032. The sum is formed unsigned and then cut to a signed 16-bit value.
int32_t note_pitch(uint8_t note, int16_t pitch_offset) {
    const uint32_t raw =
        12288u - ((note - 1u) * 256u + static_cast<uint32_t>(static_cast<int32_t>(pitch_offset)));
    return static_cast<int16_t>(static_cast<uint16_t>(raw));
}

uint16_t pitch_to_frequency(int32_t pitch, uint32_t active_voices) {
    // Moves the signed pitch to 0 to 65535, so that its four nibbles can serve as table indices.
    // Pitch 0 becomes 0x8000: entry 8 of the first table, 6848, times 1.0 three times.
    const uint32_t i = static_cast<uint32_t>(wrap_add(pitch, 32768)) & 0xFFFF;
    uint64_t v = factor_16_semitones[i >> 12];
    v = static_cast<uint32_t>((v * factor_semitone[(i >> 8) & 15]) >> 15);
    v = static_cast<uint32_t>((v * factor_16th[(i >> 4) & 15]) >> 15);
    v = static_cast<uint32_t>((v * factor_256th[i & 15]) >> 15);
    // The card's output rate falls as more voices are active, so the frequency value grows with
    // their number. For pitch 0 and 14 voices: 6848 x 14 / 494 = 194. The lowest bit is then
    // cleared.
    const uint32_t f = static_cast<uint32_t>(v * active_voices) / 494u;
    return static_cast<uint16_t>(f & ~1u);
}

// Acts on the cell that player_tick has just read. It must run before the volume byte and the
// effect, whose volume and pan override the sample's defaults set here.
void trigger_note(Show& s, ChannelState& ch) {
    PlayerState& p = s.music->player;
    Cell& cell = p.cell;
    // A portamento note keeps the playing sample, so the start of a new one below is skipped.
    // Volume bytes from 0xF0 up count as portamento too.
    p.porta_note = cell.effect == effect_tone_portamento ||
                   cell.effect == effect_portamento_volume_slide || cell.volume >= 0xF0;
    p.key_off = false;
    if ((cell.effect == effect_key_off && cell.parameter == 0) || cell.note == note_key_off) {
        p.key_off = true;
        ch.key_on = false;
        if (cell.note == note_key_off) cell.note = 0;
    }
    const bool has_instrument = cell_has_instrument(p);
    // The number is remembered, so a later note without an instrument plays with this one.
    if (has_instrument) ch.instrument_number = cell.instrument;
    if (ch.instrument_number == 0) return;

    if (cell.note != 0) {
        if (has_instrument) ch.key_on = true;
        if (cell.effect == effect_note_delay && cell.parameter != 0) return;
        if (!p.porta_note) {
            ch.retrigger = true;
            const uint8_t* ins = instrument_record(p, ch.instrument_number);
            const uint32_t sample = ins[instrument_field::note_sample + cell.note - 1];
            // The map entry for the note may name a sample the instrument lacks; the channel then
            // keeps its sample and pitch.
            if (sample >= load_u32(ins + instrument_field::sample_count)) return;
            const uint8_t* header = ins + instrument_field::sample_headers +
                                    sample * instrument_field::sample_header_bytes;
            ch.active = true;
            ch.addresses_changed = true;
            ch.voice_start = load_u24(header + sample_field::sample_start);
            ch.voice_loop_start = load_u24(header + sample_field::sample_loop_start);
            ch.voice_end = load_u24(header + sample_field::sample_end);
            ch.voice_mode = header[sample_field::voice_mode];
            if (has_instrument) {
                ch.instrument = ins;
                ch.sample_volume = header[sample_field::default_volume];
                ch.sample_pan = header[sample_field::default_pan];
            }
            ch.base_pitch = ch.pitch =
                note_pitch(cell.note, load_i16(header + sample_field::pitch_offset));
            // Anything but -1 asks update_voices to restart the voice at that distance from the
            // sample's start. Effect 9 counts in units of 256: parameter 0x10 starts at 4096, and
            // parameter 0 reuses the last one.
            ch.start_offset = 0;
            if (cell.effect == effect_sample_offset) {
                if (cell.parameter != 0) ch.sample_offset_memory = cell.parameter;
                ch.start_offset = ch.sample_offset_memory * 256;
            }
            ch.arpeggio_index = 0;
        }
    }
    // Naming an instrument restarts volume, fade and envelope even without a note, provided the
    // key is on.
    if (ch.key_on && has_instrument) {
        ch.base_volume = ch.volume = ch.sample_volume;
        if (!(header_u8(p, module_field::module_flags) & module_flag_keep_channel_pan))
            ch.base_pan = ch.pan = ch.sample_pan;
        ch.fade_level = 32768;
        ch.envelope_point = 0;
        ch.envelope_tick = 0;
    }
    // An envelope whose last point is 0 has no release to play, so key-off silences the channel at
    // once.
    if (p.key_off && !has_instrument && ch.instrument != nullptr &&
        ch.instrument[instrument_field::volume_envelope + envelope_field::last_point] == 0)
        ch.fade_level = 0;
}

void player_tick(Show& s) {
    MusicState& m = *s.music;
    PlayerState& p = m.player;
    const uint32_t channels = std::min<uint32_t>(channel_count(p), max_channels);

    p.new_row = false;
    m.event_read = {};
    for (uint32_t c = 0; c < channels; ++c) {
        ChannelState& ch = m.channels[c];
        // Arpeggio and envelope change only the current values; reloading them from the base keeps
        // one tick's changes out of the next.
        ch.volume = ch.base_volume;
        ch.pan = ch.base_pan;
        ch.pitch = ch.base_pitch;
    }

    // music_start sets tick_in_row to speed - 1, so the very first tick already reads a row.
    if (++p.tick_in_row == p.speed) {
        p.tick_in_row = 0;
        p.new_row = true;
        ++p.row;
        // A pending order takes effect at the next row; without one, the pattern's end moves on to
        // the following order.
        if (p.next_order != -1 || p.row >= p.pattern_rows) {
            if (p.next_order == -1) p.next_order = static_cast<int32_t>(p.order_position + 1);
            switch_pattern(p);
        }
        for (uint32_t c = 0; c < channels; ++c) {
            ChannelState& ch = m.channels[c];
            p.cell = Cell{};
            ch.effect = no_effect;
            const uint8_t flag = *p.pattern_cursor;
            // Entries must be in ascending channel order, as each channel looks once at the
            // cursor. An entry for a later channel stays there until the loop reaches it, and the
            // closing zero is left for the step after the loop.
            if (flag == 0 || (flag & entry_channel_mask) != c) continue;
            p.pattern_cursor = read_entry(p, p.pattern_cursor);
            m.event_read[c] = true;
            m.cell_read[c] = p.cell;
            trigger_note(s, ch);
            run_volume_byte(ch, p.cell.volume);
            if (p.cell.effect < effect_count) {
                ch.effect = p.cell.effect;
                run_effect_row(ch, p.cell.effect, p.cell.parameter);
            }
        }
        ++p.pattern_cursor; // the row's closing zero
    }

    for (uint32_t c = 0; c < channels; ++c) {
        ChannelState& ch = m.channels[c];
        // Effects come first, since the envelope step replaces ch.volume with its scaled value.
        if (ch.effect != no_effect) run_effect_tick(p, ch);
        if (ch.instrument != nullptr) run_volume_envelope(p, ch);
        // A trusted module keeps volumes at 64 and below; the index stays inside the table
        // even if one does not.
        ch.card_volume = m.volume_table[std::min<uint32_t>(2u * ch.volume, 256u)];
        // The card has 16 pan positions: pan 128 becomes 8.
        ch.card_pan = static_cast<uint8_t>(ch.pan >> 4);
        ch.frequency_control = pitch_to_frequency(ch.pitch, p.active_voices);
    }
}

} // namespace retrace
