/*
 * Checks the volume table and what load_module and upload_samples do to the module, the player
 * state and the card's memory. MusicFixture has already loaded its module once when a test begins,
 * so tests that call load_module again change the module bytes in between. The block that goes to
 * the card is the one in the module, decoded in place when its flag asks for it, which is why both
 * copies are compared.
 */
#include <gtest/gtest.h>

#include "music_fixture.h"
#include "runner/bytes.h"

namespace retrace::testing {
namespace {

TEST(VolumeTable, EntriesAndDoubling) {
    std::array<uint16_t, 257> table{};
    build_volume_table(table);
    const std::pair<int, uint16_t> cases[] = {{0, 0},        {1, 0x7000},  {2, 0x8000},
                                              {3, 0x8800},   {64, 0xD000}, {128, 0xE000},
                                              {255, 0xEFE0}, {256, 0xEFFF}};
    for (auto [index, value] : cases) EXPECT_EQ(table[index], value) << "index " << index;
    // Each doubling adds 0x1000, so 64 at 0xD000 leads to 128 at 0xE000. The loop stops at 127
    // because entry 256 breaks the rule: it is 0xEFFF, not 0xF000.
    for (int i = 1; i <= 127; ++i) EXPECT_EQ(table[2 * i], table[i] + 0x1000) << "doubling " << i;
}

// A module with one 8-bit and one 16-bit sample whose stored bytes the test chooses.
Song stored_samples_song(std::vector<int16_t> bytes_8, std::vector<int16_t> words_16,
                         uint8_t flags) {
    // The 8-bit sample comes first in the block, so with 16 bytes in it the words begin at byte
    // 16.
    SongInstrument ins;
    SongSample a;
    a.data = std::move(bytes_8);
    SongSample b;
    b.data = std::move(words_16);
    b.sixteen_bit = true;
    ins.samples = {a, b};
    Song song = one_pattern_song({ins});
    song.module_flags = flags;
    return song;
}

TEST(LoadModule, DeltaRunsStartFromZeroAndDecodeOnce) {
    // Written as stored (flag clear), then marked delta-coded, so the bytes are the stored ones.
    MusicFixture f(stored_samples_song({0, 0, 0, -1, -2, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25},
                                       {-758, 10, 0, 0, 0, 0, 0, 0}, 0x01),
                   0x240);
    // Sets the delta flag on bytes that were stored without coding.
    f.module[26] |= 0x04;
    ASSERT_EQ(load_module(f.s(), f.module.data(), 0x240, 65536), 1);
    EXPECT_EQ(f.module[26] & 0x04, 0) << "the module is marked decoded";
    EXPECT_NE(f.p().header[26] & 0x04, 0) << "the header copy was taken before";
    const uint8_t* block = f.module.data() + load_u32(f.module.data() + 28);
    // Running sums modulo 256: 0, 0, 0, then -1 gives 255, -2 gives 253, and 5 wraps round to 2.
    const uint8_t expected_8[] = {0, 0, 0, 255, 253, 2, 9, 18};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], expected_8[i]) << "byte " << i;
    EXPECT_EQ(load_i16(block + 16), -758) << "the word run restarts from 0";
    EXPECT_EQ(load_i16(block + 18), -748);
    // The card got the decoded block at address 0.
    EXPECT_EQ(f.machine().gf1.memory[4], 253);
    EXPECT_EQ(f.machine().gf1.memory[18], 0x14); // low byte of -748 = 0xFD14

    // A second load finds the flag clear and uploads what is there.
    ASSERT_EQ(load_module(f.s(), f.module.data(), 0x240, 65536), 1);
    // Decoding a second time would sum the decoded bytes, and 255 + 253 would leave 252 here.
    EXPECT_EQ(block[4], 253);
    EXPECT_EQ(load_i16(block + 18), -748);
}

TEST(LoadModule, PlainSamplesUploadAsStored) {
    MusicFixture f(stored_samples_song({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, {}, 0x01));
    ASSERT_EQ(f.loaded, 1);
    // Taken as deltas, the same bytes would have become 3, 6, 9 and so on.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(f.machine().gf1.memory[i], 3);
}

TEST(LoadModule, BadSignatureLeavesModuleAndResetsPlayer) {
    MusicFixture f(one_pattern_song({looped_instrument()}));
    f.module[2] = 'X';
    const std::vector<uint8_t> before = f.module;
    // A value the reset must clear. The port and the interval passed below are checked as well,
    // since a refused load still stores them.
    f.p().row = 17;
    EXPECT_EQ(load_module(f.s(), f.module.data(), 0x250, 1234), 0);
    EXPECT_EQ(f.module, before);
    EXPECT_EQ(f.p().row, 0u);
    EXPECT_EQ(f.p().global_volume, 64);
    EXPECT_EQ(f.p().card_port, 0x250);
    EXPECT_EQ(f.p().max_timer_interval, 1234u);
}

TEST(LoadModule, OffsetsResolveToAddressesZeroEntriesToTheModule) {
    MusicFixture f(one_pattern_song({looped_instrument(), looped_instrument()}));
    ASSERT_EQ(f.loaded, 1);
    const uint8_t* base = f.module.data();
    // The pattern table at 848 has 256 entries of 4 bytes, so the first instrument follows at 848
    // + 1024 = 1872. An instrument with one sample takes 256 + 16 = 272 bytes.
    EXPECT_EQ(f.p().instrument_address[0], base + 1872);
    EXPECT_EQ(f.p().instrument_address[1], base + 1872 + 272);
    // An unused entry holds offset 0 and so becomes the module's own address, not null.
    EXPECT_EQ(f.p().instrument_address[2], base);
    EXPECT_EQ(f.p().pattern_address[0], base + 1872 + 2 * 272);
    EXPECT_EQ(f.p().pattern_address[1], base);
}

TEST(UploadSamples, WholeBlocksOnly) {
    // 18960 is exactly 1185 blocks of 16; 18970 leaves 10 bytes over, which are not sent.
    for (uint32_t length : {18960u, 18970u}) {
        MusicFixture f(one_pattern_song({looped_instrument()}));
        // Clears what the fixture's own load put there, so that only this upload is counted.
        f.machine().gf1.memory.assign(pc::gf1_memory_bytes, 0);
        std::vector<uint8_t> block(length, 0xAB);
        upload_samples(f.s(), block.data(), length);
        const auto& memory = f.machine().gf1.memory;
        const auto written = static_cast<uint32_t>(std::count(memory.begin(), memory.end(), 0xAB));
        EXPECT_EQ(written, 1185u * 16) << "length " << length;
    }
}

} // namespace
} // namespace retrace::testing
