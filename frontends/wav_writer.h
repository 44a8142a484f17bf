// A 16-bit stereo PCM WAV file at 48000 Hz. The samples go to a temporary file beside the
// asked name, which is renamed to it by finish(), so an interrupted run leaves no half-written
// file under that name. Failures throw WavError with a one-line message naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace retrace::frontends {

struct WavError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class WavWriter {
public:
    static constexpr uint32_t rate_hz = 48000;
    static constexpr uint16_t channels = 2;

    // Creates the temporary file; throws WavError if it cannot.
    explicit WavWriter(std::string path);
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    // Without finish() the temporary file is removed.
    ~WavWriter();

    // Interleaved left/right frames.
    void write(const int16_t* samples, size_t frames);
    // Completes the header and gives the file its name.
    void finish();

    const std::string& path() const { return path_; }
    uint64_t frames_written() const { return frames_; }

private:
    void fail(const char* what);
    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    uint64_t frames_ = 0;
};

} // namespace retrace::frontends
