/*
 * Builds a small valid module in memory, damages one field of its bytes at a time, and checks that
 * check_module answers with a one-line refusal naming that field. An empty answer means the module
 * passes. check_song supplies the song, write_mxm turns it into bytes, and Layout finds and
 * patches fields in them. Further tests cut the file at each shorter length, keep oddities that
 * must still pass, and check the separate warning about samples that end in bytes the upload
 * leaves out. The expected texts hold numbers that follow from the song's exact sizes, so a change
 * to check_song means working them out again.
 */
#include <gtest/gtest.h>

#include <functional>

#include "embedded/soundtrack_mxm.h"
#include "module_tools/module_check.h"
#include "module_tools/xm_convert.h"
#include "music_fixture.h"
#include "runner/bytes.h"

namespace retrace::testing {
namespace {

// Two instruments (an 8-bit one-shot, a looped 16-bit sample), two patterns, three orders.
Song check_song() {
    SongInstrument one;
    SongSample a;
    // Values run from -60 to 57, so they fit in 8 bits. The 40 samples take bytes 0 to 39 of the
    // sample block.
    for (int i = 0; i < 40; ++i) a.data.push_back(static_cast<int16_t>(i * 3 - 60));
    one.samples = {a};
    // Three points make last_point 2, the number the envelope refusals below quote.
    one.volume_envelope.points = {{4, 64}, {8, 32}, {0, 0}};
    one.volume_envelope.sustain_point = 1;
    SongInstrument two;
    SongSample b;
    // Values from -12000 to 11000 need 16 bits. The 24 samples take 48 bytes after the first 40,
    // which gives the 88-byte (0x58) sample block named in the expected messages.
    for (int i = 0; i < 24; ++i) b.data.push_back(static_cast<int16_t>(i * 1000 - 12000));
    b.sixteen_bit = true;
    b.loop = LoopMode::forward;
    // The loop ends at 8 + 16 = 24, exactly the end of the data, so its end address is one past
    // the last sample.
    b.loop_start = 8;
    b.loop_length = 16;
    two.samples = {b};
    Song song = one_pattern_song({one, two}, 2, 4);
    song.patterns[0].cells[0][0] = {49, 1, 0x30, 0, 0};
    song.patterns[0].cells[1][1] = {61, 2, 0, 1, 4};
    // Pattern 1 has two rows, so row 2 is the first one a too large row_count reaches. Note 97 is
    // the highest the checker lets through; 98 is refused below.
    song.add_pattern(2).cells[1][1] = {97, 0, 0, 0, 0};
    song.orders = {0, 1, 0};
    return song;
}

// A module's bytes with accessors for its fields by file offset. Instruments count from 1 and
// patterns from 0. The instrument table at 336 has room for 128 four-byte offsets, which ends at
// 848, where the pattern table starts. Offsets are read from the tables at each call, so a patched
// table entry also moves what these methods return.
struct Layout {
    std::vector<uint8_t> m;
    uint32_t u32(uint32_t at) const { return load_u32(m.data() + at); }
    void set32(uint32_t at, uint32_t v) { store_u32(m.data() + at, v); }
    uint32_t instrument(int i) const { return u32(336 + 4 * (i - 1)); }
    // The header of the instrument's first sample. Its start, loop start and end are 24-bit values
    // at 0, 3 and 6, followed by voice_mode at 9 and default_volume at 10.
    uint32_t sample_header(int i) const { return instrument(i) + 256; }
    uint32_t pattern(int p) const { return u32(848 + 4 * p); }
    // Writes three bytes, low byte first. A 32-bit store would also overwrite the first byte of
    // the field packed behind it, such as voice_mode after the sample's end.
    void set24(uint32_t at, uint32_t v) {
        for (int i = 0; i < 3; ++i) m[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

TEST(ModuleCheck, PassesTheEmbeddedAndConvertedModules) {
    EXPECT_EQ(check_module({soundtrack_mxm, soundtrack_mxm_size}), "");
    EXPECT_EQ(check_module(write_mxm(check_song())), "");
    // What the converter makes of an XM is checked like any other file.
    EXPECT_EQ(check_module(convert_xm(write_xm(check_song())).module), "");
}

TEST(ModuleCheck, RefusesEachBadFieldNamingIt) {
    const struct Case {
        const char* expected;
        std::function<void(Layout&)> change;
    } cases[] = {
        {"signature", [](Layout& l) { l.m[3] = 'X'; }},
        {"song_length 0 is not 1 to 256", [](Layout& l) { l.set32(4, 0); }},
        {"song_length 257", [](Layout& l) { l.set32(4, 257); }},
        {"restart_position 3 is not below song_length 3", [](Layout& l) { l.set32(8, 3); }},
        {"channel_count 0", [](Layout& l) { l.set32(12, 0); }},
        {"channel_count 33", [](Layout& l) { l.set32(12, 33); }},
        {"instrument_count 129", [](Layout& l) { l.set32(20, 129); }},
        {"order 1: pattern 1 is not below pattern_count 1", [](Layout& l) { l.set32(16, 1); }},
        {"pitch_min 100 is above pitch_max 99",
         [](Layout& l) {
             // The minimum is put just one above the maximum, the smallest step out of order.
             l.set32(40, 100);
             l.set32(44, 99);
         }},
        {"sample_data_offset",
         [](Layout& l) { l.set32(28, static_cast<uint32_t>(l.m.size()) + 1); }},
        {"sample_data_offset 12", [](Layout& l) { l.set32(28, 12); }},
        {"runs past the end", [](Layout& l) { l.set32(32, l.u32(32) + 1); }},
        {"sample block of 1048580 bytes does not fit",
         [](Layout& l) {
             // The count at 36 is in units of two bytes: 2 x 524290 = 1048580, four bytes over 1
             // MiB. The file is grown to match, so that the size of the block is refused and not
             // its running past the end of the file.
             l.set32(32, 0);
             l.set32(36, 524290);
             l.m.resize(l.u32(28) + 1048580);
         }},
        {"instrument 1: offset 0", [](Layout& l) { l.set32(336, 0); }},
        {"instrument 2: sample_count 4294967295",
         [](Layout& l) { l.set32(l.instrument(2), 0xFFFFFFFF); }},
        {"instrument 1 volume envelope: last_point 12",
         [](Layout& l) { l.m[l.instrument(1) + 106] = 12; }},
        {"sustain_point 3 is past last_point 2", [](Layout& l) { l.m[l.instrument(1) + 107] = 3; }},
        {"loop_end_point 5 is past last_point 2",
         [](Layout& l) { l.m[l.instrument(1) + 109] = 5; }},
        {"loop_start_point 2 is past loop_end_point 1",
         [](Layout& l) {
             // Both loop points stay within last_point 2, so only their order is wrong.
             l.m[l.instrument(1) + 108] = 2;
             l.m[l.instrument(1) + 109] = 1;
         }},
        {"instrument 2 panning envelope: last_point 200",
         [](Layout& l) { l.m[l.instrument(2) + 158] = 200; }},
        {"instrument 1 volume envelope: point 1 level 65 is more than 64",
         [](Layout& l) { l.m[l.instrument(1) + 110 + 4 + 2] = 65; }},
        {"instrument 1 volume envelope: point 2 level 65535 is more than 64",
         [](Layout& l) {
             // Levels 0 to 65535 over the longest segment: the module that overflowed the step.
             l.set32(l.instrument(1) + 110 + 4, 0xFFFF);
             // The level is the upper half of a point's four bytes. Point 1 keeps level 0, which
             // is allowed, so the refusal must name point 2.
             l.set32(l.instrument(1) + 110 + 8, 0xFFFF0000);
         }},
        {"instrument 2 panning envelope: point 0 level 288 is more than 64",
         [](Layout& l) { l.m[l.instrument(2) + 158 + 4 + 3] = 1; }},
        {"instrument 1 sample 0: voice_mode 0x20",
         [](Layout& l) { l.m[l.sample_header(1) + 9] = 0x20; }},
        {"default_volume 65", [](Layout& l) { l.m[l.sample_header(1) + 10] = 65; }},
        {"sample_end 0x100000 is not a card address",
         [](Layout& l) { l.set24(l.sample_header(1) + 6, 0x100000); }},
        {"sample_end 0x58 is past the sample block of 88 bytes",
         [](Layout& l) { l.set24(l.sample_header(1) + 6, l.u32(32) + 2 * l.u32(36)); }},
        {"sample_start 0x1E is past sample_end 0x1D",
         [](Layout& l) {
             // Both addresses lie inside the 88-byte block, which leaves their order as the only
             // fault.
             l.set24(l.sample_header(1), 30);
             l.set24(l.sample_header(1) + 6, 29);
         }},
        {"are not in one bank",
         [](Layout& l) { l.set24(l.sample_header(2) + 6, l.m[l.sample_header(2) + 6] | 0x40000); }},
        {"instrument 2 sample 0: sample_loop_start",
         [](Layout& l) {
             // One below the sample's own start, the nearest loop start that lies outside it.
             l.set24(l.sample_header(2) + 3, load_u24(l.m.data() + l.sample_header(2)) - 1);
         }},
        {"order 0: pattern 0: offset 0", [](Layout& l) { l.set32(848, 0); }},
        {"pattern 0: row_count 0", [](Layout& l) { l.set32(l.pattern(0), 0); }},
        {"order 1: pattern 1 row 2: ", [](Layout& l) { l.set32(l.pattern(1), 70000); }},
        {"pattern 0 row 0: channel 2 is not below channel_count 2",
         [](Layout& l) { l.m[l.pattern(0) + 4] = 0x22; }},
        {"pattern 0 row 1: channel 0 follows channel 1",
         [](Layout& l) {
             // Row 1 holds one entry for channel 1 (note, instrument, effect); a second entry
             // for channel 0 is written over its closing zero and the next (empty) row.
             const uint32_t row1 = l.pattern(0) + 4 + 5;
             // Row 0 takes five bytes after the four of row_count: the entry byte, note,
             // instrument, volume and closing zero. Row 1's entry takes another five, so its
             // closing zero is at row1 + 5.
             l.m[row1 + 5] = 0x00 | 0x40;
             l.m[row1 + 6] = 0x10;
         }},
        {"pattern 0 row 0 channel 0: note 98 is more than 97",
         [](Layout& l) { l.m[l.pattern(0) + 5] = 98; }},
        {"pattern 1 at offset",
         [](Layout& l) {
             // The sample block is made to start at pattern 1, which the loader would rewrite.
             const uint32_t end = static_cast<uint32_t>(l.m.size());
             // The block's two lengths are set to add up to exactly the rest of the file, so the
             // overlap with the pattern is what gets refused and not a block past the end.
             l.set32(28, l.pattern(1));
             l.set32(32, end - l.pattern(1));
             l.set32(36, 0);
         }},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh module, so changes do not add up from one case to the
        // next.
        Layout l{write_mxm(check_song())};
        c.change(l);
        const std::string message = check_module(l.m);
        EXPECT_NE(message.find(c.expected), std::string::npos)
            << "expected \"" << c.expected << "\", got \"" << message << "\"";
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(ModuleCheck, RefusesEveryCutOfTheFile) {
    const std::vector<uint8_t> m = write_mxm(check_song());
    // Stops one byte short of the full size, since the whole file would pass.
    for (size_t n = 0; n < m.size(); ++n)
        EXPECT_NE(check_module({m.data(), n}), "") << "cut at " << n << " of " << m.size();
}

// Cells the player ignores by design are not refused: an instrument above instrument_count,
// an effect above the numbered ones, a channel entry without data, a one-point envelope, and
// levels in envelope points past the last one.
TEST(ModuleCheck, LeavesWhatThePlayerIgnores) {
    Song song = check_song();
    // Instrument 9 is above the song's two, and effect 60 is above the numbered ones.
    song.patterns[0].cells[2][0] = {50, 9, 0, 60, 1};
    song.patterns[0].cells[3][1] = {0, 0, 0xE5, 0, 0};
    Layout l{write_mxm(song)};
    // A last_point of 0 leaves instrument 2 a volume envelope of one point.
    l.m[l.instrument(2) + 106] = 0;
    l.set32(l.instrument(1) + 110 + 4 * 3, 0xFFFF0000); // point 3; last_point is 2
    EXPECT_EQ(check_module(l.m), "");
    l.m[l.instrument(1) + 110 + 2] = 64;
    EXPECT_EQ(check_module(l.m), "") << "64 is the highest level";
}

// The upload sends whole 16-byte blocks: a sample that ends in the rest of the sample block
// passes with a warning naming the first such sample. Each case is a song of one-shot 8-bit
// samples of the lengths given (laid out in order), and optionally bytes added after them.
TEST(ModuleCheck, WarnsOfSamplesEndingInTheUnsentTail) {
    // The sent part is the block size rounded down to 16. With lengths 30, 6 and 4 the block is 40
    // bytes and 32 are sent; the samples end at bytes 29, 35 and 39, so the second is named and
    // the third is counted as one more.
    const struct Case {
        std::vector<uint32_t> lengths;
        uint32_t added;
        const char* expected; // "" for no warning
    } cases[] = {
        {{32}, 0, ""},
        {{40},
         0,
         "instrument 1 sample 0 ends at byte 39, in the last 8 bytes of the 40-byte sample block, "
         "which the card is "
         "never sent (the upload sends whole 16-byte blocks)"},
        {{17},
         0,
         "instrument 1 sample 0 ends at byte 16, in the last 1 byte of the 17-byte sample block"},
        {{32}, 8, ""}, // a tail no sample reaches
        {{33}, 7, "instrument 1 sample 0 ends at byte 32, in the last 8 bytes of the 40-byte"},
        {{20, 12, 4},
         0,
         "instrument 1 sample 2 ends at byte 35, in the last 4 bytes of the 36-byte"},
        {{30, 6, 4},
         0,
         "instrument 1 sample 1 ends at byte 35, in the last 8 bytes of the 40-byte sample block, "
         "which "
         "the card is never sent (the upload sends whole 16-byte blocks); 1 more sample ends "
         "there"},
        {{30, 4, 2, 2},
         0,
         "instrument 1 sample 1 ends at byte 33, in the last 6 bytes of the 38-byte sample block, "
         "which the card is never sent (the upload sends whole 16-byte blocks); 2 more samples end "
         "there"},
        {{8}, 0, "instrument 1 sample 0 ends at byte 7, in the last 8 bytes of the 8-byte"},
    };
    for (const Case& c : cases) {
        SongInstrument ins;
        for (uint32_t n : c.lengths) ins.samples.push_back({std::vector<int16_t>(n, 5)});
        Layout l{write_mxm(one_pattern_song({ins}))};
        // The block's length and the file grow together, so the added bytes belong to the sample
        // block.
        l.set32(32, l.u32(32) + c.added);
        l.m.resize(l.m.size() + c.added, 0);
        // A starting text that is not empty shows whether the check clears the string when there
        // is nothing to warn of.
        std::string warning = "unset";
        EXPECT_EQ(check_module(l.m, &warning), "");
        // An empty expectation needs its own comparison, because every string starts with the
        // empty one and the prefix test below would pass on any warning.
        if (*c.expected == 0)
            EXPECT_EQ(warning, "") << c.lengths.size() << " samples, " << c.added << " bytes added";
        else
            EXPECT_EQ(warning.rfind(c.expected, 0), 0u)
                << "expected \"" << c.expected << "\", got \"" << warning << "\"";
    }

    // A loop's end, one past the block, and a 16-bit one-shot's last word in the tail.
    std::string warning;
    // Of 88 bytes 80 are sent. The looped sample's end is 40 + 48 = 88, one past the block, and it
    // still counts as ending in the tail.
    EXPECT_EQ(check_module(write_mxm(check_song()), &warning), "");
    EXPECT_EQ(warning.rfind(
                  "instrument 2 sample 0 ends at byte 88, in the last 8 bytes of the 88-byte", 0),
              0u)
        << warning;
    Song wide = one_pattern_song({SongInstrument{}});
    // Eight bytes, then ten 16-bit values in bytes 8 to 27. The last word starts at byte 26, the
    // block is 28 bytes and 16 are sent, which leaves a tail of 12.
    wide.instruments[0].samples = {{std::vector<int16_t>(8, 5)},
                                   {std::vector<int16_t>(10, -300), true}};
    EXPECT_EQ(check_module(write_mxm(wide), &warning), "");
    EXPECT_EQ(warning.rfind(
                  "instrument 1 sample 1 ends at byte 26, in the last 12 bytes of the 28-byte", 0),
              0u)
        << warning;

    // A refused module has no warning.
    Layout bad{write_mxm(check_song())};
    // The string still holds the previous module's warning here, so finding it empty afterwards
    // shows that a refusal clears it.
    bad.set32(12, 0);
    EXPECT_NE(check_module(bad.m, &warning), "");
    EXPECT_EQ(warning, "");
}

} // namespace
} // namespace retrace::testing
