// The XM converter on small modules written here: what it keeps (header, orders, packed
// patterns, instruments, envelopes, sample layout and coding), what it reports, what it
// refuses, and the xm2mxm tool's --strict mode and output file handling.
#include "module_tools/xm_convert.h"

#include "embedded/soundtrack_mxm.h"
#include "music/player.h"
#include "runner/bytes.h"
#include "support/test_show.h"
#include "tests/music/xm_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace retrace {
namespace {

using namespace retrace::testing;

// --- reading the converted module ---------------------------------------------------------------

struct Module {
    std::vector<uint8_t> bytes;
    uint32_t u32(size_t at) const { return load_u32(&bytes[at]); }
    int32_t i32(size_t at) const { return load_i32(&bytes[at]); }
    const uint8_t* instrument(int number) const { return &bytes[u32(336 + 4 * (number - 1))]; }
    const uint8_t* sample_header(int instrument_number, int sample) const {
        return instrument(instrument_number) + 256 + 16 * sample;
    }
    std::vector<uint8_t> pattern(int number) const {
        const size_t at = u32(848 + 4 * number);
        const size_t end =
            number + 1 < static_cast<int>(u32(16)) ? u32(848 + 4 * (number + 1)) : u32(28);
        return {bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(end)};
    }
    // The sample block with the delta coding undone: 8-bit values, then 16-bit values.
    std::vector<int8_t> data_8() const {
        std::vector<int8_t> v;
        uint8_t sum = 0;
        for (uint32_t k = 0; k < u32(32); ++k) {
            sum = static_cast<uint8_t>(sum + bytes[u32(28) + k]);
            v.push_back(static_cast<int8_t>(sum));
        }
        return v;
    }
    std::vector<int16_t> data_16() const {
        std::vector<int16_t> v;
        uint16_t sum = 0;
        for (uint32_t k = 0; k < u32(36); ++k) {
            sum = static_cast<uint16_t>(sum + load_u16(&bytes[u32(28) + u32(32) + 2 * k]));
            v.push_back(static_cast<int16_t>(sum));
        }
        return v;
    }
};

Module convert(const Xm& xm, std::vector<XmReport>* reports = nullptr) {
    XmConversion result = convert_xm(write_xm(xm));
    if (reports) *reports = result.reports;
    return Module{std::move(result.module)};
}

uint32_t byte_address_of_word_form(uint32_t a) {
    return ((a & 0x1FFFF) * 2) | (a & 0xC0000);
}

// --- what is kept -------------------------------------------------------------------------------

TEST(XmConvert, HeaderOrdersAndPackedRows) {
    Xm xm;
    xm.channels = 6;
    xm.speed = 4;
    xm.tempo = 140;
    xm.restart = 2;
    xm.patterns.resize(2);
    xm.patterns[1].rows = 3;
    xm.orders = {1, 0, 1};
    xm.instruments.push_back(one_sample({.values = {0, 10, 20}}));
    auto& cells = xm.patterns[1].cells;
    cells[{0, 0}] = {49, 1, 0x40, 0, 0};   // note, instrument and volume
    cells[{0, 3}] = {0, 0, 0xC8, 0, 0};    // volume byte alone
    cells[{0, 5}] = {0, 0, 0, 0x8, 0x80};  // effect alone
    cells[{2, 1}] = {97, 0, 0, 0x1, 0x05}; // key off with a slide
    cells[{2, 2}] = {0, 0, 0, 0x0, 0x37};  // arpeggio: effect 0 with a parameter

    std::vector<XmReport> reports;
    const Module m = convert(xm, &reports);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.bytes.data())), "MXM");
    EXPECT_EQ(m.bytes[3], 0);
    EXPECT_EQ(m.u32(4), 3u);  // song length
    EXPECT_EQ(m.u32(8), 2u);  // restart
    EXPECT_EQ(m.u32(12), 6u); // channels
    EXPECT_EQ(m.u32(16), 2u); // patterns
    EXPECT_EQ(m.u32(20), 1u); // instruments
    EXPECT_EQ(m.bytes[24], 4);
    EXPECT_EQ(m.bytes[25], 140);
    EXPECT_EQ(m.bytes[26], 0x05); // delta-coded samples, linear frequencies; sample pans kept
    EXPECT_EQ(m.i32(40), -18432);
    EXPECT_EQ(m.i32(44), 24576);
    for (int c = 0; c < 32; ++c) EXPECT_EQ(m.bytes[48 + c], 128);
    EXPECT_EQ(m.bytes[80], 1);
    EXPECT_EQ(m.bytes[81], 0);
    EXPECT_EQ(m.bytes[82], 1);
    EXPECT_EQ(m.u32(336), 1872u); // instruments follow the header
    EXPECT_EQ(m.u32(340), 0u);
    EXPECT_EQ(m.u32(848), 1872u + 256 + 16);
    EXPECT_EQ(m.u32(848 + 8), 0u);

    const std::vector<uint8_t> expected = {3,    0,  0, 0, // row count
                                           0x60, 49, 1, 0x40, 0x43, 0xC8, 0x85, 8,    0x80,
                                           0, // row 0
                                           0, // row 1: nothing
                                           0xA1, 97, 0, 1,    5,    0x82, 0,    0x37, 0}; // row 2
    EXPECT_EQ(m.pattern(1), expected);
    EXPECT_EQ(m.pattern(0).size(), 4u + 4);                 // four empty rows
    EXPECT_EQ(m.u32(28), m.u32(848 + 4) + expected.size()); // samples follow the last pattern
}

TEST(XmConvert, ExtendedEffectsBecomeOneByteEffects) {
    Xm xm;
    xm.patterns[0].cells[{0, 0}] = {0, 0, 0, 0xE, 0x9A};  // E9A -> 45 with A
    xm.patterns[0].cells[{1, 1}] = {0, 0, 0, 0xE, 0xD3};  // ED3 -> 49 with 3
    xm.patterns[0].cells[{2, 2}] = {49, 0, 0, 0xE, 0xD0}; // ED0 plays at once: no effect left
    const Module m = convert(xm);
    const std::vector<uint8_t> expected = {4,  0, 0, 0,    0x80, 45, 0xA, 0, 0x81,
                                           49, 3, 0, 0x22, 49,   0,  0,   0};
    EXPECT_EQ(m.pattern(0), expected);
}

TEST(XmConvert, InstrumentRecordsAndEnvelopeSegments) {
    Xm xm;
    XmInstrument ins = one_sample(
        {.values = {1, 2, 3}, .volume = 40, .pan = 200, .finetune = 16, .relative_note = -24});
    ins.volume_envelope = {{0, 64}, {6, 33}, {16, 13}, {28, 0}};
    ins.sustain = 2;
    ins.fadeout = 1234;
    ins.note_sample[48] = 1; // note 49 plays sample 1, which does not exist: silent
    xm.instruments.push_back(ins);
    XmInstrument looping = one_sample({.values = {5}});
    looping.volume_envelope = {{0, 10}, {4, 64}, {8, 20}};
    looping.loop_start = 0;
    looping.loop_end = 1;
    xm.instruments.push_back(looping);
    xm.instruments.push_back(XmInstrument{}); // no samples at all

    const Module m = convert(xm);
    const uint8_t* r = m.instrument(1);
    EXPECT_EQ(load_u32(r), 1u);
    EXPECT_EQ(r[4 + 0], 0);
    EXPECT_EQ(r[4 + 48], 1);
    EXPECT_EQ(load_u16(r + 100), 1234);
    const uint8_t* env = r + 106;
    EXPECT_EQ(env[0], 3);   // last point
    EXPECT_EQ(env[1], 2);   // sustain
    EXPECT_EQ(env[3], 255); // no loop
    const std::array<std::pair<int, int>, 4> segments = {{{6, 64}, {10, 33}, {12, 13}, {0, 0}}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(load_u16(env + 4 + 4 * i), segments[i].first) << "point " << i;
        EXPECT_EQ(load_u16(env + 6 + 4 * i), segments[i].second) << "point " << i;
    }
    const uint8_t* pan_env = r + 158; // off: a constant at the centre
    EXPECT_EQ(pan_env[0], 0);
    EXPECT_EQ(load_u16(pan_env + 6), 32);
    const uint8_t* h = m.sample_header(1, 0);
    EXPECT_EQ(h[10], 40);
    EXPECT_EQ(h[11], 200);
    EXPECT_EQ(load_i16(h + 12), -24 * 256 + 16 * 2);

    const uint8_t* loop_env = m.instrument(2) + 106;
    EXPECT_EQ(loop_env[1], 255);
    EXPECT_EQ(loop_env[2], 0);
    EXPECT_EQ(loop_env[3], 1);
    const uint8_t* off_env = m.instrument(3) + 106; // no envelope: full level throughout
    EXPECT_EQ(load_u32(m.instrument(3)), 0u);
    EXPECT_EQ(off_env[0], 0);
    EXPECT_EQ(load_u16(off_env + 6), 64);
    EXPECT_EQ(m.u32(336 + 8) + 256, m.u32(848)); // records are 256 bytes and 16 per sample
}

TEST(XmConvert, SamplesAreLaidOutFromZeroWithGuardsAndTwoDeltaRuns) {
    Xm xm;
    // 8-bit one-shot; 16-bit forward loop with data past the loop; 8-bit ping-pong loop.
    xm.instruments.push_back(one_sample({.values = {10, -20, 30}}));
    xm.instruments.push_back(one_sample({.values = {-758, 1000, 2000, 3000, 4000, 9},
                                         .is_16bit = true,
                                         .loop_type = 1,
                                         .loop_start = 1,
                                         .loop_length = 3}));
    xm.instruments.push_back(
        one_sample({.values = {1, 2, 3, 4}, .loop_type = 2, .loop_start = 2, .loop_length = 2}));
    const Module m = convert(xm);

    const std::vector<int8_t> expected_8 = {10, -20, 30, 0,    // one-shot, guard 0
                                            1,  2,   3,  4, 4, // ping-pong, guard = its last value
                                            0};                // pad to an even address
    EXPECT_EQ(m.data_8(), expected_8);
    EXPECT_EQ(m.u32(32), 10u);
    // The 16-bit run starts again from 0: the first stored word is the value itself.
    EXPECT_EQ(static_cast<int16_t>(load_u16(&m.bytes[m.u32(28) + 10])), -758);
    // Cut at the loop, and the block padded to 32 bytes with the last value.
    const std::vector<int16_t> expected_16 = {-758, 1000, 2000, 3000, 1000, 1000,
                                              1000, 1000, 1000, 1000, 1000};
    EXPECT_EQ(m.data_16(), expected_16);
    EXPECT_EQ(m.u32(28) + 32, m.bytes.size());

    auto field = [&](int ins, int offset) { return load_u24(m.sample_header(ins, 0) + offset); };
    EXPECT_EQ(field(1, 0), 0u);
    EXPECT_EQ(field(1, 6), 2u); // a one-shot ends at its last sample
    EXPECT_EQ(m.sample_header(1, 0)[9], 0x00);
    EXPECT_EQ(field(3, 0), 4u);
    EXPECT_EQ(field(3, 3), 6u);
    EXPECT_EQ(field(3, 6), 8u); // a loop ends one past its last sample
    EXPECT_EQ(m.sample_header(3, 0)[9], 0x18);
    EXPECT_EQ(m.sample_header(2, 0)[9], 0x0C);
    EXPECT_EQ(byte_address_of_word_form(field(2, 0)), 10u);
    EXPECT_EQ(byte_address_of_word_form(field(2, 3)), 12u);
    EXPECT_EQ(byte_address_of_word_form(field(2, 6)), 18u); // one past the loop's last word
    EXPECT_EQ(field(2, 0), 5u);                             // word 5 of bank 0
}

TEST(XmConvert, SixteenBitSampleMovesToTheNextBankInsteadOfCrossingIt) {
    Xm xm;
    XmSample big_8;
    big_8.values.assign(200000, 0);
    big_8.values[199999] = 7;
    XmSample wide;
    wide.is_16bit = true;
    wide.values.assign(40000, 0);
    wide.values[0] = 1234;
    wide.values[39999] = -1;
    xm.instruments.push_back(one_sample(big_8));
    xm.instruments.push_back(one_sample(wide));
    const Module m = convert(xm);
    const uint32_t start = load_u24(m.sample_header(2, 0));
    EXPECT_EQ(start, 0x40000u); // bank 1, word 0
    EXPECT_EQ(byte_address_of_word_form(load_u24(m.sample_header(2, 0) + 6)), 0x40000u + 79998);
    const std::vector<int16_t> words = m.data_16();
    const size_t first = (0x40000 - m.u32(32)) / 2;
    ASSERT_EQ(words.size(), first + 40001 + 7); // padded to whole blocks of 16 bytes
    EXPECT_EQ(words[first], 1234);
    EXPECT_EQ(words[first + 39999], -1);
    EXPECT_EQ(words[first - 1], 0); // padding up to the bank
}

// --- what is reported ---------------------------------------------------------------------------

TEST(XmConvert, CellsThePlayerWouldNotKeepAreReportedWithTheirPlace) {
    struct Case {
        XmCell cell;
        const char* feature; // nullptr: kept without a report
    };
    const Case cases[] = {
        {{0, 0, 0, 0x0, 0x37}, nullptr},  // arpeggio
        {{0, 0, 0, 0x1, 0x05}, nullptr},  // slide up
        {{0, 0, 0, 0x2, 0x05}, nullptr},  // slide down
        {{49, 0, 0, 0x3, 0x00}, nullptr}, // tone-portamento note
        {{49, 0, 0, 0x5, 0x00}, nullptr}, // the same through effect 5
        {{0, 0, 0, 0x8, 0x40}, nullptr},  // set pan
        {{49, 0, 0, 0x9, 0x10}, nullptr}, // sample offset
        {{0, 0, 0, 0x14, 0x00}, nullptr}, // key off at once
        {{0, 0, 0x50, 0, 0}, nullptr},    // volume 64
        {{0, 0, 0xC8, 0, 0}, nullptr},    // pan from the volume column
        {{49, 0, 0xF0, 0, 0}, nullptr},   // tone-portamento note from the column
        {{0, 0, 0, 0x4, 0x44}, "vibrato"},
        {{0, 0, 0, 0xA, 0x01}, nullptr}, // volume slide: carried (nothing to slide)
        {{0, 0, 0, 0xF, 0x00}, "stop song (F00)"},
        {{0, 0, 0, 0x6, 0x01}, "vibrato (6xy)"},
        {{0, 0, 0, 0xD, 0x00}, nullptr}, // pattern break: the pattern ends there
        {{0, 0, 0, 0xB, 0x00}, "position jump (Bxx)"},
        {{0, 0, 0, 0xE, 0x92}, "retrigger note (E9x)"},
        {{49, 0, 0, 0xE, 0xD2}, "note delay (EDx)"},
        {{0, 0, 0, 0x14, 0x02}, "key off delay (Kxx)"},
        {{49, 0, 0, 0x3, 0x10}, nullptr}, // tone portamento with nothing playing: no slide
        {{49, 0, 0, 0x5, 0x01}, nullptr}, // its volume slide: carried
        {{49, 0, 0xF3, 0, 0}, nullptr},   // the same from the volume column
        {{0, 0, 0, 0x10, 0x20}, "set global volume (Gxx), folded into the channels' volumes"},
        {{0, 0, 0, 0xE, 0x62}, nullptr}, // pattern loop: the path plays rows 0 to 3 again
        {{0, 0, 0, 0xE, 0xE2}, nullptr}, // pattern delay: the row plays three times as long
        {{0, 0, 0x65, 0, 0}, nullptr},   // carried (nothing to slide)
        {{0, 0, 0xB1, 0, 0}, "vibrato (volume column)"},
        {{0, 0, 0x55, 0, 0}, "invalid volume column value 85"},
        {{99, 0, 0, 0, 0}, "invalid note 99"},
        {{49, 2, 0, 0, 0}, "missing instrument 2"},
        {{0, 0, 0, 40, 1}, "invalid effect 40"},
    };
    for (const Case& c : cases) {
        Xm xm;
        xm.instruments.push_back(one_sample({.values = {0}}));
        xm.patterns.resize(2);
        xm.orders = {0, 1, 1};
        xm.patterns[1].cells[{3, 2}] = c.cell;
        std::vector<XmReport> reports;
        convert(xm, &reports);
        const std::string label = c.feature ? c.feature : "kept";
        if (!c.feature) {
            EXPECT_TRUE(reports.empty()) << label << ": " << reports.front().text();
            continue;
        }
        ASSERT_EQ(reports.size(), 1u) << label;
        EXPECT_EQ(reports[0].feature, c.feature);
        EXPECT_EQ(reports[0].text(),
                  std::string(c.feature) + " at order 1, pattern 1, row 3, channel 2");
    }
}

TEST(XmConvert, ModuleAndInstrumentFeaturesAreReported) {
    Xm xm;
    xm.flags = 0;       // Amiga frequencies
    xm.restart = 5;     // beyond the song: plays from 0
    xm.orders = {0, 3}; // pattern 3 does not exist
    xm.channels = 34;
    xm.patterns[0].cells[{1, 33}] = {49, 1, 0, 0, 0};
    xm.patterns[0].cells[{2, 33}] = {49, 1, 0, 0, 0};
    XmInstrument ins =
        one_sample({.values = {0, 1}, .loop_type = 1, .loop_start = 1, .loop_length = 5});
    ins.panning_envelope = true;
    ins.vibrato_depth = 4;
    xm.instruments.push_back(ins);

    std::vector<XmReport> reports;
    const Module m = convert(xm, &reports);
    std::vector<std::string> texts;
    for (const auto& r : reports) texts.push_back(r.text());
    const std::vector<std::string> expected = {
        "panning envelope at instrument 1",
        "auto-vibrato at instrument 1",
        "loop past the end of sample 0 at instrument 1",
        "restart position 5 beyond the song (plays from 0)",
        "missing pattern 3 (plays as 64 empty rows) at order 1",
        "channel beyond 32 (its cells are dropped) at order 0, pattern 0, row 1, channel 33",
    };
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(m.u32(8), 0u);   // restart
    EXPECT_EQ(m.u32(12), 32u); // channels kept
    EXPECT_EQ(m.u32(16), 4u);  // patterns 1 to 3 written as empty 64-row patterns
    EXPECT_EQ(m.pattern(3).size(), 4u + 64);
    EXPECT_EQ(m.bytes[26], 0x04);
    const uint8_t* h = m.sample_header(1, 0);
    EXPECT_EQ(h[9], 0x08); // the loop, clamped to the sample
    EXPECT_EQ(load_u24(h + 3), 1u);
    EXPECT_EQ(load_u24(h + 6), 2u);
}

pc::MachineConfig card_config() {
    pc::MachineConfig config;
    config.environment = {"ULTRASND=240,1,1,11,7"};
    return config;
}

// --- what is carried over ----------------------------------------------------------------------

// The entries of one packed pattern, row by row: channel -> (volume byte, effect, parameter).
struct Entry {
    uint8_t note = 0, volume = 0, effect = 0, param = 0;
    bool operator==(const Entry&) const = default;
};
std::vector<std::map<int, Entry>> unpack(const std::vector<uint8_t>& pattern) {
    std::vector<std::map<int, Entry>> rows(load_u32(pattern.data()));
    size_t at = 4;
    for (auto& row : rows) {
        while (pattern.at(at) != 0) {
            const uint8_t flag = pattern[at++];
            Entry e;
            if (flag & 0x20) {
                e.note = pattern[at];
                at += 2;
            }
            if (flag & 0x40) e.volume = pattern[at++];
            if (flag & 0x80) {
                e.effect = pattern[at++];
                e.param = pattern[at++];
            }
            row[flag & 0x1F] = e;
        }
        ++at;
    }
    EXPECT_EQ(at, pattern.size());
    return rows;
}

const Xm& xm_case(const std::string& name) {
    static const std::vector<XmCase> cases = xm_cases();
    for (const auto& c : cases)
        if (c.name == name) return c.xm;
    throw std::runtime_error("no case " + name);
}

// Per case: the player's speed and tempo, and every player row's entry on one channel (a
// volume byte 0x10 + v sets volume v), against what the XM does at the start of each row.
TEST(XmCarryOver, VolumeBytesAndRowTimingsFollowTheXm) {
    struct Case {
        const char* name;
        int channel;
        int speed, tempo;
        std::vector<Entry> rows; // one per player row
        std::vector<std::string> reports;
    };
    const std::vector<Case> cases = {
        // C20 sets 32; C50 beside column 0x30 sets 64 (the effect comes last, as in the XM);
        // C10 beside pan 0xC4: the pan moves to effect 8 (4 x 17), the volume takes the column.
        {"set_volume", 0, 3, 125, {{49, 0x30, 0, 0}, {0, 0x50, 0, 0}, {0, 0x20, 8, 68}, {}}, {}},
        // A04 from 40 at speed 3: 32 at the next row; that row's column holds a pan and its
        // effect slot is taken, so the volume is set one row later.
        {"set_volume",
         2,
         3,
         125,
         {{49, 0, 0, 0}, {0, 0xC4, 8, 0x20}, {0, 0x30, 0, 0}, {}},
         {"volume slide (Axy), one volume per row at order 0, pattern 0, row 0, channel 2",
          "volume change where the volume column holds a pan or tone portamento (made on the "
          "next free row) at order 0, pattern 0, row 1, channel 2"}},
        // 64, A04: 56; A00 (memory): 48; EA3: 51 on its own row; 0x72 (up 2 on two ticks):
        // 55; 0x85 (fine down 5): 50 on its own row.
        {"volume_slides",
         0,
         3,
         125,
         {{49, 0, 0, 0}, {0, 0x10 + 56, 0, 0}, {0, 0x10 + 51, 0, 0}, {}, {0, 0x10 + 50, 0, 0}, {}},
         {"volume slide (Axy), one volume per row at order 0, pattern 0, row 0, channel 0",
          "volume slide (Axy), one volume per row at order 0, pattern 0, row 1, channel 0",
          "volume slide up (volume column), one volume per row at order 0, pattern 0, row 3, "
          "channel 0"}},
        // F06 and F90 on the first row: the module's speed and tempo.
        {"first_row_speed", 0, 6, 0x90, {{49, 0, 0, 0}, {}, {}, {}}, {}},
        // Speeds 4, 2, 4, 2: speed 2, the long rows split in two.
        {"speed_groove", 0, 2, 125, {{49, 0, 0, 0}, {}, {}, {}, {}, {}}, {}},
        // The module's tempo is the one nearer the XM's row times, not the first row's.
        {"tempo_majority",
         1,
         5,
         125,
         {{}, {}, {}, {}, {}, {}, {}, {}, {}},
         {"tempo change (Fxx), its rows re-timed at the module's tempo at order 0, pattern 0, "
          "row 0, channel 1"}},
        // The arpeggio goes on through its row's second part.
        {"speed_groove", 1, 2, 125, {{49, 0, 0, 0x37}, {0, 0, 0, 0x37}, {}, {}, {}, {}}, {}},
        // Tone portamento C-4 to E-4 at 10 (two ticks of 160 a row): 320 a row, and the last
        // 64 on the row that reaches the note; the note does not restart (the mark 0xF0 in the
        // volume column, the slide in the effect's place), the 300 after it slides no more.
        {"tone_portamento",
         0,
         3,
         125,
         {{49, 0, 0, 0},
          {53, 0xF0, 1, 10},
          {0, 0, 1, 10},
          {0, 0, 1, 10},
          {0, 0, 1, 2},
          {0, 0, 3, 0},
          {}},
         {"tone portamento (3xx), as pitch slides that stop at the note at order 0, pattern 0, "
          "row 1, channel 0",
          "tone portamento (3xx), as pitch slides that stop at the note at order 0, pattern 0, "
          "row 2, channel 0",
          "tone portamento (3xx), as pitch slides that stop at the note at order 0, pattern 0, "
          "row 3, channel 0",
          "tone portamento (3xx), as pitch slides that stop at the note at order 0, pattern 0, "
          "row 4, channel 0"}},
        // The volume column's F8 (speed 0x80) reaches C-4 from E-4 within the row: down 1024
        // in two ticks of 32 steps; its mark stays in the column.
        {"tone_portamento",
         1,
         3,
         125,
         {{53, 0, 0, 0}, {49, 0xF8, 2, 32}, {0, 0xF0, 0, 0}, {}, {}, {}, {}},
         {"tone portamento (volume column), as pitch slides that stop at the note at order 0, "
          "pattern 0, row 1, channel 1"}},
        // Rows of 3 and 2 ticks at tempo 125: tempo 250, each row twice its ticks at speed 2
        // (3, 2, 3, 2 player rows). The slide of 104 on the 2-tick row: the first player row
        // covers the XM's row tick, the second its one sliding tick.
        {"speed_one_doubled",
         2,
         2,
         250,
         {{}, {}, {}, {49, 0, 0, 0}, {0, 0, 1, 4}, {}, {}, {}, {}, {}},
         {"rows of lengths with no common divisor (player speed 1): tempo doubled to 250, rows "
          "split at speed 2, envelopes and fadeouts at the doubled ticks",
          "portamento up on a row re-timed for a speed change at order 0, pattern 0, row 1, "
          "channel 2"}},
        // At tempo 150 (300 is beyond 255): rows of 4, 2, 2, 2 ticks for 3, 2, 3, 2, the note
        // of row 2 a tick late, the song's end on time.
        {"speed_one_spread",
         1,
         2,
         150,
         {{}, {}, {}, {49, 0, 0, 0}, {}},
         {"rows of lengths with no common divisor (player speed 1), tempo 150 too fast to "
          "double: odd rows made a tick longer or shorter, the song's time kept within a tick"}},
        // The loop plays rows 1 to 3 three times: A01 on row 2 takes 2 each time (62, 60, 58);
        // G20 halves what sounds (29); the delayed row 5 (9 ticks, A02 on 6 of them) is three
        // player rows: 27 and 25 at their starts; after it 46, halved: 23.
        {"flow_and_global_volume",
         0,
         3,
         125,
         {{49, 0, 0, 0},
          {},
          {},
          {0, 0x10 + 62, 0, 0},
          {},
          {},
          {0, 0x10 + 60, 0, 0},
          {},
          {},
          {0, 0x10 + 58, 0, 0},
          {0, 0x10 + 29, 0, 0},
          {},
          {0, 0x10 + 27, 0, 0},
          {0, 0x10 + 25, 0, 0},
          {0, 0x10 + 23, 0, 0}},
         {"volume slide (Axy), one volume per row at order 0, pattern 0, row 2, channel 0",
          "volume slide (Axy), one volume per row at order 0, pattern 0, row 5, channel 0",
          "volume or speed carried into the repeat from the restart position (it plays as the "
          "first time)"}},
        // E12 (up 32 at once) as two ticks of 16; E24 (down 64) as two of 32.
        {"fine_slides",
         0,
         3,
         125,
         {{49, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 2, 2}, {}},
         {"fine portamento up (E1x), as a slide over its row at order 0, pattern 0, row 1, "
          "channel 0",
          "fine portamento down (E2x), as a slide over its row at order 0, pattern 0, row 2, "
          "channel 0"}},
        // 110 in Amiga periods at C-4 rises 344 over the row: 11 linear steps (352), not 16.
        {"amiga_slide",
         0,
         3,
         125,
         {{49, 0, 0, 0}, {0, 0, 1, 11}, {}, {}},
         {"pitch slide in Amiga frequency units, as linear steps at the channel's pitch at order "
          "0, pattern 0, row 1, channel 0"}},
        // The sample stored at 4 times its points: its offset 9 01 is 9 04.
        {"low_rate_sample", 0, 3, 125, {{49, 0, 9, 4}, {}, {}, {}}, {}},
        // 110 on a speed-4 row slides 3 ticks of 16; split in two rows of one sliding tick
        // each, the first part slides to where the XM is after its first tick (16), the second
        // the rest (32).
        {"speed_groove",
         2,
         2,
         125,
         {{}, {}, {}, {49, 0, 1, 0x10}, {0, 0, 1, 0x20}, {}},
         {"portamento up on a row re-timed for a speed change at order 0, pattern 0, row 2, "
          "channel 2"}},
    };
    for (const Case& c : cases) {
        std::vector<XmReport> reports;
        const Module m = convert(xm_case(c.name), &reports);
        EXPECT_EQ(m.bytes[24], c.speed) << c.name;
        EXPECT_EQ(m.bytes[25], c.tempo) << c.name;
        const auto rows = unpack(m.pattern(0));
        ASSERT_EQ(rows.size(), c.rows.size()) << c.name;
        for (size_t r = 0; r < rows.size(); ++r) {
            const auto it = rows[r].find(c.channel);
            const Entry got = it == rows[r].end() ? Entry{} : it->second;
            EXPECT_EQ(got, c.rows[r])
                << c.name << " channel " << c.channel << " row " << r << ": volume "
                << int(got.volume) << " effect " << int(got.effect) << " " << int(got.param);
        }
        std::vector<std::string> texts;
        for (const auto& r : reports)
            if (r.channel == c.channel || r.channel < 0) texts.push_back(r.text());
        EXPECT_EQ(texts, c.reports) << c.name;
    }
}

// Each order position plays the rows its XM path reaches: a break ends a pattern and starts the
// next at its row, a jump on the last position is the restart.
TEST(XmCarryOver, BreaksAndTheLastJumpBecomeRowsAndTheRestart) {
    std::vector<XmReport> reports;
    const Module m = convert(xm_case("break_and_jump"), &reports);
    EXPECT_TRUE(reports.empty()) << reports.front().text();
    EXPECT_EQ(m.u32(8), 0u);   // restart
    EXPECT_EQ(m.bytes[24], 3); // the F01 after the break does not play
    const auto p0 = unpack(m.pattern(0)), p1 = unpack(m.pattern(1)), p2 = unpack(m.pattern(2));
    ASSERT_EQ(p0.size(), 4u);
    ASSERT_EQ(p1.size(), 2u);
    ASSERT_EQ(p2.size(), 2u);
    EXPECT_EQ(p0[0].at(0).note, 49);
    EXPECT_EQ(p1[0].at(0).note, 52); // row 2 of pattern 1 first
    EXPECT_TRUE(p1[1].empty());
    EXPECT_TRUE(p2[0].empty() && p2[1].empty()); // the note after the jump does not play
}

// A break's row is written in decimal digits (D12 is row 12, not 18): pattern 1 then plays its
// rows 12 to 19, the note on row 12 first.
TEST(XmCarryOver, BreakRowsAreDecimal) {
    Xm xm;
    xm.instruments.push_back(one_sample({.values = {0, 10, 20}}));
    xm.orders = {0, 1};
    xm.patterns.assign(2, XmPattern{});
    xm.patterns[0].cells[{0, 0}] = {0, 0, 0, 0xD, 0x12};
    xm.patterns[1].rows = 20;
    xm.patterns[1].cells[{12, 0}] = {52, 1, 0, 0, 0};
    const Module m = convert(xm);
    const auto p0 = unpack(m.pattern(0)), p1 = unpack(m.pattern(1));
    EXPECT_EQ(p0.size(), 1u);
    ASSERT_EQ(p1.size(), 8u);
    EXPECT_EQ(p1[0].at(0).note, 52);
}

// What the player then does with a converted module: the tick at which a channel's note
// starts, against the XM's rows. The groove's rows last 4, 2, 4, 2 ticks: row 2 at tick 6.
// Rows of 3 and 2 ticks at a doubled tempo: row 2 at XM tick 5, player tick 10; at tempo 150,
// rows of 4, 2, 2, 2: a tick late. A pattern loop plays rows 1 to 3 three times: the seventh
// row played (row 3 a second time) starts at tick 18.
TEST(XmCarryOver, ReTimedRowsPlayAtTheXmsRowLengths) {
    struct Case {
        const char* name;
        int channel;
        int speed, started;
    };
    const Case cases[] = {
        {"speed_groove", 2, 2, 6},
        {"speed_one_doubled", 1, 2, 10},
        {"speed_one_spread", 1, 2, 6},
    };
    for (const Case& c : cases) {
        XmConversion result = convert_xm(write_xm(xm_case(c.name)));
        testing::TestShow t(card_config(), false);
        Show& s = t.s();
        s.music = new (host_alloc(s.host, music_work_area_bytes)) MusicState{};
        ASSERT_EQ(load_module(s, result.module.data(), 0x240, 65536), 1);
        music_start(s, 0);
        int started = -1;
        for (int tick = 0; tick < 40 && started < 0; ++tick) {
            player_tick(s);
            if (s.music->channels[c.channel].active) started = tick;
        }
        EXPECT_EQ(s.music->player.speed, c.speed) << c.name;
        EXPECT_EQ(started, c.started) << c.name;
    }
}

// A one-point envelope holds its level while the key is down; after the key-off the note
// fades by the fadeout each tick to 0 (it used to be cut at once).
TEST(XmCarryOver, OnePointEnvelopeFadesOutAfterKeyOff) {
    XmConversion result = convert_xm(write_xm(xm_case("one_point_envelope")));
    const uint8_t* env = &result.module[load_u32(&result.module[336])] + 106;
    EXPECT_EQ(env[0], 1);            // two points
    EXPECT_EQ(load_u16(env + 4), 1); // lengths 1 and 0
    EXPECT_EQ(load_u16(env + 8), 0);
    EXPECT_EQ(load_u16(env + 6), 48); // both at the point's level
    EXPECT_EQ(load_u16(env + 10), 48);
    testing::TestShow t(card_config(), false);
    Show& s = t.s();
    s.music = new (host_alloc(s.host, music_work_area_bytes)) MusicState{};
    ASSERT_EQ(load_module(s, result.module.data(), 0x240, 65536), 1);
    music_start(s, 0);
    std::vector<int> volumes;
    for (int tick = 0; tick < 16; ++tick) {
        player_tick(s);
        volumes.push_back(s.music->channels[0].volume);
    }
    // Volume 64 doubled to 128, times 48/64: 96 while the key is down (rows 0 and 1, speed
    // 3); the key-off on row 2 (tick 6) starts the fade: 4096 of 32768 less each tick.
    const std::vector<int> expected = {96, 96, 96, 96, 96, 96, 96, 84,
                                       72, 60, 48, 36, 24, 12, 0,  0};
    EXPECT_EQ(volumes, expected);
}

// The last sample ends in what used to be the unsent tail: the block is now whole blocks of
// 16 bytes and the card holds the sample's last value and its guard.
TEST(XmCarryOver, LastSampleReachesTheCard) {
    XmConversion result = convert_xm(write_xm(xm_case("sample_tail")));
    const Module m{result.module};
    EXPECT_EQ(m.u32(32) % 16, 0u);
    EXPECT_EQ(m.u32(32), 32u); // 20 values, the guard, padding
    testing::TestShow t(card_config(), false);
    Show& s = t.s();
    s.music = new (host_alloc(s.host, music_work_area_bytes)) MusicState{};
    t.host().gf1.memory.assign(pc::gf1_memory_bytes, 0xAA);
    ASSERT_EQ(load_module(s, result.module.data(), 0x240, 65536), 1);
    const auto& memory = t.host().gf1.memory;
    const uint32_t end = load_u24(m.sample_header(1, 0) + 6);
    EXPECT_EQ(end, 19u);
    EXPECT_EQ(static_cast<int8_t>(memory[end]), 81);
    EXPECT_EQ(static_cast<int8_t>(memory[end + 1]), 0); // the guard after a one-shot
    for (uint32_t a = end + 2; a < 32; ++a) EXPECT_EQ(memory[a], 0) << a;
    EXPECT_EQ(memory[32], 0xAA); // nothing beyond the block
}

// Through the player: the pitch a channel has at the end of each row (1/256 semitone, larger
// = lower; C-4 of an untransposed sample is 0) against the XM's there.
TEST(XmCarryOver, PitchesFollowTheXmsSlides) {
    struct Case {
        const char* name;
        int channel;
        std::vector<int32_t> pitches; // per row, after its last tick
    };
    const std::vector<Case> cases = {
        // C-4 up to E-4 (-1024) at 320 a row, stopping there.
        {"tone_portamento", 0, {0, -320, -640, -960, -1024, -1024, -1024}},
        // E-4 down to C-4 within row 1.
        {"tone_portamento", 1, {-1024, 0, 0, 0, 0, 0, 0}},
        // E12: up 32; E24: down 64.
        {"fine_slides", 0, {0, -32, 32, 32}},
        // The XM's Amiga slide reaches -344; the player's steps -352.
        {"amiga_slide", 0, {0, -352, -352, -352}},
    };
    for (const Case& c : cases) {
        XmConversion result = convert_xm(write_xm(xm_case(c.name)));
        testing::TestShow t(card_config(), false);
        Show& s = t.s();
        s.music = new (host_alloc(s.host, music_work_area_bytes)) MusicState{};
        ASSERT_EQ(load_module(s, result.module.data(), 0x240, 65536), 1) << c.name;
        music_start(s, 0);
        const int speed = s.music->player.speed;
        std::vector<int32_t> pitches;
        for (size_t row = 0; row < c.pitches.size(); ++row) {
            for (int tick = 0; tick < speed; ++tick) player_tick(s);
            pitches.push_back(s.music->channels[c.channel].base_pitch);
        }
        EXPECT_EQ(pitches, c.pitches) << c.name << " channel " << c.channel;
    }
}

// A feature in every cell: the first places are listed, the others counted.
TEST(XmCarryOver, ReportsListTheFirstPlacesAndCountTheRest) {
    XmConversion result = convert_xm(write_xm(xm_case("many_unsupported")));
    ASSERT_EQ(result.reports.size(), static_cast<size_t>(xm_places_listed) + 1);
    EXPECT_EQ(result.places, 256u);
    EXPECT_EQ(result.reports[0].text(), "vibrato at order 0, pattern 0, row 0, channel 0");
    EXPECT_EQ(result.reports.back().text(), "vibrato, 252 more places");
}

// A sample played at low rates is stored at more points: the card's frequency value at C-4 of
// the sample two octaves down would be 48.5, made 48 (18 cents flat); at 4 times the points
// and two octaves more offset it is 194.2, made 194. The points between the old ones are
// their means, the loop's last gap reaching back to its start; loop and offsets scale with it.
TEST(XmConvert, LowRateSamplesAreStoredAtMorePoints) {
    std::vector<XmReport> reports;
    const Module m = convert(xm_case("low_rate_sample"), &reports);
    EXPECT_TRUE(reports.empty()) << reports.front().text();
    const uint8_t* h = m.sample_header(1, 0);
    EXPECT_EQ(load_u24(h + 0), 0u);
    EXPECT_EQ(load_u24(h + 3), 400u);  // loop start 100
    EXPECT_EQ(load_u24(h + 6), 2400u); // 600 points
    EXPECT_EQ(load_i16(h + 12), 0);    // -24 semitones and two octaves up
    const uint8_t* high = m.sample_header(2, 0);
    EXPECT_EQ(load_u24(high + 6) - load_u24(high + 0), 32u); // played at C-6: as it is
    EXPECT_EQ(load_i16(high + 12), 0);
    const std::vector<int8_t> data = m.data_8();
    // Points 0 and 1 (-50, -43), then the loop's last (2) and its first (44) as the guard.
    const std::vector<int8_t> first(data.begin(), data.begin() + 5);
    EXPECT_EQ(first, (std::vector<int8_t>{-50, -48, -46, -44, -43}));
    const std::vector<int8_t> last(data.begin() + 2396, data.begin() + 2401);
    EXPECT_EQ(last, (std::vector<int8_t>{2, 13, 23, 34, 44}));

    XmConversion result = convert_xm(write_xm(xm_case("low_rate_sample")));
    testing::TestShow t(card_config(), false);
    Show& s = t.s();
    s.music = new (host_alloc(s.host, music_work_area_bytes)) MusicState{};
    ASSERT_EQ(load_module(s, result.module.data(), 0x240, 65536), 1);
    music_start(s, 0);
    player_tick(s);
    EXPECT_EQ(s.music->channels[0].frequency_control, 194);

    // Without card memory to spare the sample stays as it is, and the report says so.
    Xm full = xm_case("low_rate_sample");
    XmSample big;
    big.values.assign(card_memory_bytes - 734, 0);
    full.instruments.push_back(one_sample(big));
    const Module kept = convert(full, &reports);
    EXPECT_EQ(load_u24(kept.sample_header(1, 0) + 6), 599u + 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text(), "sample 0 plays 20 cents flat on average (no card memory left "
                                 "to store it at twice its points) at instrument 1");
    EXPECT_EQ(reports[0].loss, XmLoss::approximated);
}

// Samples beyond the card's memory: 16-bit ones are stored as 8-bit, the largest first, until
// the rest fit; one longer than a bank is stored as 8-bit whatever the memory.
TEST(XmConvert, SixteenBitSamplesAreNarrowedToFitTheCard) {
    std::vector<XmReport> reports;
    const Module m = convert(xm_case("over_memory"), &reports);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text(), "16-bit sample 0 stored as 8-bit (the samples need more than "
                                 "the card's 1 MiB) at instrument 3");
    EXPECT_EQ(reports[0].loss, XmLoss::approximated);
    EXPECT_EQ(m.sample_header(2, 0)[9], 0x04); // still 16-bit, in the last bank
    EXPECT_EQ(load_u24(m.sample_header(2, 0)), 0xC0000u);
    const uint8_t* h = m.sample_header(3, 0);
    EXPECT_EQ(h[9], 0x00);
    EXPECT_EQ(load_u24(h + 0), 600001u); // after the 8-bit sample and its guard
    const std::vector<int8_t> data = m.data_8();
    // 1000, -1000 and 32767 to the nearest 8-bit value (32767 rounds to 128: the top).
    EXPECT_EQ(data[600001], 4);
    EXPECT_EQ(data[600002], -4);
    EXPECT_EQ(data[600003], 127);

    Xm long_one;
    long_one.instruments.push_back(one_sample({.values = {1, 2, 3}}));
    XmSample wide;
    wide.is_16bit = true;
    wide.values.assign(140000, -300);
    long_one.instruments.push_back(one_sample(wide));
    const Module narrowed = convert(long_one, &reports);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text(),
              "16-bit sample 0 longer than a 256 KiB card bank, stored as 8-bit at instrument 2");
    EXPECT_EQ(narrowed.sample_header(2, 0)[9], 0x00);
    EXPECT_EQ(narrowed.data_8()[4], -1);
}

// --- what is refused ----------------------------------------------------------------------------

TEST(XmConvert, UnreadableInputIsRefusedWithAReason) {
    Xm good;
    good.instruments.push_back(one_sample({.values = {1, 2, 3, 4}}));
    const std::vector<uint8_t> bytes = write_xm(good);
    EXPECT_NO_THROW(convert_xm(bytes));

    struct Case {
        std::vector<uint8_t> input;
        const char* reason;
    };
    std::vector<Case> cases;
    std::vector<uint8_t> bad_signature = bytes;
    bad_signature[0] = 'e';
    cases.push_back({bad_signature, "not an XM module (signature missing)"});
    cases.push_back({{bytes.begin(), bytes.begin() + 60}, "file ends inside the header"});
    cases.push_back({{bytes.begin(), bytes.end() - 1}, "file ends inside sample data"});
    Xm old = good;
    old.version = 0x0103;
    cases.push_back({write_xm(old), "XM version 1.3 is not 1.4"});
    Xm packed = good;
    packed.instruments[0].samples[0].compression = 0xAD;
    cases.push_back({write_xm(packed), "instrument 1 has compressed (ADPCM) sample data"});
    Xm no_speed = good;
    no_speed.speed = 0;
    cases.push_back({write_xm(no_speed), "initial speed 0 or tempo 125 is not 1 to 255"});
    Xm huge = good;
    XmSample big;
    big.values.assign(card_memory_bytes, 0);
    huge.instruments.push_back(one_sample(big));
    cases.push_back({write_xm(huge), "the samples need more than the card's 1 MiB"});
    for (const Case& c : cases) {
        try {
            convert_xm(c.input);
            ADD_FAILURE() << "accepted: " << c.reason;
        } catch (const XmFormatError& e) {
            EXPECT_EQ(std::string(e.what()), c.reason);
        }
    }
}

TEST(XmConvert, EveryCutOfAFileIsRefusedWithoutReadingPastIt) {
    Xm xm;
    xm.patterns[0].cells[{1, 2}] = {49, 1, 0x30, 0x8, 0x20};
    XmInstrument ins = one_sample({.values = {1, -2, 3, -4},
                                   .is_16bit = true,
                                   .loop_type = 1,
                                   .loop_start = 1,
                                   .loop_length = 2});
    ins.volume_envelope = {{0, 64}, {8, 0}};
    xm.instruments.push_back(ins);
    const std::vector<uint8_t> bytes = write_xm(xm);
    for (size_t n = 0; n < bytes.size(); ++n) {
        // A copy of exactly n bytes, so that a read past the cut is seen by the sanitizers.
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        EXPECT_THROW(convert_xm(cut), XmFormatError) << "cut at " << n << " of " << bytes.size();
    }
}

// --- the tool -----------------------------------------------------------------------------------

class Xm2Mxm : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("xm2mxm_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // The tool is built beside the tests: <build>/tools/xm2mxm, tests in <build>/tests.
        tool_ = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                "tools" / "xm2mxm";
        ASSERT_TRUE(std::filesystem::exists(tool_)) << tool_;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    int run(const Xm& xm, const std::string& options, std::string* message) {
        const auto in = dir_ / "in.xm";
        const std::vector<uint8_t> bytes = write_xm(xm);
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        const auto err = dir_ / "err.txt";
        const std::string command = tool_.string() + " " + in.string() + " " + out().string() +
                                    " " + options + " 2>" + err.string();
        const int status = std::system(command.c_str());
        std::ifstream e(err);
        message->assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
        return WEXITSTATUS(status);
    }
    std::filesystem::path out() const { return dir_ / "out.mxm"; }

    std::filesystem::path dir_, tool_;
};

TEST_F(Xm2Mxm, StrictTurnsAReportIntoAnErrorAndLeavesNoFile) {
    Xm xm;
    xm.instruments.push_back(one_sample({.values = {1}}));
    xm.patterns[0].cells[{2, 1}] = {0, 0, 0, 0x4, 0x11};
    std::string message;

    EXPECT_EQ(run(xm, "", &message), 0);
    EXPECT_EQ(message, "xm2mxm: " + (dir_ / "in.xm").string() +
                           ": not kept: vibrato at order 0, pattern 0, row 2, channel 1\n");
    EXPECT_EQ(std::filesystem::file_size(out()), convert_xm(write_xm(xm)).module.size());
    std::filesystem::remove(out());

    EXPECT_EQ(run(xm, "--strict", &message), 1);
    EXPECT_EQ(message, "xm2mxm: " + (dir_ / "in.xm").string() +
                           ": 1 feature(s) the player approximates or does not keep, first: "
                           "vibrato at order 0, pattern 0, row 2, channel 1\n");
    EXPECT_FALSE(std::filesystem::exists(out()));
    EXPECT_FALSE(std::filesystem::exists(out().string() + ".tmp"));

    EXPECT_EQ(run(xm_case("tone_portamento"), "--strict", &message), 1);
    EXPECT_EQ(message, "xm2mxm: " + (dir_ / "in.xm").string() +
                           ": 5 feature(s) the player approximates or does not keep, first: tone "
                           "portamento (3xx), as pitch slides that stop at the note at order 0, "
                           "pattern 0, row 1, channel 0\n");
    EXPECT_EQ(run(xm_case("volume_slides"), "", &message), 0);
    EXPECT_NE(message.find("approximated: volume slide (Axy), one volume per row at order 0"),
              std::string::npos)
        << message;
}

TEST_F(Xm2Mxm, BadInputFailsWithOneLine) {
    Xm xm;
    xm.version = 0x0102;
    std::string message;
    EXPECT_EQ(run(xm, "--strict", &message), 1);
    EXPECT_EQ(message, "xm2mxm: " + (dir_ / "in.xm").string() + ": XM version 1.2 is not 1.4\n");
    EXPECT_FALSE(std::filesystem::exists(out()));
}

// Odd inputs and outputs: the input is read as retrace --module reads a module (bounded, a
// folder or a silent pipe refused), the output written as retrace writes its files (a link
// at any name beside it never followed, a pipe or device written in place). Each case: the
// input, the output, the exit code and the one line said ("" for none).
TEST_F(Xm2Mxm, OddInputsAndOutputsEndAsTheyShould) {
    Xm xm;
    xm.instruments.push_back(one_sample({.values = {1, 2, 3}}));
    const std::vector<uint8_t> bytes = write_xm(xm);
    const std::vector<uint8_t> module = convert_xm(bytes).module;
    const std::string in = (dir_ / "in.xm").string(), out = this->out().string();
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // A module too long to be one, with an XM's signature.
    std::vector<uint8_t> long_xm = bytes;
    long_xm.resize(17u << 20);
    std::ofstream(dir_ / "long.xm", std::ios::binary)
        .write(reinterpret_cast<const char*>(long_xm.data()),
               static_cast<std::streamsize>(long_xm.size()));
    std::filesystem::create_directory(dir_ / "folder");
    ASSERT_EQ(::mkfifo((dir_ / "silent").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir_ / "pipe.mxm").c_str(), 0600), 0);
    std::ofstream(dir_ / "victim") << "mine";
    const std::string d = dir_.string() + "/";
    struct Case {
        std::string what, in, out;
        int exit_code;
        std::string said;
    };
    const Case cases[] = {
        {"the input as the output", in, in, 1,
         "xm2mxm: " + in + " is the input; the converted module needs a file of its own\n"},
        {"the input as the output by another path", in, d + "folder/../in.xm", 1,
         "xm2mxm: " + d +
             "folder/../in.xm is the input; the converted module needs a file of "
             "its own\n"},
        {"a folder as input", d + "folder", out, 1,
         "xm2mxm: " + d + "folder: is a folder, not a module\n"},
        {"an endless device as input", "/dev/zero", out, 1,
         "xm2mxm: /dev/zero: not a module (neither the show's format nor XM)\n"},
        {"a pipe nobody writes to", d + "silent", out, 1,
         "xm2mxm: " + d + "silent: is not a regular file, and nothing came from it for 5 s\n"},
        {"an XM longer than a module may be", d + "long.xm", out, 1,
         "xm2mxm: " + d +
             "long.xm: XM file is 17825792 bytes, more than the 16 MiB a module "
             "may take\n"},
        {"a full device as output", in, "/dev/full", 1,
         "xm2mxm: cannot write /dev/full: No space left on device\n"},
        {"an output in no folder", in, d + "missing/out.mxm", 1,
         "xm2mxm: cannot write " + d + "missing/out.mxm: No such file or directory\n"},
        {"a link at the old temporary name", in, out, 0, ""},
        {"a pipe as output", in, d + "pipe.mxm", 0, ""},
    };
    // What used to be the temporary name, a link to a file of someone else's.
    std::filesystem::create_symlink(dir_ / "victim", out + ".tmp");
    // The pipe's reader, for the last case (for a while: a tool that replaced the pipe would
    // leave it waiting).
    const std::string got = d + "got.mxm";
    const std::string reader = "timeout 60 cat '" + d + "pipe.mxm' > '" + got + "' &";
    ASSERT_EQ(std::system(reader.c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string err = d + "err.txt";
        // Bounded from outside too: a tool that waits on the pipe fails here instead of
        // holding the test.
        const int status = std::system(
            ("timeout 60 '" + tool_.string() + "' '" + c.in + "' '" + c.out + "' 2> " + err)
                .c_str());
        std::ifstream e(err);
        const std::string said((std::istreambuf_iterator<char>(e)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
        EXPECT_EQ(said, c.said);
        if (c.exit_code != 0 && c.out == out) {
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
    // The input is the XM it was; the link and what it points at stand as they were; the
    // output is the module.
    EXPECT_EQ(std::filesystem::file_size(in), bytes.size());
    EXPECT_TRUE(std::filesystem::is_symlink(out + ".tmp"));
    std::ifstream victim(dir_ / "victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "mine");
    EXPECT_EQ(std::filesystem::file_size(out), module.size());
    // The pipe stays a pipe, and its reader got the module.
    EXPECT_TRUE(std::filesystem::is_fifo(dir_ / "pipe.mxm"));
    for (int wait = 0; wait < 100 && std::filesystem::file_size(got) < module.size(); ++wait)
        ::usleep(20000);
    EXPECT_EQ(std::filesystem::file_size(got), module.size());
    // Nothing else is left beside them: no temporary file.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"err.txt", "folder", "got.mxm", "in.xm", "long.xm",
                                        "out.mxm", "out.mxm.tmp", "pipe.mxm", "silent", "victim"}));
}

// --- the show's own soundtrack -----------------------------------------------------------------

// The embedded module, converted from the committed XM by the build, through the player from
// its first row until the song comes back to its restart position: it lasts as long as the
// show (110.2 s) and no voice is still sounding a looped sample when it loops, so the restart
// begins from silence as the start did.
TEST(EmbeddedSoundtrack, PlaysItsWholeLengthAndEndsWithEveryLoopedVoiceReleased) {
    pc::MachineConfig config;
    config.environment = {"ULTRASND=240,1,1,11,7"};
    testing::TestShow t(config, false);
    Show& s = t.s();
    uint8_t* area = host_alloc(s.host, music_work_area_bytes);
    ASSERT_NE(area, nullptr);
    s.music = new (area) MusicState{};
    std::vector<uint8_t> module(soundtrack_mxm, soundtrack_mxm + soundtrack_mxm_size);
    ASSERT_EQ(load_module(s, module.data(), 0x240, 65536), 1);
    music_start(s, 0);
    const PlayerState& p = s.music->player;
    const uint32_t song_length = load_u32(&module[4]);
    const uint32_t restart = load_u32(&module[8]);
    const uint32_t channels = load_u32(&module[12]);
    EXPECT_GE(channels, 14u); // 14 to 16 voices keep the chip's output at 38.6 to 44.1 kHz
    EXPECT_LE(channels, 16u);

    uint64_t row_ticks = 0;
    uint32_t furthest_order = 0;
    std::vector<std::string> sounding;
    for (uint64_t tick = 0; tick < 20000; ++tick) {
        player_tick(s);
        if (!p.new_row) continue;
        if (row_ticks > 0 && p.order_position == restart && p.row == 0) break;
        ++row_ticks;
        furthest_order = std::max(furthest_order, p.order_position);
        if (p.order_position != song_length - 1 || p.row + 1 != p.pattern_rows) continue;
        // The last row of the song: run its remaining ticks, then look at every voice.
        for (int k = 1; k < p.speed; ++k) player_tick(s);
        sounding.clear();
        for (uint32_t c = 0; c < channels; ++c) {
            const ChannelState& ch = s.music->channels[c];
            if (ch.active && (ch.voice_mode & 0x08) && ch.volume > 0)
                sounding.push_back("channel " + std::to_string(c) + " at volume " +
                                   std::to_string(ch.volume));
        }
    }
    EXPECT_EQ(furthest_order, song_length - 1);
    const double seconds = static_cast<double>(row_ticks) * p.speed * 23868 / 1193180;
    EXPECT_NEAR(seconds, 110.2, 0.2);
    EXPECT_TRUE(sounding.empty()) << sounding.front();
}

} // namespace
} // namespace retrace
