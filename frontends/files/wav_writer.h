// A 16-bit stereo PCM WAV file at 48000 Hz, written as an OutputFile: the samples go to a
// temporary file beside the asked name, which finish() gives its name, so an interrupted run
// leaves no half-written file under that name. Into a pipe (which cannot be gone back to),
// the header carries the streaming sizes, the largest values, as other programs write them.
// Failures throw WavError with a one-line message naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frontends/files/output_file.h"

namespace retrace::frontends {

using WavError = OutputError;

class WavWriter {
  public:
    static constexpr uint32_t rate_hz = 48000;
    static constexpr uint16_t channels = 2;
    // The RIFF sizes are 32 bits: this many sample frames at most (about 6 h 12 min).
    static constexpr uint64_t max_frames = (0xFFFFFFFFull - 44) / 4;

    // Creates the temporary file; throws WavError if it cannot.
    explicit WavWriter(std::string path);
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    // Without finish() the temporary file is removed.
    ~WavWriter() = default;

    // Interleaved left/right frames; refused (WavError) before the file would pass max_frames.
    void write(const int16_t* samples, size_t frames);
    // Completes the header and gives the file its name.
    void finish();

    const std::string& path() const { return file_.path(); }
    uint64_t frames_written() const { return frames_; }

  private:
    OutputFile file_;
    uint64_t frames_ = 0;
    std::vector<uint8_t> bytes_; // the samples in the file's byte order, reused by each write
};

} // namespace retrace::frontends
