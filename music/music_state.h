// The player's state: PlayerState (song position, the cell being read, the loader's copy of
// the module header, the card and timer fields) and the 32 ChannelState records, all kept in
// the 266240-byte music work area that music_setup takes from the host. MusicState is
// placement-constructed at the start of that area; the program's writable copy of the module
// follows it there.
#pragma once

#include <array>
#include <cstdint>

#include "music/music.h"
#include "runner/host.h"

namespace retrace {

inline constexpr uint32_t music_work_area_bytes = 266240;
inline constexpr int max_channels = 32;
inline constexpr uint32_t module_header_bytes = 1872;

// Byte offsets of the module header's fields.
namespace module_field {
inline constexpr uint32_t song_length = 4;
inline constexpr uint32_t restart_position = 8;
inline constexpr uint32_t channel_count = 12;
inline constexpr uint32_t pattern_count = 16;
inline constexpr uint32_t instrument_count = 20;
inline constexpr uint32_t initial_speed = 24;
inline constexpr uint32_t initial_tempo = 25;
inline constexpr uint32_t module_flags = 26;
inline constexpr uint32_t sample_data_offset = 28;
inline constexpr uint32_t sample_bytes_8 = 32;
inline constexpr uint32_t sample_words_16 = 36;
inline constexpr uint32_t pitch_min = 40;
inline constexpr uint32_t pitch_max = 44;
inline constexpr uint32_t channel_pan = 48;
inline constexpr uint32_t order_list = 80;
inline constexpr uint32_t instrument_offsets = 336;
inline constexpr uint32_t pattern_offsets = 848;
} // namespace module_field

inline constexpr uint8_t module_flag_keep_channel_pan = 0x02;
inline constexpr uint8_t module_flag_delta_coded = 0x04;

// Byte offsets within an InstrumentRecord and its SampleHeaders.
namespace instrument_field {
inline constexpr uint32_t sample_count = 0;
inline constexpr uint32_t note_sample = 4;
inline constexpr uint32_t fadeout = 100;
inline constexpr uint32_t volume_envelope = 106;
inline constexpr uint32_t sample_headers = 256;
inline constexpr uint32_t sample_header_bytes = 16;
} // namespace instrument_field

namespace envelope_field {
inline constexpr uint32_t last_point = 0;
inline constexpr uint32_t sustain_point = 1;
inline constexpr uint32_t loop_start_point = 2;
inline constexpr uint32_t loop_end_point = 3;
inline constexpr uint32_t points = 4; // 16-bit length, 16-bit level each
} // namespace envelope_field

namespace sample_field {
inline constexpr uint32_t sample_start = 0;
inline constexpr uint32_t sample_loop_start = 3;
inline constexpr uint32_t sample_end = 6;
inline constexpr uint32_t voice_mode = 9;
inline constexpr uint32_t default_volume = 10;
inline constexpr uint32_t default_pan = 11;
inline constexpr uint32_t pitch_offset = 12;
} // namespace sample_field

// The entry of the pattern being processed.
struct Cell {
    uint8_t note = 0;
    uint8_t instrument = 0;
    uint8_t volume = 0; // volume byte: command in the high nibble
    uint8_t effect = 0;
    uint8_t parameter = 0;
};

inline constexpr uint8_t no_effect = 255;

struct ChannelState {
    bool active = false;
    uint32_t voice_start = 0;
    uint32_t voice_loop_start = 0;
    uint32_t voice_end = 0;
    uint8_t voice_mode = 0;
    bool retrigger = false;
    bool addresses_changed = false;
    int32_t start_offset = 0; // -1: no restart
    uint16_t frequency_control = 0;
    uint16_t card_volume = 0;
    uint8_t card_pan = 0;
    uint8_t base_volume = 0;
    uint8_t volume = 0;
    uint8_t base_pan = 0;
    uint8_t pan = 0;
    int32_t base_pitch = 0; // 1/256 semitone, larger is lower
    int32_t pitch = 0;
    uint8_t instrument_number = 0;
    const uint8_t* instrument = nullptr; // InstrumentRecord
    uint8_t sample_volume = 0;
    uint8_t sample_pan = 0;
    bool key_on = false;
    uint16_t fade_level = 0; // 32768 = full
    uint32_t envelope_point = 0;
    uint16_t envelope_tick = 0;
    uint8_t effect = 0;
    uint32_t slide_up_step = 0;
    uint32_t slide_down_step = 0;
    std::array<uint8_t, 3> arpeggio_offsets{};
    uint8_t arpeggio_index = 0;
    uint8_t sample_offset_memory = 0;
};

struct PlayerState {
    uint8_t master_volume = 0;
    uint8_t global_volume = 0;
    uint8_t speed = 0;
    uint8_t tick_in_row = 0;
    bool new_row = false;
    uint32_t row = 0;
    const uint8_t* pattern_cursor = nullptr;
    uint32_t pattern_rows = 0;
    uint32_t order_position = 0;
    int32_t next_order = 0;
    Cell cell;
    bool porta_note = false;
    bool key_off = false;
    // The loader's copy of the module header. Its offset tables are kept resolved beside it,
    // as addresses, since an address does not fit the stored 32-bit field.
    std::array<uint8_t, module_header_bytes> header{};
    std::array<const uint8_t*, 128> instrument_address{}; // instruments 1 to 128
    std::array<const uint8_t*, 256> pattern_address{};

    // Voice driver.
    uint16_t card_port = 0;
    uint32_t active_voices = 0;

    // Timer interrupt.
    uint32_t max_timer_interval = 0;
    uint32_t tick_period = 0;
    uint32_t timer_interval = 0;
    uint32_t timer_remaining = 0;
    uint32_t clock_base = 0;
    uint32_t bios_accumulator = 0;
    bool player_busy = false;
    InterruptVector previous_timer_handler{};
};

struct MusicState {
    PlayerState player;
    std::array<ChannelState, max_channels> channels{};
    std::array<uint16_t, 257> volume_table{};
    std::array<uint8_t, 1024> interrupt_stack{}; // the interrupt's own stack on a real PC

    // The program's writable copy of the module (load_module decodes its samples in place).
    uint8_t* module = nullptr;
    uint32_t module_bytes = 0;

    // Observation (music trace); the player never reads these.
    uint64_t tick_number = 0;                    // player ticks run since music_start
    std::array<bool, max_channels> event_read{}; // an entry was read for the channel this tick
    std::array<Cell, max_channels> cell_read{};  // and this was it
};

// Header fields of the loader's copy.
inline uint32_t header_u32(const PlayerState& p, uint32_t offset) {
    const uint8_t* b = p.header.data() + offset;
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline uint8_t header_u8(const PlayerState& p, uint32_t offset) {
    return p.header[offset];
}
inline int32_t header_i32(const PlayerState& p, uint32_t offset) {
    return static_cast<int32_t>(header_u32(p, offset));
}

} // namespace retrace
