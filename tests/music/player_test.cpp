/*
 * Checks the pitch arithmetic and the envelope interpolation directly, and the rest of the player
 * by running small songs through it. A test edits its Song first, since MusicFixture turns it into
 * module bytes and loads them on construction; then it calls start() and advances one player_tick
 * at a time, reading the channel state in between. The first tick after start() plays row 0, and
 * at the default speed of 3 a row lasts three ticks, so f.ticks(3) leaves the next tick to begin
 * row 1. Where a test writes channel fields by hand, it does so to tell what the next tick
 * changes. The last test plays the embedded soundtrack and compares a digest of the state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "embedded/soundtrack_mxm.h"
#include "music_fixture.h"

namespace retrace::testing {
namespace {

// Pitch counts 1/256 semitones downwards from note 49: (49 - note) x 256 - offset. Note 61 with
// offset -6144 gives -3072 + 6144 = 3072. A higher note therefore has a lower pitch value.
TEST(Pitch, NotePitchAndFrequencyExamples) {
    EXPECT_EQ(note_pitch(49, 0), 0);
    EXPECT_EQ(note_pitch(61, -6144), 3072);
    EXPECT_EQ(note_pitch(1, 0), 12288);
    EXPECT_EQ(note_pitch(96, 0), -12032);
    // The 16-bit wrap: a pitch offset that carries the sum past 32767 comes back negative.
    EXPECT_EQ(note_pitch(1, -32768 + 100), static_cast<int16_t>(12288 + 32768 - 100));

    struct Case {
        int32_t pitch;
        uint32_t voices;
        uint16_t frequency;
    };
    // The last case shows both roundings: an octave up doubles 332.7 to 665.4, which is cut to 665
    // and then loses bit 0, giving 664.
    const Case cases[] = {
        {0, 24, 332},    // 6848 x 24 / 494 = 332.7
        {3072, 24, 166}, // an octave lower: half
        {0, 14, 194},    // 6848 x 14 / 494 = 194.07
        {-3072, 24, 664},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pitch_to_frequency(c.pitch, c.voices), c.frequency) << c.pitch;
    // Bit 0 is always clear.
    for (int32_t p = -18432; p <= 24576; p += 97) EXPECT_EQ(pitch_to_frequency(p, 24) & 1, 0) << p;
}

TEST(Pitch, TablesFollowTheirRules) {
    // The tables hold the factors for steps of 4096, 256, 16 and 1 pitch units. An octave is 3072
    // units, which gives the divisors 12, 192 = 12 x 16 and 3072 = 12 x 256 for the three finer
    // ones.
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(factor_16_semitones[k], std::lround(11131415 * std::pow(2.0, -16.0 * k / 12)));
        EXPECT_EQ(factor_semitone[k], std::lround(32768 * std::pow(2.0, -k / 12.0)));
        EXPECT_EQ(factor_16th[k], std::lround(32768 * std::pow(2.0, -k / 192.0)));
        EXPECT_EQ(factor_256th[k], std::lround(32768 * std::pow(2.0, -k / 3072.0)));
    }
    EXPECT_EQ(factor_16_semitones[15], 11u);
    // Twelve semitones are an octave, so the factor is exactly half of 32768.
    EXPECT_EQ(factor_semitone[12], 16384);
}

TEST(Pitch, ClampAtAndBeyondTheLimits) {
    // The limits come from the module header, so a loaded song is needed. This one keeps Song's
    // defaults, -18432 and 24576.
    MusicFixture f(one_pattern_song({looped_instrument()}));
    const std::pair<int32_t, int32_t> cases[] = {
        {-18432, -18432}, {-18433, -18432}, {INT32_MIN, -18432}, {24576, 24576},
        {30000, 24576},   {0, 0},           {-18431, -18431}};
    for (auto [in, out] : cases) EXPECT_EQ(clamp_pitch(f.p(), in), out) << in;
}

// Runs a song with the cells given for channel 0 on rows 0.., and returns the pitch of
// channel 0 after each tick.
std::vector<int32_t> pitches(Song song, int ticks) {
    // The module is built here, so changes to the song, such as a lower pitch_max, must be made
    // before the call.
    MusicFixture f(song);
    f.start();
    std::vector<int32_t> out;
    for (int i = 0; i < ticks; ++i) {
        player_tick(f.s());
        out.push_back(f.ch(0).pitch);
    }
    return out;
}

TEST(Effects, ArpeggioCyclesNoteAndOffsets) {
    Song song = one_pattern_song({looped_instrument()});
    // Parameter 0xFF holds two offsets of 15 semitones, and 15 x 256 = 3840 is subtracted for
    // each. The row's first tick plays the plain note, the next two the offsets.
    song.patterns[0].cells[0][0] = {49, 1, 0, 0, 0xFF};
    // Without a note of its own this row goes on from the held note's pitch, 0, and not from the
    // -3840 of the tick before.
    song.patterns[0].cells[1][0] = {0, 0, 0, 0, 0xFF};
    EXPECT_EQ(pitches(song, 6), (std::vector<int32_t>{0, -3840, -3840, 0, -3840, -3840}));
}

TEST(Effects, SlidesSkipTheRowTickAndClamp) {
    Song song = one_pattern_song({looped_instrument()});
    // The step is the parameter times 16: 24 x 16 = 384. The first tick of a row does not slide,
    // so 768 appears twice where row 1 begins.
    song.patterns[0].cells[0][0] = {49, 1, 0, 2, 24};
    song.patterns[0].cells[1][0] = {0, 0, 0, 2, 0}; // parameter 0 keeps the step
    EXPECT_EQ(pitches(song, 6), (std::vector<int32_t>{0, 384, 768, 768, 1152, 1536}));

    Song up = one_pattern_song({looped_instrument()});
    up.patterns[0].cells[0][0] = {1, 1, 0, 1, 0xFF}; // pitch 12288, 4080 per tick
    const auto p = pitches(up, 3);
    EXPECT_EQ(p, (std::vector<int32_t>{12288, 8208, 4128}));
    Song down = one_pattern_song({looped_instrument()});
    down.patterns[0].cells[0][0] = {1, 1, 0, 2, 0xFF};
    // The first step would reach 12288 + 4080 = 16368, so it stops at this limit, and the next
    // step stays there.
    down.pitch_max = 15000;
    EXPECT_EQ(pitches(down, 3), (std::vector<int32_t>{12288, 15000, 15000}));
}

TEST(VolumeBytes, SetVolumeAndPan) {
    struct Case {
        uint8_t byte;
        uint8_t volume;
        uint8_t pan;
    };
    // Bytes 0x10 to 0x50 set the volume to byte - 0x10, so 0x2A gives 42 - 16 = 26, and 0x5F is
    // held at 64. 0xC0 and up set the pan to 17 times the low nibble: 0xC8 gives 8 x 17 = 136.
    // 0x60 sets neither, so the instrument's 40 and 128 remain.
    const Case cases[] = {{0x10, 0, 128},  {0x1F, 15, 128}, {0x2A, 26, 128}, {0x3A, 42, 128},
                          {0x4A, 58, 128}, {0x5F, 64, 128}, {0x50, 64, 128}, {0xC8, 40, 136},
                          {0xC0, 40, 0},   {0x60, 40, 128}};
    for (const Case& c : cases) {
        Song song = one_pattern_song({looped_instrument(40, 128)});
        song.patterns[0].cells[0][0] = {49, 1, c.byte, 0, 0};
        MusicFixture f(song);
        f.start();
        player_tick(f.s());
        EXPECT_EQ(f.ch(0).base_volume, c.volume) << std::hex << int(c.byte);
        EXPECT_EQ(f.ch(0).base_pan, c.pan) << std::hex << int(c.byte);
    }
}

TEST(Effects, SetPanOverridesVolumeBytePan) {
    Song song = one_pattern_song({looped_instrument(64, 200)});
    // The instrument's pan is 200, the volume byte asks for 136 and the effect for 10, so the
    // value left shows which of the three won.
    song.patterns[0].cells[0][0] = {49, 1, 0xC8, 8, 10};
    MusicFixture f(song);
    f.start();
    player_tick(f.s());
    EXPECT_EQ(f.ch(0).pan, 10);
    EXPECT_EQ(f.ch(0).card_pan, 0);
}

TEST(Effects, SampleOffsetRemembersItsLastParameter) {
    Song song = one_pattern_song({looped_instrument()});
    // The offset is counted in units of 256 samples: 4 x 256 = 1024. Row 1 repeats it through
    // parameter 0, and row 2, without the effect, starts at 0 again.
    song.patterns[0].cells[0][0] = {49, 1, 0, 9, 4};
    song.patterns[0].cells[1][0] = {49, 1, 0, 9, 0};
    song.patterns[0].cells[2][0] = {49, 1, 0, 0, 0};
    MusicFixture f(song);
    f.start();
    std::vector<int32_t> offsets;
    for (int row = 0; row < 3; ++row) {
        player_tick(f.s());
        offsets.push_back(f.ch(0).start_offset);
        f.ch(0).start_offset = -1; // what the driver does after sending it
        // Plays the other two ticks of the row, so that the next pass begins a new one.
        f.ticks(2);
    }
    EXPECT_EQ(offsets, (std::vector<int32_t>{1024, 1024, 0}));
}

// An instrument whose volume envelope is the example of four points.
SongInstrument enveloped_instrument(uint16_t fadeout, uint8_t sustain = 255) {
    SongInstrument ins = looped_instrument();
    // The points fall on ticks 0, 6, 16 and 28. The last one has no segment after it, hence length
    // 0.
    ins.volume_envelope.points = {{6, 64}, {10, 33}, {12, 13}, {0, 0}};
    ins.volume_envelope.sustain_point = sustain;
    ins.fadeout = fadeout;
    return ins;
}

TEST(Envelope, InterpolatesTruncatingAndEndsAtTheLastLevel) {
    // 64 rows last 192 ticks, so the pattern cannot repeat and trigger the note again within the
    // 32 ticks observed.
    Song song = one_pattern_song({enveloped_instrument(0)}, 1, 64);
    song.patterns[0].cells[0][0] = {49, 1, 0, 0, 0};
    MusicFixture f(song);
    f.start();
    std::vector<int> volumes;
    for (int t = 0; t < 32; ++t) {
        player_tick(f.s());
        volumes.push_back(f.ch(0).volume);
    }
    EXPECT_EQ(volumes[0], 128);           // level 64 of the doubled volume 128
    EXPECT_EQ(volumes[3], 49 * 128 / 64); // 64 + (33 - 64) x 3 / 6 = 49, truncated
    EXPECT_EQ(volumes[6], 33 * 2);
    // Tick 27 is 11 ticks into the segment that starts at 16: -143 / 12 truncates to -11, level 2,
    // volume 4.
    EXPECT_EQ(volumes[27], (13 + (0 - 13) * 11 / 12) * 2);
    for (int t = 28; t < 32; ++t) EXPECT_EQ(volumes[t], 0) << "tick " << t;
    EXPECT_EQ(f.ch(0).card_volume, 0);
}

// The level is the quotient the step used to form in 32 bits, wherever that did not
// overflow: a table over segment lengths, ticks and level pairs (all of the checker's 0 to
// 64, and stored 16-bit levels beyond it). Where the 32-bit product overflowed, the level is
// the truncated quotient all the same, and lies between the two levels.
TEST(Envelope, LevelIsTheOld32BitQuotientAndExactBeyondIt) {
    std::vector<int32_t> levels;
    for (int32_t l = 0; l <= 64; ++l) levels.push_back(l);
    for (int32_t l : {65, 255, 256, 4096, 32767, 32768, 40000, 65534, 65535}) levels.push_back(l);
    const int32_t lengths[] = {1,   2,    3,    6,     7,     12,    64,    255,
                               256, 1000, 4097, 32767, 32768, 32769, 65534, 65535};
    int compared = 0;
    int beyond = 0;
    for (const int32_t length : lengths) {
        // Gathers both ends and the middle of the segment. For short lengths some of these fall
        // outside it, length - 2 being -1 for length 1, and the check in the loop below drops
        // them.
        std::vector<int32_t> ticks = {0,          1,          2,          length / 3,
                                      length / 2, length - 2, length - 1, length};
        for (int32_t t = 0; t < std::min(length, 300); t += 7) ticks.push_back(t);
        for (const int32_t from : levels)
            for (const int32_t to : levels)
                for (const int32_t tick : ticks) {
                    if (tick < 0 || tick > length) continue;
                    const int32_t level = envelope_level(from, to, tick, length);
                    // Formed in 64 bits first, because signed overflow is undefined in C++: the
                    // 32-bit expression may be evaluated only once the product is known to fit.
                    const int64_t product = static_cast<int64_t>(to - from) * tick;
                    if (product >= INT32_MIN && product <= INT32_MAX) {
                        const int32_t old = from + (to - from) * tick / length;
                        ASSERT_EQ(level, old)
                            << from << " to " << to << ", tick " << tick << " of " << length;
                        ++compared;
                        continue;
                    }
                    // |level - from| is the largest multiple of 1/length below |product|.
                    ++beyond;
                    const int64_t moved = level - from;
                    // The signs must match exactly. A product beyond 32 bits divided by at most
                    // 65535 moves the level by at least 32768, so it cannot come out as 0.
                    ASSERT_EQ(moved < 0, product < 0)
                        << from << " to " << to << ", tick " << tick << " of " << length;
                    const int64_t m = moved < 0 ? -moved : moved;
                    const int64_t whole = product < 0 ? -product : product;
                    // Together with the next assertion this pins m to the truncated quotient, m x
                    // length <= whole < (m + 1) x length, without repeating the division under
                    // test.
                    ASSERT_LE(m * length, whole)
                        << from << " to " << to << ", tick " << tick << " of " << length;
                    ASSERT_GT((m + 1) * length, whole)
                        << from << " to " << to << ", tick " << tick << " of " << length;
                    ASSERT_GE(level, std::min(from, to));
                    ASSERT_LE(level, std::max(from, to));
                }
    }
    // Guards against a change to the tables that would leave either branch with little or nothing
    // to check.
    EXPECT_GT(compared, 100000);
    EXPECT_GT(beyond, 1000);
    // 65535 x 32769 = 2147516415 is just above the 32-bit limit of 2147483647.
    EXPECT_EQ(envelope_level(0, 65535, 32769, 65535), 32769) << "the case that overflowed";
    // Returns the starting level; dividing by this length would be undefined.
    EXPECT_EQ(envelope_level(40, 7, 9, 0), 40) << "a segment of length 0";
}

// A segment of 65535 ticks from level 0 to 64 runs to its end: the level rises by one every
// 1024 ticks or so and reaches 64 at the next point.
TEST(Envelope, LongestSegmentRunsToItsEnd) {
    SongInstrument ins = looped_instrument();
    ins.volume_envelope.points = {{65535, 0}, {0, 64}};
    Song song = one_pattern_song({ins}, 1, 1);
    song.speed = 255;
    song.patterns[0].cells[0][0] = {49, 1, 0, 0, 0};
    song.add_pattern(1);
    song.orders = {0, 1}; // the song then stays on the empty pattern, the note held
    // Restarting at 0 would play the note again and send the envelope back to its start long
    // before the segment ends.
    song.restart_position = 1;
    MusicFixture f(song);
    f.start();
    // Ticks 0 to 65534 cover the segment, 65535 reaches the last point, and one more shows that
    // the level holds.
    std::vector<int> volumes(65537);
    for (int t = 0; t < 65537; ++t) {
        player_tick(f.s());
        volumes[static_cast<size_t>(t)] = f.ch(0).volume;
    }
    // Tick 1023 still gives level 0, as 65472 / 65535 truncates, and 1024 gives 1. Likewise the
    // level goes from 31 to 32 between ticks 32767 and 32768.
    for (int t : {0, 1023, 1024, 32767, 32768, 32769, 65534})
        EXPECT_EQ(volumes[static_cast<size_t>(t)], 2 * (64 * t / 65535)) << "tick " << t;
    EXPECT_EQ(volumes[65535], 128) << "the last point";
    EXPECT_EQ(volumes[65536], 128);
}

TEST(KeyOff, WithoutEnvelopeSilencesAtOnce) {
    Song song = one_pattern_song({looped_instrument()});
    song.patterns[0].cells[0][0] = {49, 1, 0, 0, 0};
    song.patterns[0].cells[1][0] = {97, 0, 0, 20, 0};
    MusicFixture f(song);
    f.start();
    f.ticks(3);
    EXPECT_GT(f.ch(0).card_volume, 0);
    // Cleared by hand, so that a true value after the next tick could come only from the key-off
    // row.
    f.ch(0).retrigger = false;
    player_tick(f.s());
    EXPECT_FALSE(f.ch(0).key_on);
    EXPECT_FALSE(f.ch(0).retrigger) << "a key off starts nothing";
    EXPECT_EQ(f.ch(0).fade_level, 0);
    EXPECT_EQ(f.ch(0).card_volume, 0);
}

TEST(KeyOff, WithEnvelopeFadesAndRunsPastSustain) {
    // The fadeout of 4096 empties the full level of 32768 in eight ticks, and sustain point 1 is
    // reached at tick 6.
    Song song = one_pattern_song({enveloped_instrument(4096, 1)}, 1, 64);
    song.patterns[0].cells[0][0] = {49, 1, 0, 0, 0};
    song.patterns[0].cells[8][0] = {97, 0, 0, 0, 0};
    MusicFixture f(song);
    f.start();
    // Eight rows of three ticks, which makes the next tick the one that plays the key off in row
    // 8.
    f.ticks(24); // rows 0..7: held at the sustain point (level 33)
    EXPECT_EQ(f.ch(0).envelope_point, 1u);
    EXPECT_EQ(f.ch(0).envelope_tick, 0);
    EXPECT_EQ(f.ch(0).volume, 66);
    std::vector<int> fades;
    for (int t = 0; t < 4; ++t) {
        player_tick(f.s());
        fades.push_back(f.ch(0).fade_level);
    }
    EXPECT_EQ(fades, (std::vector<int>{32768 - 4096, 32768 - 2 * 4096, 32768 - 3 * 4096,
                                       32768 - 4 * 4096}));
    EXPECT_EQ(f.ch(0).envelope_point, 1u);
    EXPECT_EQ(f.ch(0).envelope_tick, 4) << "the envelope moves on past its sustain point";
    // Twelve ticks since the key off, four more than the fade needs, so it would fall below 0 if
    // it were not held there.
    f.ticks(8);
    EXPECT_EQ(f.ch(0).fade_level, 0) << "the fade stops at 0";
}

TEST(TriggerNote, CellsThatStartNothing) {
    SongInstrument no_sample = looped_instrument();
    // Note 60 now points to sample index 1, while the instrument has index 0 alone.
    no_sample.note_sample[60 - 1] = 1; // not below sample_count (1)
    struct Case {
        const char* name;
        SongCell cell;
        bool retrigger;
    };
    // The note without a sample does set retrigger, yet like the others it leaves the pitch and
    // the voice's start address alone. Effect 49 is 36 + 13, the extended effect for a note delay.
    const Case cases[] = {
        {"tone portamento effect", {61, 1, 0, 3, 0x10}, false},
        {"tone portamento volume byte", {61, 1, 0xF4, 0, 0}, false},
        {"note delay", {61, 1, 0, 49, 2}, false},
        {"note without a sample", {60, 1, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        Song song = one_pattern_song({no_sample});
        // Gives the voice a note at pitch 0 to keep. Had note 61 been taken over, base_pitch would
        // be -3072.
        song.patterns[0].cells[0][0] = {49, 1, 0, 0, 0};
        song.patterns[0].cells[1][0] = c.cell;
        MusicFixture f(song);
        f.start();
        f.ticks(3);
        f.ch(0).retrigger = false;
        const uint32_t start = f.ch(0).voice_start;
        player_tick(f.s());
        EXPECT_EQ(f.ch(0).retrigger, c.retrigger) << c.name;
        EXPECT_EQ(f.ch(0).base_pitch, 0) << c.name << ": the voice keeps its pitch";
        EXPECT_EQ(f.ch(0).voice_start, start) << c.name;
        EXPECT_EQ(f.ch(0).start_offset, 0) << c.name;
    }
}

TEST(TriggerNote, InstrumentAboveTheCountIsIgnored) {
    // The two default volumes differ, so a fall back to instrument 1 would show as 20.
    Song song = one_pattern_song({looped_instrument(20), looped_instrument(50)});
    song.patterns[0].cells[0][0] = {49, 2, 0, 0, 0};
    // Instrument 9 is beyond the two that exist, but the note still counts: (49 - 50) x 256 =
    // -256.
    song.patterns[0].cells[1][0] = {50, 9, 0, 0, 0};
    MusicFixture f(song);
    f.start();
    f.ticks(3);
    player_tick(f.s());
    EXPECT_EQ(f.ch(0).instrument_number, 2);
    EXPECT_EQ(f.ch(0).base_pitch, -256) << "the note plays on the previous instrument";
    EXPECT_EQ(f.ch(0).base_volume, 50) << "a cell without a valid instrument keeps the volume";
}

TEST(TriggerNote, InstrumentWithoutNoteResetsVolumeWithoutRestart) {
    Song song = one_pattern_song({looped_instrument(50, 40)});
    // Moves volume and pan away from the instrument's 50 and 40, so that the reset in row 1 can be
    // seen. Volume byte 0x20 gives 16.
    song.patterns[0].cells[0][0] = {49, 1, 0x20, 8, 200};
    song.patterns[0].cells[1][0] = {0, 1, 0, 0, 0};
    MusicFixture f(song);
    f.start();
    f.ticks(3);
    EXPECT_EQ(f.ch(0).base_volume, 16);
    EXPECT_EQ(f.ch(0).base_pan, 200);
    // These four fields get values the row must either replace (fade and envelope) or leave
    // untouched (retrigger and start offset); the last two would change if the sample were started
    // again.
    f.ch(0).retrigger = false;
    f.ch(0).start_offset = -1;
    f.ch(0).fade_level = 100;
    f.ch(0).envelope_tick = 7;
    player_tick(f.s());
    EXPECT_EQ(f.ch(0).base_volume, 50);
    EXPECT_EQ(f.ch(0).base_pan, 40);
    EXPECT_EQ(f.ch(0).fade_level, 32768);
    EXPECT_EQ(f.ch(0).envelope_tick, 0);
    EXPECT_FALSE(f.ch(0).retrigger);
    EXPECT_EQ(f.ch(0).start_offset, -1);
}

TEST(Song, OrderListRestartAndRowCounting) {
    Song song;
    song.channel_count = 1;
    song.instruments = {looped_instrument()};
    // The reference from add_pattern is used at once, before the next call can invalidate it.
    song.add_pattern(2).cells[0][0] = {49, 1, 0, 0, 0};
    song.add_pattern(3).cells[0][0] = {61, 1, 0, 0, 0};
    // The orders take 2 + 3 + 3 = 8 rows, so the ninth tick wraps. It goes to order 1, the restart
    // position, and not to 0.
    song.orders = {0, 1, 1};
    song.restart_position = 1;
    // One tick per row, so each recorded pair is the row that tick has just played.
    song.speed = 1;
    MusicFixture f(song);
    f.start();
    std::vector<std::pair<uint32_t, uint32_t>> positions;
    for (int t = 0; t < 12; ++t) {
        player_tick(f.s());
        positions.emplace_back(f.p().order_position, f.p().row);
    }
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 0}, {0, 1}, {1, 0}, {1, 1},
                                                                 {1, 2}, {2, 0}, {2, 1}, {2, 2},
                                                                 {1, 0}, {1, 1}, {1, 2}, {2, 0}};
    EXPECT_EQ(positions, expected);
}

// The embedded soundtrack once through its order list, tick by tick as the timer interrupt
// runs it (voices updated, then the player's tick): a digest of what the player leaves per
// tick and channel, the card's values and the envelope's own position. The figure is the one
// the player gave while its results were being checked tick by tick against an independent
// implementation; a change of any result of the player changes it.
TEST(Song, EmbeddedSoundtrackPlaysAsChecked) {
    MusicFixture f(std::vector<uint8_t>(soundtrack_mxm, soundtrack_mxm + soundtrack_mxm_size));
    ASSERT_EQ(f.loaded, 1);
    f.start();
    // The digest is 64-bit FNV-1a: start from its offset basis, xor in a byte, multiply by its
    // prime. Taking the bytes by shifts, lowest first, makes the result independent of the host's
    // byte order.
    uint64_t digest = 14695981039346656037ull;
    auto mix = [&digest](uint64_t v) {
        for (int i = 0; i < 8; ++i) digest = (digest ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    };
    const uint32_t channels = header_u32(f.p(), module_field::channel_count);
    uint32_t ticks = 0;
    // Runs until the order position falls, which happens when the list wraps to an earlier restart
    // position. The tick that wraps is counted and mixed in as well: 1837 x 3 + 1 = 5512.
    for (uint32_t last_order = 0; f.p().order_position >= last_order; ++ticks) {
        last_order = f.p().order_position;
        // Keep this before player_tick: the voices are updated from what the previous tick left,
        // and the digest then takes the state after the new tick.
        update_voices(f.s());
        player_tick(f.s());
        for (uint32_t c = 0; c < channels; ++c) {
            const ChannelState& ch = f.ch(static_cast<int>(c));
            // The fields are widened to 64 bits before shifting, since shifting a 32-bit value by
            // 32 or more is undefined. Changing a shift or the order of the two mix calls changes
            // the digest even if the player behaves the same.
            mix(ch.frequency_control | uint64_t{ch.card_volume} << 16 |
                uint64_t{ch.card_pan} << 32 | uint64_t{ch.volume} << 40 |
                uint64_t{ch.active} << 48 | uint64_t{ch.key_on} << 49);
            mix(ch.voice_start | uint64_t{ch.envelope_point} << 24 |
                uint64_t{ch.envelope_tick} << 32 | uint64_t{ch.fade_level} << 48);
        }
    }
    EXPECT_EQ(ticks, 5512u); // 1837 rows at speed 3, and the tick that wraps to the restart
    EXPECT_EQ(digest, 17345640743408106071ull);
}

} // namespace
} // namespace retrace::testing
