// Writes the fuzzers' seed files: small modules in the show's format and the same songs as
// XM, each reaching a different part of the player (16-bit and looped samples, envelopes
// with sustain and loop, slow tempos whose ticks are split, key-offs, slides, arpeggios, an
// envelope segment of the longest length); and songs of the size people write, as XM and as
// the module the converter makes of them: one whose 16-bit samples fill the card's 1 MiB
// nearly to the end (a bank each), and one of many patterns on 16 channels. Every file is
// checked as the program would check it before it is written.
// Usage: fuzz_make_corpus DIR  (writes DIR/module/*.mxm and DIR/xm/*.xm)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "module_tools/module_check.h"
#include "module_tools/xm_convert.h"
#include "music/module_writer.h"

namespace {

using namespace retrace::testing;

SongSample ramp_sample(int length, bool wide, LoopMode loop) {
    SongSample s;
    for (int i = 0; i < length; ++i)
        s.data.push_back(static_cast<int16_t>(wide ? i * 997 - 16000 : (i * 7) % 256 - 128));
    s.sixteen_bit = wide;
    s.loop = loop;
    if (loop != LoopMode::none) {
        s.loop_start = static_cast<uint32_t>(length / 4);
        s.loop_length = static_cast<uint32_t>(length / 2);
    }
    return s;
}

Song song(uint8_t speed, uint8_t tempo, uint32_t channels) {
    SongInstrument plain;
    plain.samples = {ramp_sample(48, false, LoopMode::none),
                     ramp_sample(32, true, LoopMode::forward)};
    for (int n = 48; n < 96; ++n) plain.note_sample[n] = 1;
    plain.volume_envelope.points = {{3, 64}, {5, 40}, {6, 20}, {0, 0}};
    plain.volume_envelope.sustain_point = 1;
    plain.fadeout = 2000;
    SongInstrument looped;
    looped.samples = {ramp_sample(64, false, LoopMode::bidirectional)};
    looped.volume_envelope.points = {{2, 64}, {2, 10}, {2, 50}};
    looped.volume_envelope.loop_start_point = 0;
    looped.volume_envelope.loop_end_point = 2;
    Song s;
    s.channel_count = channels;
    s.speed = speed;
    s.tempo = tempo;
    s.instruments = {plain, looped};
    SongPattern& a = s.add_pattern(8);
    a.cells[0][0] = {49, 1, 0x40, 0, 0};
    a.cells[1][1 % channels] = {61, 2, 0, 0, 0x37};
    a.cells[2][0] = {0, 0, 0, 1, 8};
    a.cells[4][0] = {97, 0, 0, 0, 0};
    a.cells[5][channels - 1] = {70, 1, 0xC4, 9, 1};
    SongPattern& b = s.add_pattern(4);
    b.cells[0][0] = {40, 2, 0, 2, 3};
    b.cells[2][0] = {0, 0, 0, 20, 0};
    s.orders = {0, 1, 0};
    s.restart_position = 1;
    return s;
}

// One note held over a volume envelope of the longest segment (65535 ticks, 0 to 64) at the
// fastest tempo: the envelope's arithmetic over a whole segment, some six minutes of show.
Song long_envelope() {
    SongInstrument held;
    held.samples = {ramp_sample(64, true, LoopMode::forward)};
    held.volume_envelope.points = {{65535, 0}, {0, 64}};
    Song s;
    s.channel_count = 1;
    s.speed = 31;
    s.tempo = 255;
    s.instruments = {held};
    s.add_pattern(1).cells[0][0] = {49, 1, 0, 0, 0};
    s.add_pattern(1);
    s.orders = {0, 1};
    s.restart_position = 1;
    return s;
}

// The same numbers on every machine: a linear congruential generator of our own.
struct Dice {
    uint32_t state = 2463534242u;
    uint32_t next(uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    }
};

// A tone with a few harmonics and a slow swell, `frames` long: what a sampled instrument's
// waveform looks like to the mixer (no two neighbours alike, smooth enough to loop).
SongSample tone(uint32_t frames, bool wide, double period, LoopMode loop) {
    SongSample s;
    s.data.resize(frames);
    const double full = wide ? 30000.0 : 120.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = 2 * 3.141592653589793 * i / period;
        const double swell = 0.6 + 0.4 * std::sin(2 * 3.141592653589793 * i / (frames + 1.0));
        s.data[i] = static_cast<int16_t>(
            full * swell * (0.6 * std::sin(t) + 0.25 * std::sin(3 * t) + 0.15 * std::sin(7 * t)));
    }
    s.sixteen_bit = wide;
    s.loop = loop;
    if (loop != LoopMode::none) {
        s.loop_start = frames / 3;
        s.loop_length = frames - frames / 3 - 1;
    }
    return s;
}

SongInstrument instrument_of(SongSample sample, uint16_t fadeout, bool sustained) {
    SongInstrument ins;
    ins.samples = {std::move(sample)};
    ins.fadeout = fadeout;
    if (sustained) {
        ins.volume_envelope.points = {{4, 64}, {20, 48}, {40, 32}, {60, 0}};
        ins.volume_envelope.sustain_point = 1;
    } else {
        ins.volume_envelope.points = {{8, 64}, {16, 40}, {16, 56}};
        ins.volume_envelope.loop_start_point = 1;
        ins.volume_envelope.loop_end_point = 2;
    }
    return ins;
}

// Patterns as a tracker fills them: notes on about a third of the cells, with volumes,
// the common effects (arpeggio, slides, tone portamento, vibrato, volume slides, offsets,
// pans, fine slides, retriggers, note cuts and delays) and the odd speed or tempo change.
void fill_patterns(Song& song, uint32_t patterns, uint32_t rows, Dice& dice) {
    const auto instruments = static_cast<uint32_t>(song.instruments.size());
    for (uint32_t p = 0; p < patterns; ++p) {
        SongPattern& pattern = song.add_pattern(rows);
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t c = 0; c < song.channel_count; ++c) {
                SongCell& cell = pattern.cells[r][c];
                const uint32_t roll = dice.next(100);
                if (roll < 30) {
                    cell.note = static_cast<uint8_t>(25 + dice.next(60));
                    cell.instrument = static_cast<uint8_t>(1 + dice.next(instruments));
                } else if (roll < 33) {
                    cell.note = 97; // key off
                }
                if (dice.next(4) == 0) cell.volume = static_cast<uint8_t>(0x10 + dice.next(65));
                // A common effect in its usual range on about a third of the cells, and now and
                // then a change of speed or tempo.
                struct Effect {
                    uint8_t number;
                    uint32_t lowest, values;
                };
                static constexpr Effect effects[] = {
                    {0, 0x37, 1},    // arpeggio
                    {1, 1, 16},      // slide up
                    {2, 1, 16},      // slide down
                    {3, 4, 32},      // tone portamento
                    {4, 0x11, 0x60}, // vibrato
                    {10, 0x04, 1},   // volume slide down
                    {10, 0x40, 1},   // volume slide up
                    {9, 0, 64},      // sample offset
                    {8, 0, 256},     // pan
                    {36 + 1, 0, 16}, // fine slide up
                    {36 + 9, 1, 6},  // retrigger
                    {36 + 12, 1, 5}, // note cut
                    {36 + 13, 1, 5}, // note delay
                    {15, 2, 5},      // speed
                    {15, 90, 100},   // tempo
                };
                const uint32_t pick = dice.next(40);
                if (pick < std::size(effects) &&
                    (effects[pick].number != 15 || dice.next(8) == 0)) {
                    cell.effect = effects[pick].number;
                    cell.parameter = static_cast<uint8_t>(effects[pick].lowest +
                                                          dice.next(effects[pick].values));
                }
            }
        }
    }
    song.orders.clear();
    for (uint32_t i = 0; i < patterns + patterns / 2 && i < 256; ++i)
        song.orders.push_back(static_cast<uint8_t>(i < patterns ? i : dice.next(patterns)));
    song.restart_position = static_cast<uint32_t>(song.orders.size() / 3);
}

// Four 16-bit samples of 120000 frames after one short 8-bit one: each takes a 256 KiB bank
// of its own (a 16-bit voice cannot cross one), and the last ends 22 KiB before the card's end.
Song near_card_limit() {
    Song s;
    s.channel_count = 8;
    s.speed = 6;
    s.tempo = 125;
    s.instruments = {instrument_of(tone(2000, false, 40, LoopMode::forward), 800, true),
                     instrument_of(tone(120000, true, 91.3, LoopMode::forward), 300, true),
                     instrument_of(tone(120000, true, 57.1, LoopMode::bidirectional), 0, false),
                     instrument_of(tone(120000, true, 130.7, LoopMode::none), 1200, true),
                     instrument_of(tone(120000, true, 23.9, LoopMode::forward), 500, false)};
    for (SongInstrument& ins : s.instruments) ins.note_sample.fill(0);
    Dice dice;
    fill_patterns(s, 24, 64, dice);
    return s;
}

// 16 channels, 64 patterns of 64 rows, twelve instruments of both widths: the pattern data
// people's longer songs have, with some 200 KiB of samples.
Song many_patterns() {
    Song s;
    s.channel_count = 16;
    s.speed = 4;
    s.tempo = 140;
    Dice dice;
    dice.state = 97;
    for (int i = 0; i < 12; ++i) {
        const bool wide = i % 3 == 0;
        const uint32_t frames = wide ? 6000 + 500 * i : 8000 + 1500 * i;
        const LoopMode loop = i % 4 == 1   ? LoopMode::none
                              : i % 4 == 2 ? LoopMode::bidirectional
                                           : LoopMode::forward;
        s.instruments.push_back(instrument_of(tone(frames, wide, 20.0 + 9.7 * i, loop),
                                              static_cast<uint16_t>(200 * i), i % 2 == 0));
    }
    fill_patterns(s, 64, 64, dice);
    return s;
}

bool write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_make_corpus DIR\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir / "module");
    std::filesystem::create_directories(dir / "xm");
    const struct {
        const char* name;
        Song s;
    } songs[] = {{"four_channels", song(3, 125, 4)},
                 {"slow_tempo", song(1, 40, 2)},
                 {"one_channel", song(6, 255, 1)},
                 {"long_envelope", long_envelope()}};
    for (const auto& e : songs) {
        if (!write(dir / "module" / (std::string(e.name) + ".mxm"), write_mxm(e.s)) ||
            !write(dir / "xm" / (std::string(e.name) + ".xm"), write_xm(e.s))) {
            std::cerr << "fuzz_make_corpus: cannot write into " << dir << "\n";
            return 1;
        }
    }
    // The songs of real size: their module is the converter's (it lays 16-bit samples out
    // in the card's banks).
    const struct {
        const char* name;
        Song s;
    } large[] = {{"near_card_limit", near_card_limit()}, {"many_patterns", many_patterns()}};
    for (const auto& e : large) {
        const std::vector<uint8_t> xm = write_xm(e.s);
        std::vector<uint8_t> module;
        try {
            module = retrace::convert_xm(xm).module;
        } catch (const retrace::XmFormatError& error) {
            std::cerr << "fuzz_make_corpus: " << e.name << ": " << error.what() << "\n";
            return 1;
        }
        if (const std::string problem = retrace::check_module(module); !problem.empty()) {
            std::cerr << "fuzz_make_corpus: " << e.name << ": " << problem << "\n";
            return 1;
        }
        if (!write(dir / "module" / (std::string(e.name) + ".mxm"), module) ||
            !write(dir / "xm" / (std::string(e.name) + ".xm"), xm)) {
            std::cerr << "fuzz_make_corpus: cannot write into " << dir << "\n";
            return 1;
        }
        std::cout << e.name << ": XM " << xm.size() << " bytes, module " << module.size()
                  << " bytes\n";
    }
    return 0;
}
