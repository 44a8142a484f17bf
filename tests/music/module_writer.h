// Builds modules from a small song description: the show's packed module format (with the
// card addresses of its samples worked out and the sample data delta-coded), and the same
// notes as a standard XM file that any tracker or XM player reads. Used by the tests and the
// music benchmark.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace retrace::testing {

// The writers code these differently: write_mxm as mode bits 0, 0x08 and 0x18, write_xm as the
// numbers 0, 1 and 2.
enum class LoopMode : uint8_t { none, forward, bidirectional };

// Holds plain amplitudes, since both writers form the deltas themselves. The loop must lie within
// the data before a song is written.
struct SongSample {
    std::vector<int16_t> data; // 8-bit samples use the range -128..127
    bool sixteen_bit = false;
    LoopMode loop = LoopMode::none;
    uint32_t loop_start = 0;  // in samples
    uint32_t loop_length = 0; // in samples
    uint8_t default_volume = 64;
    uint8_t default_pan = 128;
    int16_t pitch_offset = 0; // 1/256 semitone, added to the note (-6144: two octaves down)
};

struct EnvelopePoint {
    uint16_t length = 0; // ticks to the next point
    uint16_t level = 64;
};

struct SongEnvelope {
    // Keep at least one point, because write_mxm stores the size minus one, and at most 12, the
    // room both formats give an envelope.
    std::vector<EnvelopePoint> points{{0, 64}}; // one point: a constant
    // 255 means no sustain. write_mxm stores it as it is, while write_xm writes 0 and leaves the
    // sustain bit of the envelope type clear. loop_end_point works the same way.
    uint8_t sustain_point = 255;
    uint8_t loop_start_point = 0;
    uint8_t loop_end_point = 255;
};

struct SongInstrument {
    std::vector<SongSample> samples;
    // Indexed by note - 1, so note 60 is entry 59. The zero default maps all notes to the first
    // sample.
    std::array<uint8_t, 96> note_sample{}; // sample index of notes 1..96
    uint16_t fadeout = 0;
    SongEnvelope volume_envelope;
};

struct SongCell {
    uint8_t note = 0;       // 1..96, 97 key off
    uint8_t instrument = 0; // 1..n
    uint8_t volume = 0;     // volume byte
    uint8_t effect = 0;     // 0..51 (36 + x for the extended effect x)
    uint8_t parameter = 0;
    // Zero stands for an absent field, but effect 0 with a nonzero parameter is a real effect
    // (arpeggio), so the parameter has to count here too.
    bool empty() const { return (note | instrument | volume | effect | parameter) == 0; }
};

// rows and cells must agree: both writers index cells[r][c] up to rows and the song's
// channel_count without looking at the vectors' sizes.
struct SongPattern {
    uint32_t rows = 64;
    std::vector<std::vector<SongCell>> cells; // [row][channel]
};

struct Song {
    uint32_t channel_count = 4;
    uint8_t speed = 3;
    uint8_t tempo = 125;
    uint8_t module_flags = 0x05; // delta-coded samples
    uint32_t restart_position = 0;
    int32_t pitch_min = -18432;
    int32_t pitch_max = 24576;
    // A plain {128} would set the first channel alone and leave the other 31 at 0, hence the fill.
    std::array<uint8_t, 32> channel_pan = [] {
        std::array<uint8_t, 32> a{};
        a.fill(128);
        return a;
    }();
    std::vector<uint8_t> orders;
    std::vector<SongPattern> patterns;
    std::vector<SongInstrument> instruments;

    // An empty pattern of the song's width.
    SongPattern& add_pattern(uint32_t rows = 64) {
        // The cells take their width from channel_count as it is now, so set that first. The
        // returned reference lasts until the next add_pattern, which may move the vector's
        // storage.
        patterns.push_back(
            {rows, std::vector<std::vector<SongCell>>(rows, std::vector<SongCell>(channel_count))});
        return patterns.back();
    }
};

namespace detail {

// Keeps the low byte and drops the rest. The wider put functions rely on that when they pass a
// shifted value without masking it, and so end up little-endian.
inline void put8(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
}
inline void put16(std::vector<uint8_t>& b, uint32_t v) {
    put8(b, v);
    put8(b, v >> 8);
}
inline void put24(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v);
    put8(b, v >> 16);
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v);
    put16(b, v >> 16);
}
// Overwrites four bytes already in the buffer and never grows it, so at + 4 must not exceed the
// size. It serves fields whose value is known after their place was laid down.
inline void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Writes exactly width bytes: longer text is cut, shorter text is filled with zeros, and text of
// the full width gets no terminator.
inline void put_text(std::vector<uint8_t>& b, const std::string& s, size_t width) {
    for (size_t i = 0; i < width; ++i) put8(b, i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}

} // namespace detail

// The show's module format. Samples are laid out 8-bit first, then 16-bit, in instrument
// order; the card addresses assume the block is uploaded to card address 0.
inline std::vector<uint8_t> write_mxm(const Song& song) {
    using namespace detail;
    // The fixed header ends with two offset tables: 128 instrument entries from 336 (336 + 4 x 128
    // = 848) and 256 pattern entries from 848 (848 + 4 x 256 = 1872).
    std::vector<uint8_t> out(1872, 0);
    // Four bytes take in the literal's terminating zero.
    std::memcpy(out.data(), "MXM", 4);
    set32(out, 4, static_cast<uint32_t>(song.orders.size()));
    set32(out, 8, song.restart_position);
    set32(out, 12, song.channel_count);
    set32(out, 16, static_cast<uint32_t>(song.patterns.size()));
    set32(out, 20, static_cast<uint32_t>(song.instruments.size()));
    out[24] = song.speed;
    out[25] = song.tempo;
    out[26] = song.module_flags;
    set32(out, 40, static_cast<uint32_t>(song.pitch_min));
    set32(out, 44, static_cast<uint32_t>(song.pitch_max));
    for (int c = 0; c < 32; ++c) out[48 + c] = song.channel_pan[c];
    // The table has 256 bytes, from 80 up to the instrument offsets at 336.
    for (size_t i = 0; i < song.orders.size() && i < 256; ++i) out[80 + i] = song.orders[i];

    // Card addresses: 8-bit samples as byte addresses, 16-bit ones in the word form.
    uint32_t bytes_8 = 0;
    uint32_t words_16 = 0;
    // The totals are needed before any address can be given out, since the 16-bit samples begin
    // where all the 8-bit ones end. words_16 counts samples, not bytes.
    for (const SongInstrument& ins : song.instruments)
        for (const SongSample& smp : ins.samples)
            (smp.sixteen_bit ? words_16 : bytes_8) += static_cast<uint32_t>(smp.data.size());
    uint32_t next_8 = 0;
    uint32_t next_16_byte = bytes_8;
    std::vector<uint8_t> block(bytes_8 + 2 * words_16);
    for (size_t i = 0; i < song.instruments.size(); ++i) {
        const SongInstrument& ins = song.instruments[i];
        // Taken before the record is appended, so the size of the file so far is the record's own
        // offset.
        set32(out, static_cast<uint32_t>(336 + 4 * i), static_cast<uint32_t>(out.size()));
        // The fixed part is 256 bytes; the sample headers are then appended to the same vector and
        // follow it directly.
        std::vector<uint8_t> rec(256, 0);
        set32(rec, 0, static_cast<uint32_t>(ins.samples.size()));
        for (int n = 0; n < 96; ++n) rec[4 + n] = ins.note_sample[n];
        rec[100] = static_cast<uint8_t>(ins.fadeout);
        rec[101] = static_cast<uint8_t>(ins.fadeout >> 8);
        const SongEnvelope& env = ins.volume_envelope;
        // The index of the last point rather than a count: four points give 3, the default single
        // point gives 0.
        rec[106] = static_cast<uint8_t>(env.points.size() - 1);
        rec[107] = env.sustain_point;
        rec[108] = env.loop_start_point;
        rec[109] = env.loop_end_point;
        // Twelve points of 4 bytes fill 110 to 157; the panning envelope starts at 158.
        for (size_t p = 0; p < env.points.size() && p < 12; ++p) {
            const size_t at = 110 + 4 * p;
            rec[at] = static_cast<uint8_t>(env.points[p].length);
            rec[at + 1] = static_cast<uint8_t>(env.points[p].length >> 8);
            rec[at + 2] = static_cast<uint8_t>(env.points[p].level);
            rec[at + 3] = static_cast<uint8_t>(env.points[p].level >> 8);
        }
        rec[158 + 4 + 2] = 32; // panning envelope off: one point at level 32
        for (const SongSample& smp : ins.samples) {
            const auto length = static_cast<uint32_t>(smp.data.size());
            uint32_t start = 0;
            if (smp.sixteen_bit) {
                for (uint32_t k = 0; k < length; ++k) {
                    block[next_16_byte + 2 * k] = static_cast<uint8_t>(smp.data[k]);
                    block[next_16_byte + 2 * k + 1] =
                        static_cast<uint8_t>(static_cast<uint16_t>(smp.data[k]) >> 8);
                }
                // The word form halves the low 18 bits and leaves the two bank bits in place. Byte
                // address 0x40010 becomes 0x00008 | 0x40000 = 0x40008. One step of the result is
                // one 16-bit sample, so loop positions can be added to it unscaled.
                start = ((next_16_byte >> 1) & 0x1FFFF) | (next_16_byte & 0xC0000);
                next_16_byte += 2 * length;
            } else {
                for (uint32_t k = 0; k < length; ++k)
                    block[next_8 + k] = static_cast<uint8_t>(smp.data[k]);
                start = next_8;
                next_8 += length;
            }
            uint8_t mode = smp.sixteen_bit ? 0x04 : 0x00;
            uint32_t loop_start = start;
            // 64 samples at address 100 end at 163. An empty sample gets its start as its end
            // instead of wrapping below it.
            uint32_t end = start + (length ? length - 1 : 0); // a one-shot ends at its last sample
            if (smp.loop != LoopMode::none) {
                mode |= 0x08;
                if (smp.loop == LoopMode::bidirectional) mode |= 0x10;
                loop_start = start + smp.loop_start;
                // With start 0, loop_start 16 and loop_length 32 the end is 48, one past the last
                // looped sample, unlike the one-shot case.
                end = loop_start + smp.loop_length; // the voice jumps back on reaching it
            }
            put24(rec, start);
            put24(rec, loop_start);
            put24(rec, end);
            put8(rec, mode);
            put8(rec, smp.default_volume);
            put8(rec, smp.default_pan);
            put16(rec, static_cast<uint16_t>(smp.pitch_offset));
            // Pads the sample header to 16 bytes: three 3-byte addresses, three single bytes and
            // two 16-bit values.
            put16(rec, 0);
        }
        out.insert(out.end(), rec.begin(), rec.end());
    }
    for (size_t i = 0; i < song.patterns.size(); ++i) {
        const SongPattern& pat = song.patterns[i];
        set32(out, static_cast<uint32_t>(848 + 4 * i), static_cast<uint32_t>(out.size()));
        put32(out, pat.rows);
        for (uint32_t r = 0; r < pat.rows; ++r) {
            // The channel number shares its byte with three flag bits, which leaves five bits, or
            // 32 channels.
            for (uint32_t c = 0; c < song.channel_count && c < 32; ++c) {
                const SongCell& cell = pat.cells[r][c];
                if (cell.empty()) continue;
                uint8_t flag = static_cast<uint8_t>(c);
                // Note and instrument travel as a pair, so either one being set writes both. {49,
                // 1, 0, 0, 0} on channel 0 becomes 0x20, 49, 1.
                if (cell.note || cell.instrument) flag |= 0x20;
                if (cell.volume) flag |= 0x40;
                if (cell.effect || cell.parameter) flag |= 0x80;
                put8(out, flag);
                if (flag & 0x20) {
                    put8(out, cell.note);
                    put8(out, cell.instrument);
                }
                if (flag & 0x40) put8(out, cell.volume);
                if (flag & 0x80) {
                    put8(out, cell.effect);
                    put8(out, cell.parameter);
                }
            }
            // A zero byte ends the row. No cell can be mistaken for it, even on channel 0, because
            // a cell that is not empty sets at least one of the three flag bits.
            put8(out, 0);
        }
    }
    // The sample block's offset is known once all patterns are written, so this part of the header
    // is filled in last.
    set32(out, 28, static_cast<uint32_t>(out.size()));
    set32(out, 32, bytes_8);
    set32(out, 36, words_16);
    if (song.module_flags & 0x04) {
        // The running value carries over from one 8-bit sample to the next, so a reader must sum
        // the whole 8-bit part in one pass. Differences wrap modulo 256: from 112 to -128 is
        // stored as 0x10.
        uint8_t last8 = 0;
        for (uint32_t k = 0; k < bytes_8; ++k) {
            // Saved before the line below overwrites it, because the next delta is taken against
            // the plain value.
            const uint8_t v = block[k];
            block[k] = static_cast<uint8_t>(v - last8);
            last8 = v;
        }
        // The 16-bit part starts again from 0 and takes differences of whole words, wrapping
        // modulo 65536, not of single bytes.
        uint16_t last16 = 0;
        for (uint32_t k = 0; k < words_16; ++k) {
            const auto v =
                static_cast<uint16_t>(block[bytes_8 + 2 * k] | (block[bytes_8 + 2 * k + 1] << 8));
            const auto d = static_cast<uint16_t>(v - last16);
            last16 = v;
            block[bytes_8 + 2 * k] = static_cast<uint8_t>(d);
            block[bytes_8 + 2 * k + 1] = static_cast<uint8_t>(d >> 8);
        }
    }
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

// The same song as an XM file (linear frequencies). Effects 36 + x become the extended
// effect Ex; the pitch offset becomes relative note and finetune.
inline std::vector<uint8_t> write_xm(const Song& song) {
    using namespace detail;
    std::vector<uint8_t> out;
    put_text(out, "Extended Module: ", 17);
    put_text(out, "retrace fixture", 20);
    put8(out, 0x1A);
    put_text(out, "retrace", 20);
    put16(out, 0x0104);
    // The header size counts from this field itself: 4 bytes, eight 16-bit fields and the 256-byte
    // order table.
    put32(out, 276);
    put16(out, static_cast<uint32_t>(song.orders.size()));
    put16(out, song.restart_position);
    put16(out, song.channel_count);
    put16(out, static_cast<uint32_t>(song.patterns.size()));
    put16(out, static_cast<uint32_t>(song.instruments.size()));
    put16(out, 1); // linear frequency table
    put16(out, song.speed);
    put16(out, song.tempo);
    for (size_t i = 0; i < 256; ++i) put8(out, i < song.orders.size() ? song.orders[i] : 0);
    for (const SongPattern& pat : song.patterns) {
        // Packed into a buffer of its own because the pattern header, which goes first, states the
        // packed size.
        std::vector<uint8_t> packed;
        for (uint32_t r = 0; r < pat.rows; ++r)
            for (uint32_t c = 0; c < song.channel_count; ++c) {
                const SongCell& cell = pat.cells[r][c];
                uint8_t effect = cell.effect;
                uint8_t parameter = cell.parameter;
                // Effect 49 with parameter 2 has x = 13 and becomes effect 14 with parameter 0xD2.
                // The parameter's high nibble gives way to x.
                if (effect >= 36) {
                    parameter = static_cast<uint8_t>(((effect - 36) << 4) | (parameter & 0x0F));
                    effect = 14;
                }
                // Bit 7 marks a packed cell and the low bits say which fields follow. XM cells
                // carry no channel number, so an empty cell still costs its one byte, 0x80;
                // skipping it would shift the later cells.
                uint8_t mask = 0x80;
                if (cell.note) mask |= 0x01;
                if (cell.instrument) mask |= 0x02;
                if (cell.volume) mask |= 0x04;
                if (effect) mask |= 0x08;
                if (parameter) mask |= 0x10;
                put8(packed, mask);
                if (cell.note) put8(packed, cell.note);
                if (cell.instrument) put8(packed, cell.instrument);
                if (cell.volume) put8(packed, cell.volume);
                if (effect) put8(packed, effect);
                if (parameter) put8(packed, parameter);
            }
        // Header length: 4 for this field, 1 for the packing type, 2 for the rows and 2 for the
        // packed size.
        put32(out, 9);
        put8(out, 0);
        put16(out, pat.rows);
        put16(out, static_cast<uint32_t>(packed.size()));
        out.insert(out.end(), packed.begin(), packed.end());
    }
    for (const SongInstrument& ins : song.instruments) {
        const size_t start = out.size();
        // The instrument header's size, counted from this field. The fields below reach 241 bytes
        // and the loop after the fadeout fills the rest with zeros.
        put32(out, 263);
        put_text(out, "", 22);
        put8(out, 0);
        put16(out, static_cast<uint32_t>(ins.samples.size()));
        // Size of one sample header: three 32-bit values, six single bytes and a 22-byte name.
        put32(out, 40);
        for (int n = 0; n < 96; ++n) put8(out, ins.note_sample[n]);
        const SongEnvelope& env = ins.volume_envelope;
        // XM stores a point's absolute tick, not the length to the next point, so the lengths are
        // summed. Lengths 6, 10, 12, 0 give ticks 0, 6, 16, 28.
        uint32_t x = 0;
        for (size_t p = 0; p < 12; ++p) {
            if (p < env.points.size()) {
                put16(out, x);
                put16(out, env.points[p].level);
                x += env.points[p].length;
            } else {
                put32(out, 0);
            }
        }
        // The panning envelope needs its 12 points even though its type byte below turns it off.
        put16(out, 0);
        put16(out, 32);
        for (int p = 1; p < 12; ++p) put32(out, 0);
        put8(out, static_cast<uint32_t>(env.points.size()));
        put8(out, 1);
        put8(out, env.sustain_point == 255 ? 0 : env.sustain_point);
        put8(out, env.loop_start_point);
        put8(out, env.loop_end_point == 255 ? 0 : env.loop_end_point);
        put8(out, 0);
        put8(out, 0);
        put8(out, 0);
        // A single point is a constant, so the envelope is left off, and sustain and loop bits are
        // set for an envelope that is on.
        uint8_t type = env.points.size() > 1 ? 1 : 0;
        if (type && env.sustain_point != 255) type |= 2;
        if (type && env.loop_end_point != 255) type |= 4;
        put8(out, type);
        put8(out, 0);
        put32(out, 0); // vibrato
        put16(out, ins.fadeout);
        while (out.size() < start + 263) put8(out, 0);
        for (const SongSample& smp : ins.samples) {
            // XM gives the length and loop fields in bytes, so sample counts double for 16-bit
            // data.
            const uint32_t unit = smp.sixteen_bit ? 2 : 1;
            put32(out, static_cast<uint32_t>(smp.data.size()) * unit);
            put32(out, smp.loop == LoopMode::none ? 0 : smp.loop_start * unit);
            put32(out, smp.loop == LoopMode::none ? 0 : smp.loop_length * unit);
            put8(out, smp.default_volume);
            // Rounds down for negative offsets too, which keeps the remainder at 0 to 255 and the
            // finetune at 0 to 127. -6144 gives -24 and 0; -100 gives -1 and (-100 + 256) / 2 =
            // 78.
            const int relative =
                smp.pitch_offset >= 0 ? smp.pitch_offset / 256 : -((-smp.pitch_offset + 255) / 256);
            const int finetune = (smp.pitch_offset - relative * 256) / 2;
            put8(out, static_cast<uint8_t>(static_cast<int8_t>(finetune)));
            uint8_t t = smp.loop == LoopMode::forward         ? 1
                        : smp.loop == LoopMode::bidirectional ? 2
                                                              : 0;
            if (smp.sixteen_bit) t |= 0x10;
            put8(out, t);
            put8(out, smp.default_pan);
            put8(out, static_cast<uint8_t>(static_cast<int8_t>(relative)));
            put8(out, 0);
            put_text(out, "", 22);
        }
        // A second pass, because the data of an instrument's samples follows all of their headers.
        for (const SongSample& smp : ins.samples) {
            // Deltas restart from 0 for each sample here, whereas write_mxm runs them across the
            // whole block.
            int16_t last = 0;
            for (int16_t v : smp.data) {
                const auto d = static_cast<int16_t>(v - last);
                last = v;
                if (smp.sixteen_bit)
                    put16(out, static_cast<uint16_t>(d));
                else
                    put8(out, static_cast<uint8_t>(d));
            }
        }
    }
    return out;
}

} // namespace retrace::testing
