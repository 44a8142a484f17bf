// Writes data/soundtrack.mxm, a short placeholder tune (four instruments, two patterns) that
// stands in for the show's soundtrack until the real one is converted from its tracker file.
//   make_placeholder_module <path>           writes the module
//   make_placeholder_module --check <path>   fails when the file differs from what it makes
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/music/module_writer.h"

using retrace::testing::LoopMode;
using retrace::testing::Song;
using retrace::testing::SongCell;
using retrace::testing::SongInstrument;
using retrace::testing::SongSample;

namespace {

SongInstrument one_sample(SongSample sample) {
    SongInstrument ins;
    ins.samples.push_back(std::move(sample));
    return ins;
}

Song placeholder_song() {
    Song song;
    song.channel_count = 6;
    song.speed = 3;
    song.tempo = 125;

    // 1: a looped saw lead, 8-bit, one period of 32 samples (about C at pitch 0 of a note).
    SongSample saw;
    for (int i = 0; i < 64; ++i) saw.data.push_back(static_cast<int16_t>((i % 32) * 8 - 128));
    saw.loop = LoopMode::forward;
    saw.loop_start = 32;
    saw.loop_length = 32;
    saw.default_volume = 40;
    SongInstrument lead = one_sample(saw);
    lead.volume_envelope.points = {{6, 64}, {24, 40}, {0, 32}};
    lead.volume_envelope.sustain_point = 2;
    lead.fadeout = 1024;

    // 2: a 16-bit triangle bass, bidirectional loop over its rising half, two octaves down.
    SongSample triangle;
    for (int i = 0; i < 32; ++i) triangle.data.push_back(static_cast<int16_t>(-24000 + i * 1500));
    triangle.sixteen_bit = true;
    triangle.loop = LoopMode::bidirectional;
    triangle.loop_start = 0;
    triangle.loop_length = 31;
    triangle.default_volume = 56;
    triangle.pitch_offset = -6144;
    SongInstrument bass = one_sample(triangle);

    // 3: a kick, one-shot: a falling square burst.
    SongSample kick;
    for (int i = 0; i < 3000; ++i) {
        const int period = 40 + i / 40;
        const int amplitude = 120 - i / 25;
        kick.data.push_back(static_cast<int16_t>((i % period) < period / 2 ? amplitude : -amplitude));
    }
    kick.default_volume = 64;
    SongInstrument drum = one_sample(kick);
    drum.volume_envelope.points = {{4, 64}, {10, 20}, {0, 0}};

    // 4: a hi-hat: noise from a fixed linear congruential sequence, short envelope.
    SongSample noise;
    uint32_t seed = 12345;
    for (int i = 0; i < 1200; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int amplitude = 90 - i * 90 / 1200;
        noise.data.push_back(static_cast<int16_t>(static_cast<int>((seed >> 16) & 0xFF) * amplitude / 128 - amplitude));
    }
    noise.default_volume = 36;
    noise.default_pan = 176;
    SongInstrument hat = one_sample(noise);

    song.instruments = {lead, bass, drum, hat};

    const uint8_t bass_line[2][8] = {{37, 37, 44, 42, 37, 37, 47, 44}, {34, 34, 41, 39, 32, 32, 39, 41}};
    const uint8_t lead_line[2][8] = {{61, 0, 64, 66, 68, 0, 66, 64}, {58, 0, 61, 63, 56, 0, 59, 61}};
    for (int p = 0; p < 2; ++p) {
        auto& pat = song.add_pattern(64);
        for (int r = 0; r < 64; ++r) {
            auto& row = pat.cells[r];
            if (r % 8 == 0) row[0] = SongCell{bass_line[p][r / 8], 2, 0, 0, 0};
            if (r % 8 == 4) row[0] = SongCell{97, 0, 0, 0, 0};
            if (r % 8 == 0 && lead_line[p][r / 8]) row[1] = SongCell{lead_line[p][r / 8], 1, 0, 0, 0x37};
            if (r % 8 == 6) row[1] = SongCell{0, 0, 0, 2, 8}; // slide down into the next note
            if (r % 16 == 0) row[2] = SongCell{37, 3, 0, 0, 0};
            if (r % 16 == 10) row[2] = SongCell{37, 3, 0x30, 9, 4}; // softer, from an offset
            if (r % 4 == 2) row[3] = SongCell{61, 4, r % 8 == 2 ? uint8_t{0x28} : uint8_t{0}, 0, 0};
            if (r % 32 == 16) row[4] = SongCell{73, 1, 0xC4, 0, 0}; // an echo on the left
            if (r % 32 == 19) row[4] = SongCell{0, 0, 0x18, 0, 0};
            if (r == 0) row[5] = SongCell{49, 2, 0x20, 8, 230};
            if (r == 32) row[5] = SongCell{97, 0, 0, 0, 0};
        }
    }
    song.orders = {0, 1, 0, 1};
    return song;
}

} // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: make_placeholder_module [--check] <data/soundtrack.mxm>\n");
        return 2;
    }
    const std::string path = argv[argc - 1];
    const std::vector<uint8_t> module = retrace::testing::write_mxm(placeholder_song());
    if (check) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (stored != module) {
            std::fprintf(stderr, "%s differs from the placeholder this tool makes\n", path.c_str());
            return 1;
        }
        return 0;
    }
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary);
        out.write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "cannot rename %s to %s\n", temporary.c_str(), path.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    std::printf("wrote %s (%zu bytes)\n", path.c_str(), module.size());
    return 0;
}
