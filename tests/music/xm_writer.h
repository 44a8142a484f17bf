// A small XM writer for tests: modules of a few patterns, instruments and samples, written as
// a tracker saves them (packed pattern cells, delta-coded samples), and the small modules the
// converter's cases are made of (tests/xm_cases writes them to files for xm2mxm).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace retrace::testing {

struct XmCell {
    uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};

struct XmSample {
    std::vector<int> values;
    bool is_16bit = false;
    uint8_t loop_type = 0;                    // 1 forward, 2 ping-pong
    uint32_t loop_start = 0, loop_length = 0; // in sample frames
    uint8_t volume = 64, pan = 128, compression = 0;
    int8_t finetune = 0, relative_note = 0;
};

struct XmInstrument {
    std::vector<XmSample> samples;
    std::array<uint8_t, 96> note_sample{};
    std::vector<std::pair<uint16_t, uint16_t>> volume_envelope; // (tick, level), empty = off
    int sustain = -1, loop_start = -1, loop_end = -1;
    bool panning_envelope = false;
    uint8_t vibrato_depth = 0;
    uint16_t fadeout = 0;
};

struct XmPattern {
    int rows = 4;
    std::map<std::pair<int, int>, XmCell> cells; // (row, channel)
};

struct Xm {
    int channels = 4;
    uint16_t flags = 1, speed = 3, tempo = 125, restart = 0;
    std::vector<uint8_t> orders{0};
    std::vector<XmPattern> patterns{XmPattern{}};
    std::vector<XmInstrument> instruments;
    uint16_t version = 0x0104;
};

inline void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, static_cast<uint16_t>(x));
    put16(v, static_cast<uint16_t>(x >> 16));
}
inline void pad_to(std::vector<uint8_t>& v, size_t size) {
    v.resize(size, 0);
}

inline std::vector<uint8_t> write_xm(const Xm& xm) {
    std::vector<uint8_t> out;
    const std::string signature = "Extended Module: ";
    out.insert(out.end(), signature.begin(), signature.end());
    pad_to(out, 37);
    out.push_back(0x1A);
    pad_to(out, 58);
    put16(out, xm.version);
    put32(out, 276);
    put16(out, static_cast<uint16_t>(xm.orders.size()));
    put16(out, xm.restart);
    put16(out, static_cast<uint16_t>(xm.channels));
    put16(out, static_cast<uint16_t>(xm.patterns.size()));
    put16(out, static_cast<uint16_t>(xm.instruments.size()));
    put16(out, xm.flags);
    put16(out, xm.speed);
    put16(out, xm.tempo);
    out.insert(out.end(), xm.orders.begin(), xm.orders.end());
    pad_to(out, 336);
    for (const auto& p : xm.patterns) {
        std::vector<uint8_t> data;
        for (int row = 0; row < p.rows; ++row) {
            for (int c = 0; c < xm.channels; ++c) {
                auto it = p.cells.find({row, c});
                const XmCell cell = it == p.cells.end() ? XmCell{} : it->second;
                const uint8_t fields[5] = {cell.note, cell.instrument, cell.volume, cell.effect,
                                           cell.param};
                uint8_t mask = 0x80;
                for (int b = 0; b < 5; ++b)
                    if (fields[b]) mask |= static_cast<uint8_t>(1 << b);
                data.push_back(mask);
                for (uint8_t f : fields)
                    if (f) data.push_back(f);
            }
        }
        put32(out, 9);
        out.push_back(0);
        put16(out, static_cast<uint16_t>(p.rows));
        put16(out, static_cast<uint16_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    for (const auto& ins : xm.instruments) {
        const size_t at = out.size();
        put32(out, ins.samples.empty() ? 29 : 263);
        pad_to(out, at + 27);
        put16(out, static_cast<uint16_t>(ins.samples.size()));
        if (ins.samples.empty()) continue;
        put32(out, 40);
        out.insert(out.end(), ins.note_sample.begin(), ins.note_sample.end());
        for (auto [x, y] : ins.volume_envelope) {
            put16(out, x);
            put16(out, y);
        }
        pad_to(out, at + 177);
        for (int i = 0; i < 2 && ins.panning_envelope; ++i) {
            put16(out, static_cast<uint16_t>(i * 10));
            put16(out, 32);
        }
        pad_to(out, at + 225);
        const bool vol_on = !ins.volume_envelope.empty();
        const uint8_t vol_type =
            (vol_on ? 1 : 0) | (ins.sustain >= 0 ? 2 : 0) | (ins.loop_start >= 0 ? 4 : 0);
        const uint8_t tail[14] = {static_cast<uint8_t>(ins.volume_envelope.size()),
                                  static_cast<uint8_t>(ins.panning_envelope ? 2 : 0),
                                  static_cast<uint8_t>(std::max(ins.sustain, 0)),
                                  static_cast<uint8_t>(std::max(ins.loop_start, 0)),
                                  static_cast<uint8_t>(std::max(ins.loop_end, 0)),
                                  0,
                                  0,
                                  0,
                                  vol_type,
                                  static_cast<uint8_t>(ins.panning_envelope ? 1 : 0),
                                  0,
                                  0,
                                  ins.vibrato_depth,
                                  0};
        out.insert(out.end(), tail, tail + 14);
        put16(out, ins.fadeout);
        pad_to(out, at + 263);
        for (const auto& s : ins.samples) {
            const uint32_t width = s.is_16bit ? 2 : 1;
            put32(out, static_cast<uint32_t>(s.values.size()) * width);
            put32(out, s.loop_start * width);
            put32(out, s.loop_length * width);
            out.push_back(s.volume);
            out.push_back(static_cast<uint8_t>(s.finetune));
            out.push_back(static_cast<uint8_t>(s.loop_type | (s.is_16bit ? 0x10 : 0)));
            out.push_back(s.pan);
            out.push_back(static_cast<uint8_t>(s.relative_note));
            out.push_back(s.compression);
            pad_to(out, out.size() + 22);
        }
        for (const auto& s : ins.samples) {
            int previous = 0;
            for (int v : s.values) {
                if (s.is_16bit)
                    put16(out, static_cast<uint16_t>(v - previous));
                else
                    out.push_back(static_cast<uint8_t>(v - previous));
                previous = v;
            }
        }
    }
    return out;
}

inline XmInstrument one_sample(XmSample s) {
    XmInstrument ins;
    ins.samples.push_back(std::move(s));
    return ins;
}

// The converter's cases, one small module each, named for what they hold.
struct XmCase {
    std::string name;
    Xm xm;
};

inline std::vector<XmCase> xm_cases() {
    std::vector<XmCase> cases;
    auto instrument = [](uint8_t volume = 64) {
        XmSample s;
        for (int i = 0; i < 32; ++i) s.values.push_back((i % 8) * 16 - 64);
        s.loop_type = 1;
        s.loop_length = 32;
        s.volume = volume;
        return one_sample(s);
    };
    {
        // One volume-envelope point at 48, fadeout 4096: a key-off fades the note out.
        Xm xm;
        XmInstrument ins = instrument();
        ins.volume_envelope = {{0, 48}};
        ins.fadeout = 4096;
        xm.instruments.push_back(ins);
        xm.patterns[0].cells[{0, 0}] = {49, 1, 0, 0, 0};
        xm.patterns[0].cells[{2, 0}] = {97, 0, 0, 0, 0};
        xm.patterns[0].rows = 8;
        cases.push_back({"one_point_envelope", xm});
    }
    {
        // A one-shot whose last values (and guard) lie past the last whole block of 16 bytes.
        Xm xm;
        XmSample s;
        for (int i = 0; i < 20; ++i) s.values.push_back(100 - i);
        xm.instruments.push_back(one_sample(s));
        xm.patterns[0].cells[{0, 0}] = {49, 1, 0, 0, 0};
        cases.push_back({"sample_tail", xm});
    }
    {
        // Set volume, beside the column's own volume, a pan, and a tone portamento mark.
        Xm xm;
        xm.instruments.push_back(instrument(40));
        auto& c = xm.patterns[0].cells;
        c[{0, 0}] = {49, 1, 0, 0xC, 0x20};
        c[{1, 0}] = {0, 0, 0x30, 0xC, 0x50}; // C wins over the column, as in the XM
        c[{2, 0}] = {0, 0, 0xC4, 0xC, 0x10}; // the pan moves to effect 8
        c[{3, 1}] = {49, 1, 0, 0xC, 0x7F};   // clamped to 64
        c[{0, 2}] = {49, 1, 0, 0xA, 0x04};   // 40 slides to 32 ...
        c[{1, 2}] = {0, 0, 0xC4, 0x8, 0x20}; // ... but this row has no room for it: reported
        cases.push_back({"set_volume", xm});
    }
    {
        // Speed and tempo on the song's first row.
        Xm xm;
        xm.instruments.push_back(instrument());
        xm.patterns[0].cells[{0, 0}] = {49, 1, 0, 0xF, 0x06};
        xm.patterns[0].cells[{0, 1}] = {0, 0, 0, 0xF, 0x90};
        cases.push_back({"first_row_speed", xm});
    }
    {
        // A groove: speed 4 and 2 row by row, a slide on a long row, and an arpeggio.
        Xm xm;
        xm.instruments.push_back(instrument());
        auto& c = xm.patterns[0].cells;
        c[{0, 0}] = {49, 1, 0, 0xF, 0x04};
        c[{1, 0}] = {0, 0, 0, 0xF, 0x02};
        c[{2, 0}] = {0, 0, 0, 0xF, 0x04};
        c[{3, 0}] = {0, 0, 0, 0xF, 0x02};
        c[{0, 1}] = {49, 1, 0, 0x0, 0x37};
        c[{2, 2}] = {49, 1, 0, 0x1, 0x10};
        cases.push_back({"speed_groove", xm});
    }
    {
        // Volume slides at speed 3: Axy (with memory), fine slides, the column's slides.
        Xm xm;
        xm.instruments.push_back(instrument());
        xm.patterns[0].rows = 6;
        auto& c = xm.patterns[0].cells;
        c[{0, 0}] = {49, 1, 0, 0xA, 0x04};
        c[{1, 0}] = {0, 0, 0, 0xA, 0x00};
        c[{2, 0}] = {0, 0, 0, 0xE, 0xA3};
        c[{3, 0}] = {0, 0, 0x72, 0, 0};
        c[{4, 0}] = {0, 0, 0x85, 0, 0};
        cases.push_back({"volume_slides", xm});
    }
    {
        // Speed 7 at tempo 90 on the first row, then speed 5 at tempo 125: rows nearer their
        // XM times at 125 (10 ticks for 9.72) than at 90 (4 ticks for 3.6, every row after).
        Xm xm;
        xm.instruments.push_back(instrument());
        xm.patterns[0].rows = 8;
        auto& c = xm.patterns[0].cells;
        c[{0, 0}] = {49, 1, 0, 0xF, 0x07};
        c[{0, 1}] = {0, 0, 0, 0xF, 0x5A};
        c[{1, 0}] = {0, 0, 0, 0xF, 0x05};
        c[{1, 1}] = {0, 0, 0, 0xF, 0x7D};
        cases.push_back({"tempo_majority", xm});
    }
    {
        // Breaks and jumps: pattern 0 breaks after row 3 to row 2 (D02) of pattern 1, which
        // plays rows 2 and 3; pattern 2, the last, jumps back to position 0 (B00) after row 1
        // and that is the restart, not the header's 1.
        Xm xm;
        xm.instruments.push_back(instrument());
        xm.restart = 1;
        xm.orders = {0, 1, 2};
        xm.patterns.assign(3, XmPattern{});
        xm.patterns[0].rows = 8;
        xm.patterns[0].cells[{0, 0}] = {49, 1, 0, 0, 0};
        xm.patterns[0].cells[{3, 1}] = {0, 0, 0, 0xD, 0x02};
        xm.patterns[0].cells[{5, 0}] = {0, 0, 0, 0xF, 0x01}; // after the break: never played
        xm.patterns[1].cells[{1, 0}] = {61, 1, 0, 0, 0};
        xm.patterns[1].cells[{2, 0}] = {52, 1, 0, 0, 0};
        xm.patterns[2].cells[{1, 2}] = {0, 0, 0, 0xB, 0x00};
        xm.patterns[2].cells[{2, 0}] = {64, 1, 0, 0, 0};
        cases.push_back({"break_and_jump", xm});
    }
    {
        // A sample recorded two octaves low, with a forward loop, played at C-4 (a frequency
        // value of 48.5 that the card can only make 48, 18 cents flat) with a sample offset;
        // beside it one played high enough to need nothing.
        Xm xm;
        XmSample low;
        for (int i = 0; i < 600; ++i) low.values.push_back((i * 7) % 101 - 50);
        low.loop_type = 1;
        low.loop_start = 100;
        low.loop_length = 500;
        low.relative_note = -24;
        xm.instruments.push_back(one_sample(low));
        xm.instruments.push_back(instrument());
        xm.patterns[0].cells[{0, 0}] = {49, 1, 0, 0x9, 0x01};
        xm.patterns[0].cells[{0, 1}] = {73, 2, 0, 0, 0};
        cases.push_back({"low_rate_sample", xm});
    }
    {
        // Tone portamento: C-4, then E-4 at speed 10 (two ticks of 160 a row at speed 3): 320,
        // 640, 960, and the last 64 to the note, where it stops; the volume column's form
        // from E-4 back to C-4 on channel 1, at speed 8.
        Xm xm;
        xm.instruments.push_back(instrument());
        xm.patterns[0].rows = 7;
        auto& c = xm.patterns[0].cells;
        c[{0, 0}] = {49, 1, 0, 0, 0};
        c[{1, 0}] = {53, 0, 0, 0x3, 0x0A};
        for (int row = 2; row < 6; ++row) c[{row, 0}] = {0, 0, 0, 0x3, 0x00};
        c[{0, 1}] = {53, 1, 0, 0, 0};
        c[{1, 1}] = {49, 0, 0xF8, 0, 0};
        c[{2, 1}] = {0, 0, 0xF0, 0, 0};
        cases.push_back({"tone_portamento", xm});
    }
    {
        // Rows of 3 and 2 ticks (no common divisor) at tempo 125, which doubles; the same at
        // tempo 150, which does not.
        for (const uint16_t tempo : {uint16_t(125), uint16_t(150)}) {
            Xm xm;
            xm.tempo = tempo;
            xm.instruments.push_back(instrument());
            auto& c = xm.patterns[0].cells;
            c[{0, 0}] = {49, 1, 0, 0xF, 0x03};
            c[{1, 0}] = {0, 0, 0, 0xF, 0x02};
            c[{2, 0}] = {0, 0, 0, 0xF, 0x03};
            c[{3, 0}] = {0, 0, 0, 0xF, 0x02};
            c[{2, 1}] = {49, 1, 0, 0, 0};
            c[{1, 2}] = {49, 1, 0, 0x1, 0x04};
            cases.push_back({tempo == 125 ? "speed_one_doubled" : "speed_one_spread", xm});
        }
    }
    {
        // An 8-bit sample of 600000 points and 16-bit ones of 126000 and 127000 (each in a
        // bank of its own): 32 KiB more than the card holds. The larger 16-bit one is stored
        // as 8-bit; then the other fits in the last bank.
        Xm xm;
        XmSample narrow;
        narrow.values.assign(600000, 3);
        xm.instruments.push_back(one_sample(narrow));
        for (const int frames : {126000, 127000}) {
            XmSample wide;
            wide.is_16bit = true;
            wide.values.assign(static_cast<size_t>(frames), 1000);
            wide.values[1] = -1000;
            wide.values[2] = 32767;
            xm.instruments.push_back(one_sample(wide));
        }
        for (int c = 0; c < 3; ++c)
            xm.patterns[0].cells[{0, c}] = {49, static_cast<uint8_t>(c + 1), 0, 0, 0};
        cases.push_back({"over_memory", xm});
    }
    {
        // Flow: a pattern loop playing rows 1 to 3 three times (E60, E62), a pattern delay
        // (EE2: row 5 three times as long, a volume slide going on through it), global
        // volume set (G20) and slid (H01).
        Xm xm;
        xm.instruments.push_back(instrument());
        xm.patterns[0].rows = 7;
        auto& c = xm.patterns[0].cells;
        c[{0, 0}] = {49, 1, 0, 0, 0};
        c[{1, 1}] = {0, 0, 0, 0xE, 0x60};
        c[{2, 0}] = {0, 0, 0, 0xA, 0x01};
        c[{3, 1}] = {0, 0, 0, 0xE, 0x62};
        c[{4, 2}] = {0, 0, 0, 0x10, 0x20};
        c[{5, 0}] = {0, 0, 0, 0xA, 0x02};
        c[{5, 1}] = {0, 0, 0, 0xE, 0xE2};
        c[{6, 2}] = {0, 0, 0, 0x11, 0x01};
        cases.push_back({"flow_and_global_volume", xm});
    }
    {
        // Pitch without tick slides, linear: E12 up 32, E24 down 64; and in Amiga frequencies
        // at C-4 (period 1712): 110 slides 64 of the period a tick, 1712 to 1648 to 1584, a
        // pitch rise of 344 / 256 semitone over the row.
        for (const uint16_t flags : {uint16_t(1), uint16_t(0)}) {
            Xm xm;
            xm.flags = flags;
            xm.instruments.push_back(instrument());
            auto& c = xm.patterns[0].cells;
            c[{0, 0}] = {49, 1, 0, 0, 0};
            if (flags == 1) {
                c[{1, 0}] = {0, 0, 0, 0xE, 0x12};
                c[{2, 0}] = {0, 0, 0, 0xE, 0x24};
            } else {
                c[{1, 0}] = {0, 0, 0, 0x1, 0x10};
            }
            cases.push_back({flags == 1 ? "fine_slides" : "amiga_slide", xm});
        }
    }
    {
        // Vibrato in every cell: the list names the first places and counts the rest.
        Xm xm;
        xm.instruments.push_back(instrument());
        xm.patterns[0].rows = 64;
        for (int row = 0; row < 64; ++row)
            for (int ch = 0; ch < 4; ++ch) xm.patterns[0].cells[{row, ch}] = {0, 0, 0, 0x4, 0x11};
        cases.push_back({"many_unsupported", xm});
    }
    return cases;
}

} // namespace retrace::testing
