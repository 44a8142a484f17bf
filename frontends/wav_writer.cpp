/*
 * Writes 16-bit PCM sound to a WAV file under a temporary name and gives it its real name only
 * when it is complete. The constructor writes a header with a length of 0 to hold the place,
 * write() appends samples, and finish() goes back to fill in the true length, closes the file and
 * commits it. A null file_ means closed: write() and finish() then throw, and the destructor has
 * nothing to do.
 */
#include "frontends/wav_writer.h"

#include "frontends/output_file.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace retrace::frontends {

namespace {

constexpr uint32_t header_bytes = 44;

// WAV numbers are little-endian; writing byte by byte gives that order on any host: 0x1234 becomes
// 34 12.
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
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36, plus the samples.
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

WavWriter::WavWriter(std::string path) : path_(std::move(path)), temporary_(staging_path(path_, ".partial")) {
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (file_ == nullptr)
        throw WavError("cannot create WAV file " + temporary_ + ": " + std::strerror(errno));
    uint8_t header[header_bytes];
    fill_header(header, 0);
    // A constructor that throws gets no destructor call, so fail() has to close and discard the
    // file itself.
    if (std::fwrite(header, 1, header_bytes, file_) != header_bytes) fail("write");
}

WavWriter::~WavWriter() {
    // Still open here means that finish() did not complete, so the partial file is discarded.
    if (file_ != nullptr) {
        std::fclose(file_);
        discard_staging(temporary_, path_);
    }
}

void WavWriter::fail(const char* what) {
    // Read first, since closing and discarding may change errno.
    const std::string reason = std::strerror(errno);
    std::fclose(file_);
    file_ = nullptr;
    discard_staging(temporary_, path_);
    throw WavError(std::string("cannot ") + what + " WAV file " + path_ + ": " + reason);
}

void WavWriter::write(const int16_t* samples, size_t frames) {
    if (file_ == nullptr) throw WavError("WAV file " + path_ + " is already closed");
    // The RIFF sizes are 32-bit: a file may hold about 6 hours at this rate.
    if ((frames_ + frames) * 4 > std::numeric_limits<uint32_t>::max() - header_bytes) {
        // Set by hand because no system call has failed, and fail() takes its reason from errno.
        errno = EFBIG;
        fail("write");
    }
    if (frames == 0) return; // nothing to write (and fwrite must not see a null buffer)
    // A frame is two samples of two bytes, so 3 frames take 12 bytes.
    std::vector<uint8_t> bytes(frames * 4);
    for (size_t i = 0; i < frames * 2; ++i) put16(bytes.data() + 2 * i, static_cast<uint16_t>(samples[i]));
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail("write");
    frames_ += frames;
}

void WavWriter::finish() {
    if (file_ == nullptr) throw WavError("WAV file " + path_ + " is already closed");
    uint8_t header[header_bytes];
    // Fits in 32 bits because write() refuses to pass that limit.
    fill_header(header, static_cast<uint32_t>(frames_ * 4));
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(header, 1, header_bytes, file_) != header_bytes ||
        std::fflush(file_) != 0)
        fail("write");
    // The stream is gone even when fclose fails, so file_ is cleared and fail(), which would close
    // it again, is not used.
    if (std::fclose(file_) != 0) {
        file_ = nullptr;
        const std::string reason = std::strerror(errno);
        discard_staging(temporary_, path_);
        throw WavError("cannot close WAV file " + path_ + ": " + reason);
    }
    file_ = nullptr;
    if (!commit_staging(temporary_, path_)) {
        const std::string reason = std::strerror(errno);
        discard_staging(temporary_, path_);
        throw WavError("cannot rename " + temporary_ + " to " + path_ + ": " + reason);
    }
}

} // namespace retrace::frontends
