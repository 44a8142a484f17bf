// The module loader: checks the signature, keeps a resolved copy of the header in the player
// state, undoes the delta coding of the sample block in place (once: the flag is cleared in
// the module), uploads the block to card address 0 and builds the volume table.
#include <cstring>

#include "music/player.h"
#include "runner/bytes.h"

namespace retrace {

void build_volume_table(std::array<uint16_t, 257>& table) {
    table[0] = 0;
    for (uint32_t i = 1; i < 256; ++i) {
        uint32_t k = 0;
        while ((i >> (k + 1)) != 0) ++k;
        table[i] = static_cast<uint16_t>((k + 7) * 4096 + (i - (1u << k)) * (1u << (12 - k)));
    }
    table[256] = 0xEFFF;
}

int load_module(Show& s, uint8_t* module, uint16_t card_port, uint32_t max_timer_interval) {
    MusicState& m = *s.music;
    m.player = PlayerState{};
    m.channels = {};
    m.player.max_timer_interval = max_timer_interval;
    m.player.global_volume = 64;
    m.player.card_port = card_port;

    if (std::memcmp(module, "MXM\0", 4) != 0) return 0;

    PlayerState& p = m.player;
    std::memcpy(p.header.data(), module, module_header_bytes);
    for (uint32_t i = 0; i < 128; ++i)
        p.instrument_address[i] =
            module + load_u32(module + module_field::instrument_offsets + 4 * i);
    for (uint32_t i = 0; i < 256; ++i)
        p.pattern_address[i] = module + load_u32(module + module_field::pattern_offsets + 4 * i);

    uint8_t* block = module + load_u32(module + module_field::sample_data_offset);
    const uint32_t bytes_8 = load_u32(module + module_field::sample_bytes_8);
    const uint32_t words_16 = load_u32(module + module_field::sample_words_16);
    if (module[module_field::module_flags] & module_flag_delta_coded) {
        module[module_field::module_flags] &= static_cast<uint8_t>(~module_flag_delta_coded);
        host_charge(s.host, WorkKind::table_entry, bytes_8 + words_16);
        uint8_t sum8 = 0;
        for (uint32_t i = 0; i < bytes_8; ++i) {
            sum8 = static_cast<uint8_t>(sum8 + block[i]);
            block[i] = sum8;
        }
        uint16_t sum16 = 0;
        uint8_t* words = block + bytes_8;
        for (uint32_t i = 0; i < words_16; ++i) {
            sum16 = static_cast<uint16_t>(sum16 + load_u16(words + 2 * i));
            store_u16(words + 2 * i, sum16);
        }
    }
    upload_samples(s, block, bytes_8 + 2 * words_16);
    build_volume_table(m.volume_table);
    return 1;
}

} // namespace retrace
