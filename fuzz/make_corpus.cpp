// Writes the fuzzers' seed files: small modules in the show's format and the same songs as
// XM, each reaching a different part of the player (16-bit and looped samples, envelopes
// with sustain and loop, slow tempos whose ticks are split, key-offs, slides, arpeggios, an
// envelope segment of the longest length).
// Usage: fuzz_make_corpus DIR  (writes DIR/module/*.mxm and DIR/xm/*.xm)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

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
    return 0;
}
