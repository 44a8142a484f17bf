// XM (version 1.04) to MXM. The MXM layout: a 1872-byte header, the instrument records (256
// bytes and 16 per sample), the packed patterns, then the sample block that the loader uploads
// to card address 0: all 8-bit samples, then all 16-bit samples, both runs delta-coded from 0.
//
// Choices the XM leaves open and the card needs:
// - A looping sample is cut at its loop end (the rest never sounds) and every sample is followed
//   by one guard value (the loop's first value for a forward loop, its last for a ping-pong loop,
//   0 after a one-shot) so that an interpolating voice reading one step ahead hears the sound
//   it is about to play, not the next sample's first value. A loop's end address (where the
//   voice jumps back) is that guard's address.
// - 16-bit samples start on even bytes and never straddle a 256 KiB bank, because the card's
//   16-bit addresses count words within one bank.
// - XM effect E (extended) with parameter xy becomes effect 36 + x with parameter y, so the
//   module keeps one byte per effect and the player sees 52 effect numbers.
#include "module_tools/xm_convert.h"

#include "runner/bytes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <string_view>

namespace retrace {
namespace {

constexpr uint32_t header_bytes = 1872;
constexpr uint32_t instrument_record_bytes = 256;
constexpr uint32_t sample_header_bytes = 16;
constexpr uint32_t envelope_bytes = 52;
constexpr int max_channels = 32;

constexpr uint8_t note_key_off = 97;
constexpr uint8_t flag_note = 0x20, flag_volume = 0x40, flag_effect = 0x80;
constexpr uint8_t mode_16bit = 0x04, mode_loop = 0x08, mode_bidirectional = 0x10;
constexpr uint8_t module_flag_linear = 0x01, module_flag_delta = 0x04;

// Effect numbers of the MXM that the player acts on (XM letters in brackets).
constexpr uint8_t fx_arpeggio = 0, fx_slide_up = 1, fx_slide_down = 2, fx_tone_porta = 3,
                  fx_tone_porta_volume = 5, fx_set_pan = 8, fx_sample_offset = 9,
                  fx_vibrato_volume = 6, fx_volume_slide = 10, fx_jump = 11, fx_set_volume = 12,
                  fx_break = 13, fx_extended = 14, fx_speed = 15, fx_key_off = 20 /* K */,
                  fx_global_volume = 16 /* G */, fx_global_slide = 17 /* H */,
                  fx_fine_porta_up = 36 + 0x1, fx_fine_porta_down = 36 + 0x2,
                  fx_pattern_loop = 36 + 0x6, fx_fine_up = 36 + 0xA, fx_fine_down = 36 + 0xB,
                  fx_note_delay = 36 + 0xD, fx_pattern_delay = 36 + 0xE;

// 1/256 semitones in an octave: a sample stored at twice its points plays with this much more
// pitch offset.
constexpr int pitch_per_octave = 12 * 256;

std::string_view effect_name(uint8_t effect, uint8_t param) {
    static constexpr std::array<std::string_view, 36> names = {"arpeggio",
                                                               "portamento up",
                                                               "portamento down",
                                                               "tone portamento",
                                                               "vibrato",
                                                               "tone portamento and volume slide",
                                                               "vibrato and volume slide",
                                                               "tremolo",
                                                               "set panning",
                                                               "sample offset",
                                                               "volume slide (Axy)",
                                                               "position jump (Bxx)",
                                                               "set volume (Cxx)",
                                                               "pattern break (Dxx)",
                                                               "extended effect",
                                                               "set speed or tempo (Fxx)",
                                                               "set global volume (Gxx)",
                                                               "global volume slide (Hxy)",
                                                               "effect I",
                                                               "effect J",
                                                               "key off (Kxx)",
                                                               "set envelope position (Lxx)",
                                                               "effect M",
                                                               "effect N",
                                                               "effect O",
                                                               "panning slide (Pxy)",
                                                               "effect Q",
                                                               "multi retrigger (Rxy)",
                                                               "effect S",
                                                               "tremor (Txy)",
                                                               "effect U",
                                                               "effect V",
                                                               "effect W",
                                                               "extra fine portamento (Xxy)",
                                                               "effect Y",
                                                               "effect Z"};
    static constexpr std::array<std::string_view, 16> extended = {"filter (E0x)",
                                                                  "fine portamento up (E1x)",
                                                                  "fine portamento down (E2x)",
                                                                  "glissando control (E3x)",
                                                                  "vibrato control (E4x)",
                                                                  "set finetune (E5x)",
                                                                  "pattern loop (E6x)",
                                                                  "tremolo control (E7x)",
                                                                  "effect E8x",
                                                                  "retrigger note (E9x)",
                                                                  "fine volume slide up (EAx)",
                                                                  "fine volume slide down (EBx)",
                                                                  "note cut (ECx)",
                                                                  "note delay (EDx)",
                                                                  "pattern delay (EEx)",
                                                                  "effect EFx"};
    if (effect == fx_extended) return extended[param >> 4];
    return names[effect];
}

std::string_view volume_command_name(uint8_t volume) {
    switch (volume >> 4) {
    case 0x6:
        return "volume slide down (volume column)";
    case 0x7:
        return "volume slide up (volume column)";
    case 0x8:
        return "fine volume slide down (volume column)";
    case 0x9:
        return "fine volume slide up (volume column)";
    case 0xA:
        return "vibrato speed (volume column)";
    case 0xB:
        return "vibrato (volume column)";
    case 0xD:
        return "panning slide left (volume column)";
    case 0xE:
        return "panning slide right (volume column)";
    default:
        return "";
    }
}

// Bounds-checked little-endian reads over the XM; a read past the end means the file is cut.
class Reader {
  public:
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}
    void need(size_t at, size_t count, const char* what) const {
        if (at > data_.size() || count > data_.size() - at)
            throw XmFormatError(std::string("file ends inside ") + what);
    }
    uint8_t u8(size_t at, const char* what) const {
        need(at, 1, what);
        return data_[at];
    }
    uint16_t u16(size_t at, const char* what) const {
        need(at, 2, what);
        return load_u16(data_.data() + at);
    }
    uint32_t u32(size_t at, const char* what) const {
        need(at, 4, what);
        return load_u32(data_.data() + at);
    }
    const uint8_t* bytes(size_t at, size_t count, const char* what) const {
        need(at, count, what);
        return data_.data() + at;
    }
    size_t size() const { return data_.size(); }

  private:
    std::span<const uint8_t> data_;
};

// The reports of a conversion, bounded: the first places of each feature are kept, the others
// only counted, so that a song with an unsupported effect in millions of cells costs a few
// lines. `listening` is off while a pattern is converted again for another order position, so
// that a cell is counted once, at the first order position that plays it.
class Reporter {
  public:
    bool listening = true;

    void add(XmReport report) {
        if (!listening) return;
        ++places_;
        auto [it, fresh] = features_.try_emplace(report.feature);
        if (fresh) order_.push_back(report.feature);
        Feature& f = it->second;
        f.loss = report.loss;
        if (f.listed < xm_places_listed) {
            ++f.listed;
            listed_.push_back(std::move(report));
        } else {
            ++f.more;
        }
    }
    void add(std::string feature, XmLoss loss = XmLoss::dropped) {
        XmReport r;
        r.feature = std::move(feature);
        r.loss = loss;
        add(std::move(r));
    }
    void add_for_instrument(std::string feature, int instrument, XmLoss loss = XmLoss::dropped) {
        XmReport r;
        r.feature = std::move(feature);
        r.instrument = instrument;
        r.loss = loss;
        add(std::move(r));
    }

    void finish(XmConversion& result) {
        for (const std::string& name : order_) {
            const Feature& f = features_[name];
            if (f.more == 0) continue;
            XmReport r;
            r.feature = name;
            r.loss = f.loss;
            r.more = f.more;
            listed_.push_back(std::move(r));
        }
        result.reports = std::move(listed_);
        result.places = places_;
    }

  private:
    struct Feature {
        int listed = 0;
        uint64_t more = 0;
        XmLoss loss = XmLoss::dropped;
    };
    std::map<std::string, Feature> features_;
    std::vector<std::string> order_;
    std::vector<XmReport> listed_;
    uint64_t places_ = 0;
};

struct Cell {
    uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};

struct Pattern {
    int rows = 64;
    int channels = 0;
    std::vector<Cell> cells; // rows x channels
    Cell& at(int row, int channel) { return cells[static_cast<size_t>(row) * channels + channel]; }
    const Cell& at(int row, int channel) const {
        return cells[static_cast<size_t>(row) * channels + channel];
    }
};

struct Envelope {
    uint8_t last_point = 0, sustain_point = 255, loop_start_point = 0, loop_end_point = 255;
    std::array<uint16_t, 12> length{};
    std::array<uint16_t, 12> level{};
};

struct Sample {
    std::vector<int32_t> values; // decoded, up to the end that can sound
    bool is_16bit = false;
    uint8_t loop_mode = 0; // 0 none, mode_loop, or mode_loop | mode_bidirectional
    uint32_t loop_start = 0;
    uint8_t volume = 64, pan = 128;
    int16_t pitch_offset = 0;
    uint32_t address = 0; // byte address of the first value on the card
    // Stored at 2^octaves_up times its points (and that many octaves more pitch offset), for
    // the card's frequency steps; a 16-bit sample may be stored as 8-bit to fit the card.
    int octaves_up = 0;
    bool narrowed = false;
    int shift() const { return octaves_up * pitch_per_octave; }
};

struct Instrument {
    std::array<uint8_t, 96> note_sample{};
    uint16_t fadeout = 0;
    Envelope volume_envelope;
    Envelope panning_envelope;
    std::vector<Sample> samples;
};

Envelope read_envelope(const Reader& in, size_t points_at, uint8_t count, uint8_t sustain,
                       uint8_t loop_start, uint8_t loop_end, uint8_t type, uint16_t off_level,
                       int instrument, const char* which, Reporter& reports) {
    Envelope e;
    e.level[0] = off_level;
    if (!(type & 1) || count == 0) return e;
    count = std::min<uint8_t>(count, 12);
    std::array<uint16_t, 12> x{};
    for (int i = 0; i < count; ++i) {
        x[i] = in.u16(points_at + 4 * i, "an envelope");
        e.level[i] = std::min<uint16_t>(in.u16(points_at + 4 * i + 2, "an envelope"), 64);
    }
    e.last_point = static_cast<uint8_t>(count - 1);
    if (count == 1) {
        // The player reads last_point 0 as "no envelope" and cuts such a note at its key-off;
        // the XM holds the one point's level and fades the note out. A second point at the
        // same level says the latter.
        e.last_point = 1;
        e.length[0] = 1;
        e.level[1] = e.level[0];
    }
    for (int i = 0; i + 1 < count; ++i) {
        if (x[i + 1] < x[i]) {
            reports.add_for_instrument(std::string(which) + " envelope points out of order",
                                       instrument);
            continue;
        }
        e.length[i] = static_cast<uint16_t>(x[i + 1] - x[i]);
    }
    if ((type & 2) && sustain < count) e.sustain_point = sustain;
    if ((type & 4) && loop_start < count && loop_end < count && loop_start <= loop_end) {
        e.loop_start_point = loop_start;
        e.loop_end_point = loop_end;
    }
    return e;
}

void store_envelope(uint8_t* p, const Envelope& e, int tick_scale) {
    store_u8(p + 0, e.last_point);
    store_u8(p + 1, e.sustain_point);
    store_u8(p + 2, e.loop_start_point);
    store_u8(p + 3, e.loop_end_point);
    for (int i = 0; i < 12; ++i) {
        store_u16(p + 4 + 4 * i, static_cast<uint16_t>(std::min(65535, e.length[i] * tick_scale)));
        store_u16(p + 6 + 4 * i, e.level[i]);
    }
}

void store_u24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

// The card's 16-bit address form of a byte address: words within the bank, bank in bits 18-19.
uint32_t word_form(uint32_t byte_address) {
    return ((byte_address >> 1) & 0x1FFFF) | (byte_address & 0xC0000);
}

std::vector<Sample> read_samples(const Reader& in, size_t& at, uint16_t count, uint32_t header_size,
                                 int instrument, Reporter& reports) {
    struct Raw {
        uint32_t length, loop_start, loop_length;
        uint8_t type;
    };
    std::vector<Raw> raw(count);
    std::vector<Sample> samples(count);
    for (int i = 0; i < count; ++i) {
        const size_t h = at + static_cast<size_t>(i) * header_size;
        in.need(h, 18, "a sample header");
        Raw& r = raw[i];
        r.length = in.u32(h, "");
        r.loop_start = in.u32(h + 4, "");
        r.loop_length = in.u32(h + 8, "");
        r.type = in.u8(h + 14, "");
        if (in.u8(h + 17, "") == 0xAD)
            throw XmFormatError("instrument " + std::to_string(instrument) +
                                " has compressed (ADPCM) sample data");
        Sample& s = samples[i];
        s.is_16bit = (r.type & 0x10) != 0;
        s.volume = std::min<uint8_t>(in.u8(h + 12, ""), 64);
        s.pan = in.u8(h + 15, "");
        const int finetune = static_cast<int8_t>(in.u8(h + 13, ""));
        const int relative_note = static_cast<int8_t>(in.u8(h + 16, ""));
        // Relative note in semitones and finetune in 1/128 semitone, as 1/256 semitone.
        s.pitch_offset = static_cast<int16_t>(relative_note * 256 + finetune * 2);
    }
    at += static_cast<size_t>(count) * header_size;
    for (int i = 0; i < count; ++i) {
        const Raw& r = raw[i];
        Sample& s = samples[i];
        const uint32_t width = s.is_16bit ? 2 : 1;
        const uint8_t* data = in.bytes(at, r.length, "sample data");
        at += r.length;
        const uint32_t frames = r.length / width;
        std::vector<int32_t> values(frames);
        int32_t acc = 0;
        for (uint32_t k = 0; k < frames; ++k) {
            if (s.is_16bit) {
                acc = static_cast<int16_t>(acc + load_i16(data + 2 * k));
            } else {
                acc = static_cast<int8_t>(acc + static_cast<int8_t>(data[k]));
            }
            values[k] = acc;
        }
        uint32_t loop_start = r.loop_start / width;
        uint32_t loop_length = r.loop_length / width;
        const uint8_t loop_type = r.type & 3;
        if (loop_type != 0 && loop_length > 0) {
            if (loop_start >= frames || loop_length > frames - loop_start) {
                reports.add_for_instrument("loop past the end of sample " + std::to_string(i),
                                           instrument);
                loop_start = std::min(loop_start, frames > 0 ? frames - 1 : 0);
                loop_length = frames - loop_start;
            }
            if (loop_length > 0) {
                s.loop_mode = loop_type == 1 ? mode_loop : (mode_loop | mode_bidirectional);
                s.loop_start = loop_start;
                values.resize(loop_start + loop_length);
            }
        }
        if (values.empty()) values.push_back(0);
        s.values = std::move(values);
    }
    return samples;
}

struct Song {
    uint16_t song_length = 0, restart = 0, channels = 0, pattern_count = 0, instrument_count = 0,
             flags = 0, speed = 0, tempo = 0;
    std::array<uint8_t, 256> orders{};
    std::vector<Pattern> patterns;
    std::vector<Instrument> instruments;
};

Song read_song(std::span<const uint8_t> xm, Reporter& reports) {
    const Reader in(xm);
    static constexpr char signature[] = "Extended Module: ";
    in.need(0, 80, "the header");
    if (std::memcmp(xm.data(), signature, 17) != 0)
        throw XmFormatError("not an XM module (signature missing)");
    const uint16_t version = in.u16(58, "the header");
    if (version != 0x0104)
        throw XmFormatError("XM version " + std::to_string(version >> 8) + "." +
                            std::to_string(version & 0xFF) + " is not 1.4");
    const uint32_t header_size = in.u32(60, "the header");
    Song song;
    song.song_length = in.u16(64, "the header");
    song.restart = in.u16(66, "the header");
    song.channels = in.u16(68, "the header");
    song.pattern_count = in.u16(70, "the header");
    song.instrument_count = in.u16(72, "the header");
    song.flags = in.u16(74, "the header");
    song.speed = in.u16(76, "the header");
    song.tempo = in.u16(78, "the header");
    if (song.song_length == 0 || song.song_length > 256)
        throw XmFormatError("song length " + std::to_string(song.song_length) + " is not 1 to 256");
    if (song.pattern_count > 256)
        throw XmFormatError("pattern count " + std::to_string(song.pattern_count) +
                            " is above 256");
    if (song.instrument_count > 128)
        throw XmFormatError("instrument count " + std::to_string(song.instrument_count) +
                            " is above 128");
    if (song.channels == 0) throw XmFormatError("the module has no channels");
    // Channels past 32 are read only to be reported; a count no tracker writes would make
    // every pattern millions of cells (the fuzzer found 50000 channels taking 17 s).
    if (song.channels > 128)
        throw XmFormatError("the module has " + std::to_string(song.channels) +
                            " channels, more than 128");
    if (song.speed == 0 || song.speed > 255 || song.tempo == 0 || song.tempo > 255)
        throw XmFormatError("initial speed " + std::to_string(song.speed) + " or tempo " +
                            std::to_string(song.tempo) + " is not 1 to 255");
    std::memcpy(song.orders.data(), in.bytes(80, song.song_length, "the order list"),
                song.song_length);

    size_t at = 60 + static_cast<size_t>(header_size);
    for (int p = 0; p < song.pattern_count; ++p) {
        const uint32_t length = in.u32(at, "a pattern header");
        const uint8_t packing = in.u8(at + 4, "a pattern header");
        const uint16_t rows = in.u16(at + 5, "a pattern header");
        const uint16_t packed = in.u16(at + 7, "a pattern header");
        if (packing != 0)
            throw XmFormatError("pattern " + std::to_string(p) + " has unknown packing " +
                                std::to_string(packing));
        if (rows == 0 || rows > 256)
            throw XmFormatError("pattern " + std::to_string(p) + " has " + std::to_string(rows) +
                                " rows, not 1 to 256");
        Pattern pattern;
        pattern.rows = rows;
        pattern.channels = song.channels;
        pattern.cells.resize(static_cast<size_t>(rows) * song.channels);
        size_t q = at + length;
        const size_t end = q + packed;
        in.need(q, packed, "pattern data");
        if (packed > 0) {
            for (int row = 0; row < rows; ++row) {
                for (int c = 0; c < song.channels; ++c) {
                    Cell& cell = pattern.at(row, c);
                    const char* what = "pattern data";
                    if (q >= end)
                        throw XmFormatError("pattern " + std::to_string(p) +
                                            " ends before its last row");
                    const uint8_t first = in.u8(q++, what);
                    const uint8_t mask = (first & 0x80) ? first : 0x1F;
                    if (!(first & 0x80)) --q;
                    if (mask & 0x01) cell.note = in.u8(q++, what);
                    if (mask & 0x02) cell.instrument = in.u8(q++, what);
                    if (mask & 0x04) cell.volume = in.u8(q++, what);
                    if (mask & 0x08) cell.effect = in.u8(q++, what);
                    if (mask & 0x10) cell.param = in.u8(q++, what);
                    if (q > end)
                        throw XmFormatError("pattern " + std::to_string(p) +
                                            " ends before its last row");
                }
            }
        }
        song.patterns.push_back(std::move(pattern));
        at = end;
    }

    for (int i = 1; i <= song.instrument_count; ++i) {
        const uint32_t size = in.u32(at, "an instrument header");
        const uint16_t sample_count = in.u16(at + 27, "an instrument header");
        Instrument instrument;
        if (sample_count > 0) {
            if (size < 241)
                throw XmFormatError("instrument " + std::to_string(i) + " header is too short");
            const uint32_t sample_header_size = in.u32(at + 29, "an instrument header");
            if (sample_header_size < 18)
                throw XmFormatError("instrument " + std::to_string(i) +
                                    " sample headers are too short");
            std::memcpy(instrument.note_sample.data(), in.bytes(at + 33, 96, "the note map"), 96);
            auto b = [&](size_t offset) { return in.u8(at + offset, "an instrument header"); };
            instrument.volume_envelope = read_envelope(in, at + 129, b(225), b(227), b(228), b(229),
                                                       b(233), 64, i, "volume", reports);
            instrument.panning_envelope = read_envelope(in, at + 177, b(226), b(230), b(231),
                                                        b(232), b(234), 32, i, "panning", reports);
            if (b(234) & 1) reports.add_for_instrument("panning envelope", i);
            if (b(237) != 0) reports.add_for_instrument("auto-vibrato", i);
            instrument.fadeout = in.u16(at + 239, "an instrument header");
            at += size;
            instrument.samples = read_samples(in, at, sample_count, sample_header_size, i, reports);
        } else {
            instrument.volume_envelope.level[0] = 64; // an envelope that is off: full level
            instrument.panning_envelope.level[0] = 32;
            at += size;
        }
        song.instruments.push_back(std::move(instrument));
    }
    return song;
}

// Card addresses for every sample: the 8-bit run from 0, then the 16-bit run from an even
// address, each 16-bit sample moved to the next bank if it would cross one. Returns the block,
// delta-coded, and the two run lengths.
struct SampleBlock {
    std::vector<uint8_t> bytes;
    uint32_t bytes_8 = 0, words_16 = 0;
};

int32_t guard_value(const Sample& s) {
    if (s.loop_mode & mode_bidirectional) return s.values.back();
    if (s.loop_mode & mode_loop) return s.values[s.loop_start];
    return 0;
}

SampleBlock lay_out_samples(std::vector<Instrument>& instruments) {
    std::vector<int8_t> run_8;
    for (auto& instrument : instruments) {
        for (auto& s : instrument.samples) {
            if (s.is_16bit) continue;
            s.address = static_cast<uint32_t>(run_8.size());
            for (int32_t v : s.values) run_8.push_back(static_cast<int8_t>(v));
            run_8.push_back(static_cast<int8_t>(guard_value(s)));
        }
    }
    if (run_8.size() % 2) run_8.push_back(0);
    std::vector<int16_t> run_16;
    for (auto& instrument : instruments) {
        for (auto& s : instrument.samples) {
            if (!s.is_16bit) continue;
            const uint64_t bytes = 2 * (s.values.size() + 1);
            if (bytes > card_bank_bytes)
                throw XmFormatError("a 16-bit sample is longer than a 256 KiB card bank");
            uint64_t address = run_8.size() + 2 * run_16.size();
            if (address / card_bank_bytes != (address + bytes - 1) / card_bank_bytes) {
                const uint64_t next_bank = (address / card_bank_bytes + 1) * card_bank_bytes;
                run_16.resize(run_16.size() + (next_bank - address) / 2, 0);
                address = next_bank;
            }
            if (address + bytes > card_memory_bytes)
                throw XmFormatError("the samples need more than the card's 1 MiB");
            s.address = static_cast<uint32_t>(address);
            for (int32_t v : s.values) run_16.push_back(static_cast<int16_t>(v));
            run_16.push_back(static_cast<int16_t>(guard_value(s)));
        }
    }
    // The upload sends whole blocks of 16 bytes: a shorter tail would never reach the card, and
    // a voice stopping there would hold 0 instead of its last value. The block is padded by
    // repeating its last value (delta 0), as words when 16-bit data ends it. The card's size is
    // a multiple of 16, so the padding never makes a block too large that was not.
    if (run_16.empty()) {
        while (run_8.size() % 16) run_8.push_back(run_8.back());
    } else {
        while ((run_8.size() + 2 * run_16.size()) % 16) run_16.push_back(run_16.back());
    }
    SampleBlock block;
    block.bytes_8 = static_cast<uint32_t>(run_8.size());
    block.words_16 = static_cast<uint32_t>(run_16.size());
    const uint64_t total = block.bytes_8 + 2ull * block.words_16;
    if (total > card_memory_bytes)
        throw XmFormatError("the samples need more than the card's 1 MiB");
    block.bytes.resize(total);
    int8_t previous_8 = 0;
    for (size_t k = 0; k < run_8.size(); ++k) {
        block.bytes[k] = static_cast<uint8_t>(run_8[k] - previous_8);
        previous_8 = run_8[k];
    }
    int16_t previous_16 = 0;
    for (size_t k = 0; k < run_16.size(); ++k) {
        store_u16(block.bytes.data() + run_8.size() + 2 * k,
                  static_cast<uint16_t>(run_16[k] - previous_16));
        previous_16 = run_16[k];
    }
    return block;
}

// One cell as the player will see it, with a report for everything it would not do. Set
// volume, volume slides, global volume, speed, tempo, pattern loops and delays and fine pitch
// slides are carried over by the passes below (volume bytes, re-timed rows, the song's path,
// pitch slides): their effects are cleared here, and reported there where they are not exact.
Cell convert_cell(Cell cell, int instrument_count, const XmReport& where, Reporter& reports) {
    auto report = [&](std::string feature) {
        XmReport r = where;
        r.feature = std::move(feature);
        reports.add(std::move(r));
    };
    if (cell.note > note_key_off) {
        report("invalid note " + std::to_string(cell.note));
        cell.note = 0;
    }
    if (cell.instrument > instrument_count) {
        report("missing instrument " + std::to_string(cell.instrument));
    }
    const uint8_t v = cell.volume;
    if (v < 0x10) {
        cell.volume = 0;
    } else if (v > 0x50 && v < 0x60) {
        report("invalid volume column value " + std::to_string(v));
        cell.volume = 0;
    } else if (v >= 0x60 && v < 0xA0) {
        cell.volume = 0; // volume slides: the volume pass's
    } else if (!volume_command_name(v).empty()) {
        report(std::string(volume_command_name(v)));
    }
    const uint8_t e = cell.effect, p = cell.param;
    if (e > 35) {
        report("invalid effect " + std::to_string(e));
        cell.effect = cell.param = 0;
        return cell;
    }
    switch (e) {
    case fx_arpeggio:
    case fx_slide_up:
    case fx_slide_down:
    case fx_set_pan:
    case fx_sample_offset:
    case fx_tone_porta_volume:
        break;
    case fx_tone_porta:
        break;
    case fx_vibrato_volume:
        report("vibrato (6xy)");
        break;
    case fx_speed:
        if (p == 0) report("stop song (F00)");
        cell.effect = cell.param = 0;
        break;
    case fx_volume_slide:
    case fx_set_volume:
    case fx_global_volume:
    case fx_global_slide:
    case fx_jump:
    case fx_break:
        // Jumps and breaks become the rows an order position plays (and the restart); those
        // that do not are reported where the song's path is planned. The global volume is
        // folded into the channels' volume bytes.
        cell.effect = cell.param = 0;
        break;
    case fx_key_off:
        if (p != 0) report("key off delay (Kxx)");
        break;
    case fx_extended:
        cell.effect = static_cast<uint8_t>(36 + (p >> 4));
        cell.param = p & 0x0F;
        // A note delay of 0 plays the note as it stands, in the XM and in the player. Fine
        // slides become the row's slides and volumes, pattern loops its path, pattern delays
        // its length.
        if ((cell.effect == fx_note_delay && cell.param == 0) || cell.effect == fx_fine_up ||
            cell.effect == fx_fine_down || cell.effect == fx_fine_porta_up ||
            cell.effect == fx_fine_porta_down || cell.effect == fx_pattern_loop ||
            cell.effect == fx_pattern_delay) {
            cell.effect = cell.param = 0;
        } else {
            report(std::string(effect_name(e, p)));
        }
        break;
    default:
        report(std::string(effect_name(e, p)));
    }
    return cell;
}

// How one row is played: its ticks in the XM (the speed, times one more than a pattern delay's
// count), of which every `row_ticks`-th is a row tick again (a delayed row's repeats slide on
// their other ticks only), and the ticks of the player's (one) tempo that it is given; a
// multiple of the player's speed, so the row becomes that many player rows.
struct RowTiming {
    int xm_ticks = 1;
    int player_ticks = 1;
    int row_ticks = 1;
};

// The rows of a pattern that one order position plays, in the order they play: a pattern
// break ends them after the break's row and starts the next position's pattern at the row it
// names; a pattern loop (E6x) plays its rows again.
struct Span {
    std::vector<int> rows;
    int begin() const { return rows.empty() ? 0 : rows.front(); }
};

Span whole_pattern(int rows) {
    Span span;
    for (int row = 0; row < rows; ++row) span.rows.push_back(row);
    return span;
}

// Rows one order position may play with its loops unrolled; a loop that would go on past
// this (loops in several channels that restart each other) is cut there. Once loops have
// added a song-wide budget of rows, they are no longer played again at all, so that a module
// of loops in every pattern costs a bounded number of rows more than its plain path.
constexpr size_t max_rows_per_position = 4096;
constexpr size_t max_looped_rows = 16384;

// The song's path through its order list as the player can follow it: every position plays a
// span of its pattern, then the next position; after the last one the song goes on at the
// restart position. A break (Dxx) and a jump to the next position (Bxx) end a span; a jump on
// the last position is the restart. Other jumps are dropped and the song plays on. As in the
// XM, the last channel's break row and jump target count, and a break row past the next
// pattern's end is row 0. A pattern loop keeps its start row (E60) and count per channel, from
// row 0 of each pattern; E6x plays the rows from the start again x times, the last channel's
// loop going first where several end on one row.
struct SongPath {
    std::vector<Span> spans; // per order position
    int restart = 0;
};

SongPath plan_path(const Song& song, const std::array<int, 256>& first_order, int restart,
                   int channels, Reporter& reports) {
    SongPath path;
    path.restart = restart;
    int begin = 0;
    size_t rows_looped = 0;
    bool budget_reported = false;
    for (int o = 0; o < song.song_length; ++o) {
        const int number = song.orders[o];
        const Pattern& pattern = song.patterns[number];
        const bool first_play = first_order[number] == o;
        if (begin >= pattern.rows) {
            if (first_play)
                reports.add({"pattern break to row " + std::to_string(begin) +
                                 " past the pattern's end (plays from row 0)",
                             o, number, -1, -1, -1, XmLoss::dropped});
            begin = 0;
        }
        Span span;
        std::array<int, max_channels> loop_start{}, loop_count{};
        std::vector<bool> seen(static_cast<size_t>(pattern.rows));
        int row = begin;
        begin = 0;
        bool cut_reported = false;
        while (row < pattern.rows) {
            if (span.rows.size() == max_rows_per_position) {
                if (first_play && !cut_reported)
                    reports.add({"pattern loop (E6x) playing more than " +
                                     std::to_string(max_rows_per_position) + " rows (cut there)",
                                 o, number, row, -1, -1, XmLoss::dropped});
                cut_reported = true;
                break;
            }
            span.rows.push_back(row);
            if (seen[row]) ++rows_looped;
            seen[row] = true;
            int jump = -1, jump_channel = 0, target = -1, loop_to = -1;
            for (int c = 0; c < std::min(channels, pattern.channels); ++c) {
                const Cell& cell = pattern.at(row, c);
                if (cell.effect == fx_jump) {
                    jump = cell.param;
                    jump_channel = c;
                }
                if (cell.effect == fx_break)
                    target = std::min(99, (cell.param >> 4) * 10 + (cell.param & 0x0F));
                if (cell.effect == fx_extended && (cell.param >> 4) == 0x6) {
                    const int x = cell.param & 0x0F;
                    if (x == 0) {
                        loop_start[c] = row;
                    } else if (loop_count[c] == 0) {
                        loop_count[c] = x;
                        loop_to = loop_start[c];
                    } else if (--loop_count[c] != 0) {
                        loop_to = loop_start[c];
                    }
                }
            }
            if (loop_to >= 0 && rows_looped >= max_looped_rows) {
                if (!budget_reported)
                    reports.add({"pattern loop (E6x) after " + std::to_string(max_looped_rows) +
                                     " rows played again (plays on)",
                                 o, number, row, -1, -1, XmLoss::dropped});
                budget_reported = true;
                loop_to = -1;
            }
            const bool last = o + 1 == song.song_length;
            if (jump >= 0 && last && jump < song.song_length) {
                path.restart = jump;
            } else if (jump >= 0 && jump != o + 1) {
                if (first_play)
                    reports.add(
                        {"position jump (Bxx)", o, number, row, jump_channel, -1, XmLoss::dropped});
                if (target < 0) {
                    row = loop_to >= 0 ? loop_to : row + 1;
                    continue;
                }
            } else if (target < 0 && jump < 0) {
                row = loop_to >= 0 ? loop_to : row + 1;
                continue;
            }
            begin = std::max(target, 0);
            break;
        }
        path.spans.push_back(std::move(span));
    }
    // The module's restart plays the restart position as its first play did.
    if (begin != path.spans[path.restart].begin())
        reports.add("restart position entered at row " + std::to_string(begin) +
                        " (plays from row " + std::to_string(path.spans[path.restart].begin()) +
                        ", as the first time)",
                    XmLoss::approximated);
    return path;
}

// What the passes know of a channel as the song plays: the same trigger rules as the player's
// (which instrument, key down, the sample's default volume), the volume in the XM and in the
// player, the pitch in both, and the memories of the effects that reuse their last parameter.
struct ChannelModel {
    uint8_t instrument_number = 0;
    bool key_on = false;
    uint8_t sample_volume = 0;
    int xm_volume = 0, player_volume = 0;
    uint8_t volume_slide = 0, fine_up = 0, fine_down = 0, porta_speed = 0;
    std::array<uint8_t, 2> xm_slide{}, player_slide{}; // effects 1 and 2
    std::array<uint8_t, 2> fine_porta{};               // E1x and E2x
    uint8_t global_slide = 0;                          // Hxy
    uint8_t xm_offset = 0, player_offset = 0;          // 9xx
    // The sample the channel's voice plays (nullptr before the first note), the XM's pitch in
    // 1/256 semitone as the player counts it for an unshifted sample (an Amiga period is kept
    // as the pitch it sounds), the tone portamento's target there, and the player's own pitch.
    const Sample* sample = nullptr;
    double xm_pitch = 0, porta_target = 0;
    int32_t player_pitch = 0;
};

// The song-wide part of the model: the channels and the global volume (0 to 64).
struct SongModel {
    std::array<ChannelModel, max_channels> channels{};
    int global_volume = 64;
};

constexpr uint8_t volume_byte(int volume) {
    return static_cast<uint8_t>(0x10 + volume);
}

// Volume-column values the player either sets a volume with or ignores: a volume byte of the
// converter's may take their place. Pans (0xC_) and tone-portamento marks (0xF_) it acts on.
bool volume_byte_free(uint8_t v) {
    return v < 0xC0 || (v >= 0xD0 && v < 0xF0);
}

// Volume-column values the player ignores: a tone-portamento mark may take their place.
bool volume_column_idle(uint8_t v) {
    return v == 0 || (v >= 0x60 && v < 0xC0) || (v >= 0xD0 && v < 0xF0);
}

// The pitch (1/256 semitone, larger = lower) of a note as the player computes it.
int32_t note_pitch(int note, int offset) {
    return 12288 - ((note - 1) * 256 + offset);
}

// Amiga periods: C-4 of an untransposed sample is period 1712 (the XM's 4 x 428), and the
// pitch is 12 x 256 x log2 of the period's ratio to that.
constexpr double amiga_period_c4 = 1712;

double period_of(double pitch) {
    return amiga_period_c4 * std::exp2(pitch / pitch_per_octave);
}
double pitch_of(double period) {
    return pitch_per_octave * std::log2(std::max(period, 1.0) / amiga_period_c4);
}

// A pitch moved by an XM slide of `amount` (1xx, E1x and 3xx alike): 4 x amount units of the
// period, which is amount / 16 semitone in linear frequencies (up: negative amount).
double slide_pitch(double pitch, int amount, bool amiga) {
    if (!amiga) return pitch + 16.0 * amount;
    return pitch_of(period_of(pitch) + 4.0 * amount);
}

// Tone portamento: `speed` toward the target, stopping there.
double porta_pitch(double pitch, double target, int speed, bool amiga) {
    if (pitch == target || speed == 0) return pitch;
    const bool up = target < pitch;
    const double moved = slide_pitch(pitch, up ? -speed : speed, amiga);
    return up ? std::max(moved, target) : std::min(moved, target);
}

// Effects the player acts on in a cell it reads, beside slides; a pitch slide may not take
// their place. A sample offset counts only where the note restarts.
bool player_acts_on(const Cell& c, bool restarts) {
    switch (c.effect) {
    case fx_arpeggio:
        return c.param != 0;
    case fx_set_pan:
    case fx_tone_porta:
    case fx_tone_porta_volume:
        return true;
    case fx_sample_offset:
        return restarts;
    case fx_key_off:
        return c.param == 0;
    case fx_note_delay:
        return c.param != 0;
    default:
        return false;
    }
}

// One XM cell through the channel's model: `cell` is what convert_cell made of `xm`; the row
// becomes `parts` player rows (`rows`, this channel's entries), the first of which takes
// `cell`. The player's volume is made the XM's (the channel's times the global volume) at the
// start of every player row where it differs, with a volume byte; its pitch is slid to the
// XM's by the end of every player row where they differ by half a step or more (tone
// portamento, slides, fine slides, Amiga slides: all become the player's slides 1 and 2);
// arpeggios go on through the split rows.
// Per-tick arrays of carry_cell, kept from cell to cell so that a song of millions of cells
// does not allocate them millions of times.
struct CarryScratch {
    std::vector<int> volume, heard, row_start_tick;
    std::vector<bool> row_start;
    std::vector<double> pitch;
};

void carry_cell(const Song& song, const Cell& xm, Cell cell, const RowTiming& timing, int speed,
                const std::vector<int>& global, int tick_scale, ChannelModel& m,
                std::vector<std::vector<Cell>>& rows, int channel, const XmReport& where,
                Reporter& reports, CarryScratch& scratch) {
    auto report = [&](std::string feature, XmLoss loss) {
        XmReport r = where;
        r.feature = std::move(feature);
        r.loss = loss;
        reports.add(std::move(r));
    };
    const int parts = static_cast<int>(rows.size());
    const bool amiga = !(song.flags & 1);
    const int ticks = std::max(1, timing.xm_ticks);
    const int row_ticks = std::max(1, timing.row_ticks);
    // The ticks of the row on which the XM slides: all but the row's first and, in a delayed
    // row, the first of each repeat.
    auto slides_on = [&](int t) { return t % row_ticks != 0; };

    // The trigger as the player does it; where a volume follows from it, the XM agrees.
    const bool porta =
        cell.effect == fx_tone_porta || cell.effect == fx_tone_porta_volume || cell.volume >= 0xF0;
    const bool has_note = cell.note >= 1 && cell.note < note_key_off;
    if ((cell.effect == fx_key_off && cell.param == 0) || cell.note == note_key_off)
        m.key_on = false;
    const bool has_instrument = cell.instrument >= 1 && cell.instrument <= song.instrument_count;
    if (has_instrument) m.instrument_number = cell.instrument;
    const Sample* triggered = nullptr;
    if (m.instrument_number != 0) {
        bool reset = true;
        if (has_note) {
            if (has_instrument) m.key_on = true;
            if (cell.effect == fx_note_delay && cell.param != 0) {
                reset = false;
            } else if (!porta) {
                const Instrument& ins = song.instruments[m.instrument_number - 1];
                const uint8_t s = ins.note_sample[cell.note - 1];
                if (s >= ins.samples.size()) {
                    reset = false;
                } else {
                    triggered = &ins.samples[s];
                    if (has_instrument) m.sample_volume = triggered->volume;
                }
            }
        }
        if (reset && m.key_on && has_instrument) m.xm_volume = m.player_volume = m.sample_volume;
    }

    // The sample offset (9xx) in the stored sample's points.
    // Both memories change only where a note restarts, as the player's does.
    if (cell.effect == fx_sample_offset && triggered != nullptr) {
        if (cell.param != 0) m.xm_offset = cell.param;
        const int wanted = std::min(255, m.xm_offset << triggered->octaves_up);
        if (wanted != m.player_offset || cell.param != 0) cell.param = static_cast<uint8_t>(wanted);
        if (cell.param != 0) m.player_offset = cell.param;
    }

    // The XM's volume after each tick of the row: the row tick sets and fine-slides, the
    // others slide.
    std::vector<int>& volume = scratch.volume;
    volume.assign(static_cast<size_t>(ticks), 0);
    const uint8_t xv = xm.volume;
    int v = m.xm_volume;
    const int column = xv >> 4, amount = xv & 0x0F;
    if (xv >= 0x10 && xv <= 0x50) v = xv - 0x10;
    if (column == 0x8) v = std::max(0, v - amount);
    if (column == 0x9) v = std::min(64, v + amount);
    const uint8_t e = xm.effect, p = xm.param;
    if (e == fx_set_volume) v = std::min<int>(p, 64);
    if (e == fx_extended && (p >> 4) == 0xA) {
        if (p & 0x0F) m.fine_up = p & 0x0F;
        v = std::min(64, v + m.fine_up);
    }
    if (e == fx_extended && (p >> 4) == 0xB) {
        if (p & 0x0F) m.fine_down = p & 0x0F;
        v = std::max(0, v - m.fine_down);
    }
    const bool slides = e == fx_volume_slide || e == fx_tone_porta_volume || e == fx_vibrato_volume;
    if (slides && p != 0) m.volume_slide = p;
    volume[0] = v;
    for (int t = 1; t < ticks; ++t) {
        if (slides_on(t)) {
            if (column == 0x6) v = std::max(0, v - amount);
            if (column == 0x7) v = std::min(64, v + amount);
            if (slides) {
                const int up = m.volume_slide >> 4, down = m.volume_slide & 0x0F;
                v = up ? std::min(64, v + up) : std::max(0, v - down);
            }
        }
        volume[t] = v;
    }
    m.xm_volume = v;
    // What sounds: the channel's volume times the global volume.
    std::vector<int>& heard = scratch.heard;
    heard.assign(static_cast<size_t>(ticks), 0);
    for (int t = 0; t < ticks; ++t) heard[t] = volume[t] * global[t] / 64;

    // The player's volume at the start of each of its rows, made the XM's.
    int pv = m.player_volume;
    if (cell.volume >= 0x10 && cell.volume <= 0x50) pv = cell.volume - 0x10;
    if (pv != heard[0]) {
        if (volume_byte_free(cell.volume)) {
            cell.volume = volume_byte(heard[0]);
            pv = heard[0];
        } else if (cell.effect == 0 && cell.param == 0) {
            // The column's pan or tone-portamento mark moves to the effect that says the same.
            if ((cell.volume >> 4) == 0xC) {
                cell.effect = fx_set_pan;
                cell.param = static_cast<uint8_t>((cell.volume & 0x0F) * 17);
            } else {
                cell.effect = fx_tone_porta;
            }
            cell.volume = volume_byte(heard[0]);
            pv = heard[0];
        } else {
            report("volume change where the volume column holds a pan or tone portamento (made "
                   "on the next free row)",
                   XmLoss::approximated);
        }
    }
    // The XM tick at which each player row starts.
    std::vector<int>& row_start_tick = scratch.row_start_tick;
    row_start_tick.assign(static_cast<size_t>(parts) + 1, ticks);
    std::vector<bool>& row_start = scratch.row_start;
    row_start.assign(static_cast<size_t>(ticks), false);
    row_start[0] = true;
    row_start_tick[0] = 0;
    for (int j = 1; j < parts; ++j) {
        const int t = j * speed * ticks / timing.player_ticks;
        row_start_tick[j] = t;
        row_start[t] = true;
        if (heard[t] != pv) {
            rows[j][channel].volume = volume_byte(heard[t]);
            pv = heard[t];
        }
    }
    m.player_volume = pv;
    bool between_rows = false;
    for (int t = 1; t < ticks; ++t)
        between_rows = between_rows || (heard[t] != heard[t - 1] && !row_start[t]);
    if (between_rows) {
        if (column == 0x6 || column == 0x7)
            report(std::string(volume_command_name(xv)) + ", one volume per row",
                   XmLoss::approximated);
        if (slides)
            report(std::string(e == fx_volume_slide        ? "volume slide (Axy)"
                               : e == fx_tone_porta_volume ? "volume slide (5xy)"
                                                           : "volume slide (6xy)") +
                       ", one volume per row",
                   XmLoss::approximated);
    }

    // The XM's pitch after each tick of the row.
    if (triggered != nullptr) {
        m.sample = triggered;
        m.xm_pitch = note_pitch(cell.note, triggered->pitch_offset);
        m.player_pitch = note_pitch(cell.note, triggered->pitch_offset + triggered->shift());
    }
    const double pitch_before = m.xm_pitch;
    if (xv > 0xF0) m.porta_speed = static_cast<uint8_t>((xv & 0x0F) << 4);
    if (e == fx_tone_porta && p != 0) m.porta_speed = p;
    const int porta_columns =
        (e == fx_tone_porta || e == fx_tone_porta_volume ? 1 : 0) + (xv >= 0xF0 ? 1 : 0);
    if (porta_columns > 0 && has_note && m.sample != nullptr)
        m.porta_target = note_pitch(cell.note, m.sample->pitch_offset);
    double q = m.xm_pitch;
    const bool fine = e == fx_extended && ((p >> 4) == 0x1 || (p >> 4) == 0x2);
    if (fine) {
        const int k = (p >> 4) - 1;
        if (p & 0x0F) m.fine_porta[k] = p & 0x0F;
        q = slide_pitch(q, k == 0 ? -m.fine_porta[k] : m.fine_porta[k], amiga);
    }
    const bool slide = e == fx_slide_up || e == fx_slide_down;
    if (slide && p != 0) m.xm_slide[e - fx_slide_up] = p;
    std::vector<double>& pitch = scratch.pitch;
    pitch.assign(static_cast<size_t>(ticks), 0.0);
    pitch[0] = q;
    for (int t = 1; t < ticks; ++t) {
        if (slides_on(t)) {
            if (e == fx_slide_up) q = slide_pitch(q, -m.xm_slide[0], amiga);
            if (e == fx_slide_down) q = slide_pitch(q, m.xm_slide[1], amiga);
            for (int k = 0; k < porta_columns; ++k)
                q = porta_pitch(q, m.porta_target, m.porta_speed, amiga);
        }
        pitch[t] = q;
    }
    m.xm_pitch = q;
    const bool pitch_moved = q != pitch_before;
    if (pitch_moved) {
        if (porta_columns > 0)
            report(std::string(e == fx_tone_porta          ? "tone portamento (3xx)"
                               : e == fx_tone_porta_volume ? "tone portamento (5xy)"
                                                           : "tone portamento (volume column)") +
                       ", as pitch slides that stop at the note",
                   XmLoss::approximated);
        if (fine)
            report(std::string(effect_name(e, p)) + ", as a slide over its row",
                   XmLoss::approximated);
        if (amiga)
            report("pitch slide in Amiga frequency units, as linear steps at the channel's pitch",
                   XmLoss::approximated);
    }
    if (cell.effect == fx_arpeggio && cell.param != 0) {
        for (int j = 1; j < parts; ++j) {
            rows[j][channel].effect = fx_arpeggio;
            rows[j][channel].param = cell.param;
        }
        if (tick_scale > 1)
            report("arpeggio at the doubled tempo (cycles twice as fast)", XmLoss::approximated);
    }

    // Slides as the player makes them. A plain slide on a row of the player's own length is
    // the XM's, its parameter written out only where the player's memory differs.
    const int shift = m.sample != nullptr ? m.sample->shift() : 0;
    const auto start_pitch = static_cast<int32_t>(std::lround(pitch_before)) - shift;
    if (slide && !fine && porta_columns == 0 && !amiga && parts == 1 && ticks == speed &&
        row_ticks == ticks && timing.player_ticks == speed && m.player_pitch == start_pitch) {
        const int k = e - fx_slide_up;
        const uint8_t step = m.xm_slide[k];
        if (cell.param == 0 && m.player_slide[k] != step) cell.param = step;
        if (step != 0) m.player_slide[k] = step;
        const int32_t moved = (k == 0 ? -16 : 16) * step * (speed - 1);
        m.player_pitch =
            std::clamp(m.player_pitch + moved, converted_pitch_min, converted_pitch_max);
        rows[0][channel] = cell;
        return;
    }
    // Otherwise each player row slides, with the step its ticks allow, to where the XM's
    // pitch is at its end.
    const int slide_ticks = speed - 1;
    if (slide && slide_ticks == 0) {
        report(std::string(effect_name(e, p)) + " on a row re-timed to speed 1 (no tick slides)",
               XmLoss::dropped);
    } else if (slide && parts > 1) {
        report(std::string(effect_name(e, p)) + " on a row re-timed for a speed change",
               XmLoss::approximated);
    }
    if (slide) {
        // The XM's slide is made below; the player's memory must not slide on its own.
        if (cell.param == 0 && m.player_slide[e - fx_slide_up] != 0) cell.effect = 0;
    }
    bool delayed = false;
    for (int j = 0; j < parts && slide_ticks > 0; ++j) {
        Cell& slot = j == 0 ? cell : rows[j][channel];
        const int end_tick = std::max(row_start_tick[j], row_start_tick[j + 1] - 1);
        const int32_t target =
            std::clamp(static_cast<int32_t>(std::lround(pitch[end_tick])) - shift,
                       converted_pitch_min, converted_pitch_max);
        const int32_t want = target - m.player_pitch;
        const int step = std::min(255, (std::abs(want) + 8 * slide_ticks) / (16 * slide_ticks));
        if (step == 0) {
            if (slot.effect == fx_slide_up || slot.effect == fx_slide_down) {
                if (slot.param != 0 || m.player_slide[slot.effect - fx_slide_up] != 0)
                    slot.effect = slot.param = 0;
            }
            continue;
        }
        const uint8_t effect = want < 0 ? fx_slide_up : fx_slide_down;
        const bool mark = slot.effect == fx_tone_porta || slot.effect == fx_tone_porta_volume;
        bool free = (slot.effect == 0 && slot.param == 0) || slot.effect == fx_slide_up ||
                    slot.effect == fx_slide_down || (mark && !has_note) ||
                    !player_acts_on(slot, triggered != nullptr);
        if (j == 0 && has_note && mark) {
            // The mark that keeps the note from restarting moves to the volume column.
            free = volume_column_idle(slot.volume) || slot.volume >= 0xF0;
            if (free && slot.volume < 0xF0) slot.volume = 0xF0;
        }
        if (!free) {
            delayed = true;
            continue;
        }
        const int k = effect - fx_slide_up;
        slot.effect = effect;
        slot.param = static_cast<uint8_t>(step);
        if (j == 0 && xm.effect == effect && xm.param == 0 && m.player_slide[k] == step)
            slot.param = 0;
        m.player_slide[k] = static_cast<uint8_t>(step);
        const int32_t per_tick = (k == 0 ? -16 : 16) * step;
        for (int t = 0; t < slide_ticks; ++t)
            m.player_pitch =
                std::clamp(m.player_pitch + per_tick, converted_pitch_min, converted_pitch_max);
    }
    if (delayed)
        report("pitch slide where the effect column holds another effect (made on the next "
               "free row)",
               XmLoss::approximated);
    rows[0][channel] = cell;
}

void pack_row(std::vector<uint8_t>& out, const std::vector<Cell>& row) {
    for (size_t c = 0; c < row.size(); ++c) {
        const Cell& cell = row[c];
        uint8_t flag = static_cast<uint8_t>(c);
        if (cell.note || cell.instrument) flag |= flag_note;
        if (cell.volume) flag |= flag_volume;
        if (cell.effect || cell.param) flag |= flag_effect;
        if (flag == c) continue;
        out.push_back(flag);
        if (flag & flag_note) {
            out.push_back(cell.note);
            out.push_back(cell.instrument);
        }
        if (flag & flag_volume) out.push_back(cell.volume);
        if (flag & flag_effect) {
            out.push_back(cell.effect);
            out.push_back(cell.param);
        }
    }
    out.push_back(0);
}

// The global volume after each tick of a row: Gxx sets it on the row tick, Hxy slides it on
// the others (each channel with its own memory), in channel order as in the XM.
std::vector<int> global_volume_of_row(const Pattern& pattern, int row, int channels,
                                      const RowTiming& timing, SongModel& model, int order,
                                      int number, Reporter& reports) {
    const int ticks = std::max(1, timing.xm_ticks);
    const int row_ticks = std::max(1, timing.row_ticks);
    std::vector<int> global(static_cast<size_t>(ticks));
    int g = model.global_volume;
    bool slides = false;
    for (int c = 0; c < std::min(channels, pattern.channels); ++c) {
        const Cell& cell = pattern.at(row, c);
        if (cell.effect == fx_global_volume) {
            g = std::min<int>(cell.param, 64);
            reports.add({"set global volume (Gxx), folded into the channels' volumes", order,
                         number, row, c, -1, XmLoss::approximated});
        }
        if (cell.effect == fx_global_slide) {
            if (cell.param != 0) model.channels[c].global_slide = cell.param;
            slides = true;
            reports.add({"global volume slide (Hxy), folded into the channels' volumes", order,
                         number, row, c, -1, XmLoss::approximated});
        }
    }
    global[0] = g;
    for (int t = 1; t < ticks; ++t) {
        if (slides && t % row_ticks != 0) {
            for (int c = 0; c < std::min(channels, pattern.channels); ++c) {
                if (pattern.at(row, c).effect != fx_global_slide) continue;
                const uint8_t s = model.channels[c].global_slide;
                g = (s >> 4) ? std::min(64, g + (s >> 4)) : std::max(0, g - (s & 0x0F));
            }
        }
        global[t] = g;
    }
    model.global_volume = g;
    return global;
}

// One play of a pattern, at an order position with the channel state it finds there; `order`
// and `number` only place the reports.
std::vector<uint8_t> convert_pattern(const Song& song, const Pattern& pattern, const Span& span,
                                     int channels, int order, int number,
                                     const std::vector<RowTiming>& timing, int speed,
                                     int tick_scale, SongModel& model, Reporter& reports) {
    std::vector<uint8_t> out(4);
    uint32_t player_rows = 0;
    std::vector<bool> dropped_channel_reported(static_cast<size_t>(pattern.channels));
    std::vector<std::vector<Cell>> rows;
    CarryScratch scratch;
    // A row that a pattern loop plays again is reported at its first play only.
    const bool listening = reports.listening;
    std::vector<bool> played(static_cast<size_t>(pattern.rows));
    for (size_t i = 0; i < span.rows.size(); ++i) {
        const int row = span.rows[i];
        const RowTiming& row_timing = timing[i];
        reports.listening = listening && !played[row];
        played[row] = true;
        const int parts = std::max(1, row_timing.player_ticks / speed);
        rows.assign(static_cast<size_t>(parts), std::vector<Cell>(static_cast<size_t>(channels)));
        const std::vector<int> global =
            global_volume_of_row(pattern, row, channels, row_timing, model, order, number, reports);
        for (int c = 0; c < pattern.channels; ++c) {
            const Cell& xm_cell = pattern.at(row, c);
            const bool empty = xm_cell.note == 0 && xm_cell.instrument == 0 &&
                               xm_cell.volume == 0 && xm_cell.effect == 0 && xm_cell.param == 0;
            const XmReport where{"", order, number, row, c, -1};
            if (c >= channels) {
                if (!empty && !dropped_channel_reported[c]) {
                    XmReport r = where;
                    r.feature = "channel beyond 32 (its cells are dropped)";
                    reports.add(std::move(r));
                    dropped_channel_reported[c] = true;
                }
                continue;
            }
            const Cell cell =
                empty ? Cell{} : convert_cell(xm_cell, song.instrument_count, where, reports);
            carry_cell(song, xm_cell, cell, row_timing, speed, global, tick_scale,
                       model.channels[c], rows, c, where, reports, scratch);
        }
        for (const auto& r : rows) pack_row(out, r);
        player_rows += static_cast<uint32_t>(parts);
    }
    reports.listening = listening;
    store_u32(out.data(), player_rows);
    return out;
}

// The speed and tempo of every row as the player plays the song (along its path): Fxx sets the
// speed (below 32) or the tempo from its row on, the last channel's last; a pattern delay
// (EEx, the last channel's) makes its row x + 1 times as long. The player has one tempo: of
// the tempos the song plays, the one whose rounding puts the rows nearest to their XM times in
// total (the most-played tempo, as a rule; the first row's on a tie). A row at another tempo
// gets the same length in its ticks, rounded. The player's speed is the greatest common
// divisor of all row lengths (or the largest divisor of it up to 255), so every row is a whole
// number of player rows. A speed of 1 would leave no tick for a slide: then the tempo is
// doubled, every row twice as many ticks, where it stays within 255; otherwise every row
// is made an even number of ticks, rounded so that the song's time stays within a tick of the
// XM's.
struct SongTiming {
    int speed = 1, tempo = 125;
    int tick_scale = 1; // 2 where the tempo was doubled: envelopes and fadeouts follow
    std::vector<std::vector<RowTiming>> first; // per order position
    std::vector<std::vector<RowTiming>> again; // per order position from the restart on
};

SongTiming plan_timing(const Song& song, const std::array<int, 256>& first_order,
                       const SongPath& path, int channels, Reporter& reports) {
    struct Rate {
        int speed, tempo, delay;
    };
    struct TempoCell {
        int tempo, order, pattern, row, channel;
    };
    std::vector<std::vector<Rate>> first(song.song_length), again;
    std::vector<TempoCell> tempo_cells;
    Rate rate{song.speed, song.tempo, 0};
    bool first_row_sets_tempo = false;
    auto play = [&](int o, bool report) {
        const int number = song.orders[o];
        const Pattern& pattern = song.patterns[number];
        const Span& span = path.spans[o];
        std::vector<Rate> rates;
        for (size_t i = 0; i < span.rows.size(); ++i) {
            const int row = span.rows[i];
            rate.delay = 0;
            for (int c = 0; c < std::min(channels, pattern.channels); ++c) {
                const Cell& cell = pattern.at(row, c);
                if (cell.effect == fx_extended && (cell.param >> 4) == 0xE)
                    rate.delay = cell.param & 0x0F;
                if (cell.effect != fx_speed || cell.param == 0) continue;
                if (cell.param < 32) {
                    rate.speed = cell.param;
                } else {
                    rate.tempo = cell.param;
                    if (o == 0 && i == 0) first_row_sets_tempo = true;
                    if (report) tempo_cells.push_back({cell.param, o, number, row, c});
                }
            }
            rates.push_back(rate);
        }
        return rates;
    };
    for (int o = 0; o < song.song_length; ++o) {
        const bool first_play = first_order[song.orders[o]] == o;
        first[o] = play(o, first_play);
    }
    for (int o = path.restart; o < song.song_length; ++o) again.push_back(play(o, false));
    const int first_tempo = first.empty() || first[0].empty() ? song.tempo : first[0][0].tempo;

    auto xm_ticks = [](const Rate& r) { return r.speed * (r.delay + 1); };
    auto length_at = [&](const Rate& r, int tempo) {
        return r.tempo == tempo ? xm_ticks(r)
                                : std::max(1, (2 * xm_ticks(r) * tempo + r.tempo) / (2 * r.tempo));
    };
    // Candidates: every tempo a first play reaches, the first row's first; the error of a
    // candidate is the summed distance of its row lengths from the XM's, in seconds x tempo.
    std::vector<int> candidates{first_tempo};
    for (const auto& pattern : first)
        for (const Rate& r : pattern)
            if (std::find(candidates.begin(), candidates.end(), r.tempo) == candidates.end())
                candidates.push_back(r.tempo);
    int chosen = first_tempo;
    double best_error = -1;
    for (int tempo : candidates) {
        double error = 0;
        for (const auto& pattern : first)
            for (const Rate& r : pattern)
                error += std::abs(static_cast<double>(length_at(r, tempo)) / tempo -
                                  static_cast<double>(xm_ticks(r)) / r.tempo);
        if (best_error < 0 || error < best_error - 1e-9) {
            best_error = error;
            chosen = tempo;
        }
    }
    if (!first_row_sets_tempo && song.tempo != chosen)
        reports.add("initial tempo " + std::to_string(song.tempo) +
                        ", its rows re-timed at tempo " + std::to_string(chosen),
                    XmLoss::approximated);
    for (const TempoCell& t : tempo_cells)
        if (t.tempo != chosen)
            reports.add({"tempo change (Fxx), its rows re-timed at the module's tempo", t.order,
                         t.pattern, t.row, t.channel, -1, XmLoss::approximated});

    SongTiming timing;
    timing.tempo = chosen;
    int divisor = 0;
    auto to_rows = [&](const std::vector<std::vector<Rate>>& rates) {
        std::vector<std::vector<RowTiming>> rows;
        for (const auto& pattern : rates) {
            auto& out = rows.emplace_back();
            for (const Rate& r : pattern) {
                const int length = length_at(r, timing.tempo);
                out.push_back({xm_ticks(r), length, r.speed});
                divisor = std::gcd(divisor, length);
            }
        }
        return rows;
    };
    timing.first = to_rows(first);
    timing.again = to_rows(again);
    if (divisor > 255) {
        int d = 255;
        while (divisor % d != 0) --d;
        divisor = d;
    }
    if (divisor <= 1) {
        auto lengths = [](std::vector<std::vector<RowTiming>>& rows) {
            std::vector<int*> all;
            for (auto& pattern : rows)
                for (RowTiming& r : pattern) all.push_back(&r.player_ticks);
            return all;
        };
        if (2 * timing.tempo <= 255) {
            timing.tempo *= 2;
            timing.tick_scale = 2;
            for (auto* rows : {&timing.first, &timing.again})
                for (int* length : lengths(*rows)) *length *= 2;
            reports.add("rows of lengths with no common divisor (player speed 1): tempo doubled "
                        "to " +
                            std::to_string(timing.tempo) +
                            ", rows split at speed 2, envelopes and fadeouts at the doubled ticks",
                        XmLoss::approximated);
        } else {
            for (auto* rows : {&timing.first, &timing.again}) {
                int64_t wanted = 0, given = 0;
                for (int* length : lengths(*rows)) {
                    wanted += *length;
                    const int64_t even = std::max<int64_t>(2, 2 * ((wanted - given + 1) / 2));
                    *length = static_cast<int>(even);
                    given += even;
                }
            }
            reports.add("rows of lengths with no common divisor (player speed 1), tempo " +
                            std::to_string(timing.tempo) +
                            " too fast to double: odd rows made a tick longer or shorter, the "
                            "song's time kept within a tick",
                        XmLoss::approximated);
        }
        divisor = 2;
    }
    timing.speed = divisor;
    return timing;
}

// --- how the samples are stored ---------------------------------------------------------------
//
// The card plays a sample at a frequency value that moves in steps of 1/512 of a point per
// output frame, and the player rounds it down (at 14 voices a step is 86 Hz of the sample's
// rate): a note whose sample plays at a low rate sounds flat, by up to a step. Stored at 2 or 4
// times its points (the card's linear interpolation between the old points is what the new
// ones hold) and played with one or two octaves more pitch offset, the same note has 2 or 4
// times the frequency value and so a half or a quarter of the error. The converter does that
// for every sample whose notes, as the song plays them, sound more than a few cents flat on
// average, the flattest first, while the card's memory holds it. (The show's own soundtrack
// plays within that, at 1 to 4 cents, and is stored as it is.) Before that, where the samples
// do not fit the card as they are, 16-bit samples are stored as 8-bit, the largest first, until
// they do.

// A sample whose notes sound more than this many cents flat on average is stored at more
// points, enough (up to 4 times) for its flattest note to sound within it.
constexpr double flat_cents_allowed = 5.0;
// The frequency value that plays C-4 of an untransposed sample at its 8363 Hz, per active
// voice: the card makes 617400 / voices frames a second and steps 1/1024 of a point per unit.
constexpr double frequency_per_voice_at_pitch_0 = 8363.0 * 1024 / 617400;

// Where a sample's notes are played from, along the song's path: the pitch of each note (as
// the player counts it for the unshifted sample) with how often it starts or is slid to, and
// the largest sample offset (9xx) a note starts it at.
struct SampleUse {
    std::map<int32_t, uint64_t> pitches;
    int largest_offset = 0;
};
using SampleUses = std::vector<std::vector<SampleUse>>; // per instrument, per sample

SampleUses sample_uses(const Song& song, const SongPath& path, int channels) {
    SampleUses uses(song.instruments.size());
    for (size_t i = 0; i < song.instruments.size(); ++i)
        uses[i].resize(song.instruments[i].samples.size());
    struct Voice {
        int instrument = 0;
        int sampled_instrument = -1, sample = -1;
        int offset = 0;
    };
    std::array<Voice, max_channels> voices{};
    for (int o = 0; o < song.song_length; ++o) {
        const Pattern& pattern = song.patterns[song.orders[o]];
        for (const int row : path.spans[o].rows) {
            for (int c = 0; c < std::min(channels, pattern.channels); ++c) {
                const Cell& cell = pattern.at(row, c);
                Voice& v = voices[c];
                if (cell.instrument >= 1 && cell.instrument <= song.instrument_count)
                    v.instrument = cell.instrument;
                if (cell.note < 1 || cell.note >= note_key_off || v.instrument == 0) continue;
                const bool porta = cell.effect == fx_tone_porta ||
                                   cell.effect == fx_tone_porta_volume || cell.volume >= 0xF0;
                if (porta) {
                    if (v.sample < 0) continue;
                    const Sample& s = song.instruments[v.sampled_instrument].samples[v.sample];
                    ++uses[v.sampled_instrument][v.sample]
                          .pitches[note_pitch(cell.note, s.pitch_offset)];
                    continue;
                }
                if (cell.effect == fx_extended && (cell.param >> 4) == 0xD && (cell.param & 15))
                    continue;
                const Instrument& ins = song.instruments[v.instrument - 1];
                const uint8_t k = ins.note_sample[cell.note - 1];
                if (k >= ins.samples.size()) continue;
                v.sampled_instrument = v.instrument - 1;
                v.sample = k;
                SampleUse& use = uses[v.sampled_instrument][k];
                ++use.pitches[note_pitch(cell.note, ins.samples[k].pitch_offset)];
                if (cell.effect == fx_sample_offset) {
                    if (cell.param != 0) v.offset = cell.param;
                    use.largest_offset = std::max(use.largest_offset, v.offset);
                }
            }
        }
    }
    return uses;
}

// How flat, in cents, the notes of a sample sound when it is stored `octaves_up` octaves up,
// at the card's frequency steps for `voices` active voices: on average over the notes as
// often as they play, and the flattest note.
struct Flatness {
    double mean = 0, worst = 0;
};
Flatness flat_cents(const SampleUse& use, int octaves_up, int voices) {
    Flatness flat;
    double sum = 0;
    uint64_t count = 0;
    for (const auto& [pitch, n] : use.pitches) {
        const double exact = frequency_per_voice_at_pitch_0 * voices *
                             std::exp2(-(pitch - octaves_up * pitch_per_octave) /
                                       static_cast<double>(pitch_per_octave));
        const double card = 2 * std::floor(exact / 2); // the driver's value has no bit 0
        const double cents = card > 0 ? 1200 * std::log2(exact / card) : 1200;
        sum += static_cast<double>(n) * cents;
        count += n;
        flat.worst = std::max(flat.worst, cents);
    }
    flat.mean = count > 0 ? sum / static_cast<double>(count) : 0;
    return flat;
}

// The points a sample is stored with, `octaves_up` octaves up: every gap between two points
// that can sound is halved, a forward loop's gap back to its start too.
uint64_t stored_points(const Sample& s, int octaves_up) {
    const uint64_t n = s.values.size();
    const bool forward_loop = (s.loop_mode & mode_loop) && !(s.loop_mode & mode_bidirectional);
    return forward_loop ? n << octaves_up : ((n - 1) << octaves_up) + 1;
}

struct SamplePlan {
    int octaves_up = 0;
    bool narrowed = false;
};
using SamplePlans = std::vector<std::vector<SamplePlan>>;

// Whether the samples fit the card stored as planned, laid out as lay_out_samples does.
bool samples_fit(const std::vector<Instrument>& instruments, const SamplePlans& plans) {
    uint64_t bytes_8 = 0;
    for (size_t i = 0; i < instruments.size(); ++i)
        for (size_t k = 0; k < instruments[i].samples.size(); ++k)
            if (!instruments[i].samples[k].is_16bit || plans[i][k].narrowed)
                bytes_8 += stored_points(instruments[i].samples[k], plans[i][k].octaves_up) + 1;
    uint64_t address = bytes_8 + (bytes_8 % 2);
    for (size_t i = 0; i < instruments.size(); ++i) {
        for (size_t k = 0; k < instruments[i].samples.size(); ++k) {
            const Sample& s = instruments[i].samples[k];
            if (!s.is_16bit || plans[i][k].narrowed) continue;
            const uint64_t bytes = 2 * (stored_points(s, plans[i][k].octaves_up) + 1);
            if (bytes > card_bank_bytes) return false;
            if (address / card_bank_bytes != (address + bytes - 1) / card_bank_bytes)
                address = (address / card_bank_bytes + 1) * card_bank_bytes;
            address += bytes;
        }
    }
    return (address + 15) / 16 * 16 <= card_memory_bytes;
}

// Halves every gap between points that can sound, with the point between the two (rounded).
void double_points(Sample& s) {
    const std::vector<int32_t>& v = s.values;
    const bool forward_loop = (s.loop_mode & mode_loop) && !(s.loop_mode & mode_bidirectional);
    std::vector<int32_t> out;
    out.reserve(2 * v.size());
    for (size_t k = 0; k < v.size(); ++k) {
        out.push_back(v[k]);
        if (k + 1 < v.size()) {
            out.push_back((v[k] + v[k + 1] + 1) >> 1);
        } else if (forward_loop) {
            out.push_back((v[k] + v[s.loop_start] + 1) >> 1);
        }
    }
    s.values = std::move(out);
    s.loop_start *= 2;
}

void narrow(Sample& s) {
    for (int32_t& v : s.values) v = std::clamp((v + 128) >> 8, -128, 127);
    s.is_16bit = false;
    s.narrowed = true;
}

// Plans and makes the samples' storage, with a report for every sample that loses something.
void store_samples(Song& song, const SongPath& path, int channels, Reporter& reports) {
    std::vector<Instrument>& instruments = song.instruments;
    SamplePlans plans(instruments.size());
    for (size_t i = 0; i < instruments.size(); ++i) plans[i].resize(instruments[i].samples.size());
    auto name = [](size_t k) { return "16-bit sample " + std::to_string(k); };
    for (size_t i = 0; i < instruments.size(); ++i) {
        for (size_t k = 0; k < instruments[i].samples.size(); ++k) {
            const Sample& s = instruments[i].samples[k];
            if (!s.is_16bit || 2 * (s.values.size() + 1) <= card_bank_bytes) continue;
            plans[i][k].narrowed = true;
            reports.add_for_instrument(name(k) +
                                           " longer than a 256 KiB card bank, stored as 8-bit",
                                       static_cast<int>(i) + 1, XmLoss::approximated);
        }
    }
    while (!samples_fit(instruments, plans)) {
        size_t best_i = 0, best_k = 0, best_points = 0;
        for (size_t i = 0; i < instruments.size(); ++i) {
            for (size_t k = 0; k < instruments[i].samples.size(); ++k) {
                const Sample& s = instruments[i].samples[k];
                if (s.is_16bit && !plans[i][k].narrowed && s.values.size() > best_points) {
                    best_i = i;
                    best_k = k;
                    best_points = s.values.size();
                }
            }
        }
        if (best_points == 0) throw XmFormatError("the samples need more than the card's 1 MiB");
        plans[best_i][best_k].narrowed = true;
        reports.add_for_instrument(
            name(best_k) + " stored as 8-bit (the samples need more than the card's 1 MiB)",
            static_cast<int>(best_i) + 1, XmLoss::approximated);
    }

    const int voices = std::max(14, channels);
    const SampleUses uses = sample_uses(song, path, channels);
    struct Candidate {
        size_t instrument, sample;
        double flat;
    };
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < instruments.size(); ++i) {
        for (size_t k = 0; k < instruments[i].samples.size(); ++k) {
            const Flatness flat = flat_cents(uses[i][k], 0, voices);
            if (flat.mean > flat_cents_allowed) candidates.push_back({i, k, flat.mean});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.flat > b.flat; });
    for (const Candidate& c : candidates) {
        const Sample& s = instruments[c.instrument].samples[c.sample];
        const SampleUse& use = uses[c.instrument][c.sample];
        // Up to two octaves, while the offsets still fit a 9xx parameter, the pitch offset its
        // field, and the highest note (with an arpeggio's 15 semitones) the module's range.
        const int32_t highest = use.pitches.begin()->first;
        int most = 2;
        while (most > 0 && ((use.largest_offset << most) > 255 ||
                            s.pitch_offset + most * pitch_per_octave > 32767 ||
                            highest - most * pitch_per_octave - 15 * 256 < converted_pitch_min))
            --most;
        int wanted = 1;
        while (wanted < most && flat_cents(use, wanted, voices).worst > flat_cents_allowed)
            ++wanted;
        SamplePlan& plan = plans[c.instrument][c.sample];
        for (int k = std::min(wanted, most); k >= 1 && plan.octaves_up == 0; --k) {
            plan.octaves_up = k;
            if (!samples_fit(instruments, plans)) plan.octaves_up = 0;
        }
        if (plan.octaves_up == 0 && most > 0) {
            char cents[16];
            std::snprintf(cents, sizeof cents, "%.0f", c.flat);
            reports.add_for_instrument("sample " + std::to_string(c.sample) + " plays " + cents +
                                           " cents flat on average (no card memory left to "
                                           "store it at twice its points)",
                                       static_cast<int>(c.instrument) + 1, XmLoss::approximated);
        }
    }

    for (size_t i = 0; i < instruments.size(); ++i) {
        for (size_t k = 0; k < instruments[i].samples.size(); ++k) {
            Sample& s = instruments[i].samples[k];
            if (plans[i][k].narrowed) narrow(s);
            for (int n = 0; n < plans[i][k].octaves_up; ++n) double_points(s);
            s.octaves_up = plans[i][k].octaves_up;
        }
    }
}

} // namespace

const char* xm_loss_words(XmLoss loss) {
    return loss == XmLoss::dropped ? "not kept" : "approximated";
}

std::string XmReport::text() const {
    if (more > 0) return feature + ", " + std::to_string(more) + " more places";
    std::string s = feature;
    auto add = [&](const char* name, int value) {
        if (value < 0) return;
        s += (s.size() == feature.size() ? " at " : ", ");
        s += name;
        s += ' ';
        s += std::to_string(value);
    };
    add("instrument", instrument);
    if (pattern >= 0 && order < 0) {
        s += (s.size() == feature.size() ? " at " : ", ");
        s += "no order";
    }
    add("order", order);
    add("pattern", pattern);
    add("row", row);
    add("channel", channel);
    return s;
}

XmConversion convert_xm(std::span<const uint8_t> xm) {
    XmConversion result;
    Reporter reports;
    Song song = read_song(xm, reports);

    uint16_t restart = song.restart;
    if (restart >= song.song_length) {
        reports.add("restart position " + std::to_string(restart) +
                    " beyond the song (plays from 0)");
        restart = 0;
    }
    const int channels = std::min<int>(song.channels, max_channels);

    // Orders that name a pattern the file does not have play an empty 64-row pattern, as in
    // the trackers; the converter writes one for each such number.
    std::array<int, 256> first_order;
    first_order.fill(-1);
    int pattern_total = song.pattern_count;
    for (int o = song.song_length - 1; o >= 0; --o) {
        first_order[song.orders[o]] = o;
        pattern_total = std::max(pattern_total, song.orders[o] + 1);
    }
    for (int o = 0; o < song.song_length; ++o) {
        if (song.orders[o] >= song.pattern_count && first_order[song.orders[o]] == o) {
            XmReport r;
            r.feature =
                "missing pattern " + std::to_string(song.orders[o]) + " (plays as 64 empty rows)";
            r.order = o;
            reports.add(std::move(r));
        }
    }
    while (static_cast<int>(song.patterns.size()) < pattern_total) {
        Pattern empty;
        empty.channels = song.channels;
        empty.cells.resize(64 * static_cast<size_t>(song.channels));
        song.patterns.push_back(std::move(empty));
    }

    // The patterns in the order they play, each with the channel state the song has reached
    // there. A pattern that plays differently at a later order position (other volumes carried
    // in, other speeds) gets a copy of its own while the module has pattern numbers left.
    const SongPath path = plan_path(song, first_order, restart, channels, reports);
    restart = static_cast<uint16_t>(path.restart);
    const SongTiming timing = plan_timing(song, first_order, path, channels, reports);
    store_samples(song, path, channels, reports);
    std::vector<std::vector<uint8_t>> packed(static_cast<size_t>(pattern_total));
    std::vector<std::vector<int>> copies(static_cast<size_t>(pattern_total));
    std::array<uint8_t, 256> orders = song.orders;
    SongModel model{};
    for (int o = 0; o < song.song_length; ++o) {
        const int number = song.orders[o];
        reports.listening = first_order[number] == o;
        std::vector<uint8_t> bytes = convert_pattern(
            song, song.patterns[number], path.spans[o], channels, first_order[number], number,
            timing.first[o], timing.speed, timing.tick_scale, model, reports);
        reports.listening = true;
        if (packed[number].empty() || packed[number] == bytes) {
            packed[number] = std::move(bytes);
            continue;
        }
        const auto same = std::find_if(copies[number].begin(), copies[number].end(),
                                       [&](int copy) { return packed[copy] == bytes; });
        if (same != copies[number].end()) {
            orders[o] = static_cast<uint8_t>(*same);
        } else if (packed.size() < 256) {
            orders[o] = static_cast<uint8_t>(packed.size());
            copies[number].push_back(static_cast<int>(packed.size()));
            packed.push_back(std::move(bytes));
        } else {
            reports.add({"pattern played differently here than at its first order, but no "
                         "pattern number is left for a copy",
                         o, number, -1, -1, -1, XmLoss::approximated});
        }
    }
    // After the last order the song goes on at the restart position with the state it has
    // then; the module has one form of each order position, that of the first time.
    reports.listening = false;
    bool repeat_differs = false;
    for (int o = restart; o < song.song_length; ++o) {
        const int number = song.orders[o];
        const std::vector<uint8_t> bytes = convert_pattern(
            song, song.patterns[number], path.spans[o], channels, o, number,
            timing.again[o - restart], timing.speed, timing.tick_scale, model, reports);
        repeat_differs = repeat_differs || bytes != packed[orders[o]];
    }
    reports.listening = true;
    if (repeat_differs)
        reports.add("volume or speed carried into the repeat from the restart position (it "
                    "plays as the first time)",
                    XmLoss::approximated);
    // Patterns no order plays, from a silent start at the player's speed.
    for (int number = 0; number < pattern_total; ++number) {
        if (first_order[number] >= 0) continue;
        SongModel fresh{};
        const std::vector<RowTiming> rows(static_cast<size_t>(song.patterns[number].rows),
                                          RowTiming{timing.speed, timing.speed, timing.speed});
        packed[number] = convert_pattern(
            song, song.patterns[number], whole_pattern(song.patterns[number].rows), channels, -1,
            number, rows, timing.speed, timing.tick_scale, fresh, reports);
    }
    const int pattern_count = static_cast<int>(packed.size());

    const SampleBlock block = lay_out_samples(song.instruments);

    auto& out = result.module;
    out.assign(header_bytes, 0);
    std::memcpy(out.data(), "MXM", 4);
    store_u32(&out[4], song.song_length);
    store_u32(&out[8], restart);
    store_u32(&out[12], static_cast<uint32_t>(channels));
    store_u32(&out[16], static_cast<uint32_t>(pattern_count));
    store_u32(&out[20], song.instrument_count);
    out[24] = static_cast<uint8_t>(timing.speed);
    out[25] = static_cast<uint8_t>(timing.tempo);
    // Bit 1 stays clear: as in the tracker, a note with an instrument takes the sample's pan.
    out[26] = module_flag_delta | ((song.flags & 1) ? module_flag_linear : 0);
    store_u32(&out[32], block.bytes_8);
    store_u32(&out[36], block.words_16);
    store_i32(&out[40], converted_pitch_min);
    store_i32(&out[44], converted_pitch_max);
    std::fill(out.begin() + 48, out.begin() + 80, uint8_t{128});
    std::memcpy(&out[80], orders.data(), song.song_length);
    for (int i = 0; i < song.instrument_count; ++i) {
        const Instrument& instrument = song.instruments[i];
        const size_t at = out.size();
        store_u32(&out[336 + 4 * i], static_cast<uint32_t>(at));
        out.resize(at + instrument_record_bytes + sample_header_bytes * instrument.samples.size());
        uint8_t* r = &out[at];
        store_u32(r, static_cast<uint32_t>(instrument.samples.size()));
        std::memcpy(r + 4, instrument.note_sample.data(), 96);
        // At a doubled tempo the envelopes and the fadeout run on twice as many ticks.
        store_u16(r + 100, static_cast<uint16_t>((instrument.fadeout + timing.tick_scale - 1) /
                                                 timing.tick_scale));
        store_envelope(r + 106, instrument.volume_envelope, timing.tick_scale);
        store_envelope(r + 106 + envelope_bytes, instrument.panning_envelope, timing.tick_scale);
        for (size_t k = 0; k < instrument.samples.size(); ++k) {
            const Sample& s = instrument.samples[k];
            uint8_t* h = r + instrument_record_bytes + sample_header_bytes * k;
            const uint32_t step = s.is_16bit ? 2 : 1;
            // A one-shot ends at its last sample; a loop ends where the voice jumps back, one
            // past the loop's last sample (the guard value sits there).
            const uint32_t end = static_cast<uint32_t>(s.values.size()) - (s.loop_mode ? 0 : 1);
            auto card = [&](uint32_t index) {
                const uint32_t byte_address = s.address + step * index;
                return s.is_16bit ? word_form(byte_address) : byte_address;
            };
            store_u24(h + 0, card(0));
            store_u24(h + 3, card(s.loop_start));
            store_u24(h + 6, card(end));
            h[9] = static_cast<uint8_t>(s.loop_mode | (s.is_16bit ? mode_16bit : 0));
            h[10] = s.volume;
            h[11] = s.pan;
            store_i16(h + 12, static_cast<int16_t>(s.pitch_offset + s.shift()));
        }
    }
    for (int p = 0; p < pattern_count; ++p) {
        store_u32(&out[848 + 4 * p], static_cast<uint32_t>(out.size()));
        out.insert(out.end(), packed[p].begin(), packed[p].end());
    }
    store_u32(&out[28], static_cast<uint32_t>(out.size()));
    out.insert(out.end(), block.bytes.begin(), block.bytes.end());
    reports.finish(result);
    return result;
}

} // namespace retrace
