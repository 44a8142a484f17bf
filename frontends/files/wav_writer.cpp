/*
 * Turns interleaved 16-bit samples into a little-endian PCM WAV stream over an OutputFile. The
 * constructor writes a provisional 44-byte header, each write() appends samples and counts frames,
 * and finish() rewrites the header from that count if the output can seek, then commits.
 */
#include "frontends/files/wav_writer.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

namespace retrace::frontends {

namespace {

constexpr uint32_t header_bytes = 44;
// The data size of a stream whose length is not known when its header is written.
constexpr uint32_t streaming_size = 0xFFFFFFFFu - 36;

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

void fill_header(uint8_t* h, uint32_t data_bytes) {
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own 8 bytes, so it is 44 - 8 = 36 plus the data; streaming_size
    // brings it to exactly 0xFFFFFFFF without wrapping.
    put32(h + 4, 36 + data_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1); // PCM
    put16(h + 22, WavWriter::channels);
    put32(h + 24, WavWriter::rate_hz);
    put32(h + 28, WavWriter::rate_hz * WavWriter::channels * 2);
    put16(h + 32, WavWriter::channels * 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data_bytes);
}

} // namespace

WavWriter::WavWriter(std::string path) : file_(std::move(path)) {
    uint8_t header[header_bytes];
    fill_header(header, file_.seekable() ? 0 : streaming_size);
    file_.write(header, header_bytes);
}

void WavWriter::write(const int16_t* samples, size_t frames) {
    // Subtracting keeps the test from overflowing for a huge `frames`, as frames_ never exceeds
    // max_frames.
    if (frames > max_frames - frames_) {
        file_.fail("a WAV file holds at most 4 GiB of sound (6 h 12 min); use --seconds for a "
                   "shorter part");
    }
    if (frames == 0) return; // nothing to write (and fwrite must not see a null buffer)
    bytes_.resize(frames * 4);
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(bytes_.data(), samples, bytes_.size()); // the file's order already
    else
        for (size_t i = 0; i < frames * 2; ++i)
            put16(bytes_.data() + 2 * i, static_cast<uint16_t>(samples[i]));
    file_.write(bytes_.data(), bytes_.size());
    frames_ += frames;
}

void WavWriter::finish() {
    if (file_.seekable()) {
        uint8_t header[header_bytes];
        // The cast loses nothing: max_frames * 4 is 4294967248, and the 36 added for the RIFF size
        // still fits 32 bits.
        fill_header(header, static_cast<uint32_t>(frames_ * 4));
        if (file_.stream() == nullptr) file_.fail("already closed");
        if (std::fseek(file_.stream(), 0, SEEK_SET) != 0) file_.fail_errno();
        file_.write(header, header_bytes);
    }
    file_.commit();
}

} // namespace retrace::frontends
