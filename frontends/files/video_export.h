// Video export: the show's pictures and sound encoded by the ffmpeg program into an .mp4,
// .mkv or .webm file.
//
// Pictures go to ffmpeg's standard input as raw 320x240 RGB (the 5- and 6-bit channels
// widened exactly as the PNG frames widen them), the sound as raw 16-bit stereo 48 kHz
// through a second pipe (ffmpeg's fd 3); each pipe has a writer thread of its own, so ffmpeg
// may read its two inputs in any order without either side waiting on the other. ffmpeg scales the
// picture with nearest neighbour (`flags=neighbor`) in the same pass that converts it for
// the encoder: the pipe carries 230 KB a frame instead of 3.7 MB at 1280x960.
//
// The file is an OutputFile: encoded under a temporary name in the same folder and renamed
// when ffmpeg has finished cleanly, so a failing or killed encoder leaves nothing under the
// asked name.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frontends/files/output_file.h"
#include "runner/types.h"

namespace retrace::frontends {

enum class VideoContainer { mp4, mkv, webm };

struct VideoSettings {
    std::string path;
    uint32_t width = 1280;
    uint32_t height = 960;
    uint32_t fps = 60;
    bool lossless = false;
};

// The container named by the file's extension, or a one-line message in `error`.
bool video_container(const VideoSettings& settings, VideoContainer& out, std::string& error);

// The ffmpeg program on PATH (empty when there is none).
std::string find_ffmpeg();
// What to tell the user when it is missing.
inline constexpr const char* ffmpeg_missing_message =
    "retrace: exporting a video needs the ffmpeg program; install it with: sudo apt-get install "
    "ffmpeg";

// ffmpeg's arguments (without the program) for encoding to `output`.
std::vector<std::string> ffmpeg_arguments(const VideoSettings& settings, VideoContainer container,
                                          const std::string& output);

class VideoExport {
  public:
    // Starts ffmpeg; throws std::runtime_error with a one-line message when it cannot.
    VideoExport(const VideoSettings& settings, const std::string& ffmpeg);
    VideoExport(const VideoExport&) = delete;
    VideoExport& operator=(const VideoExport&) = delete;
    // Without finish(): ffmpeg is stopped and the temporary file removed.
    ~VideoExport();

    // One 320x240 picture; throws std::runtime_error when ffmpeg has stopped.
    void add_frame(const Pixel* picture);
    // Interleaved stereo frames; queued for the sound's thread, never waits for ffmpeg.
    void add_samples(const int16_t* samples, size_t frames);
    // Ends both streams, waits for ffmpeg and gives the file its name; throws
    // std::runtime_error naming what went wrong (the temporary file is removed then).
    void finish();

    uint64_t frames_written() const { return frames_; }

  private:
    struct PipeWriter;
    static constexpr size_t rgb_frame_bytes = static_cast<size_t>(page_pixels) * 3;
    void stop_encoder();
    // Waits for ffmpeg to end; what went wrong, or empty when it ended cleanly.
    std::string wait_for_encoder();
    std::string failure(const std::string& what) const;

    VideoSettings settings_;
    std::unique_ptr<OutputFile> file_;
    std::FILE* log_ = nullptr;
    pid_t pid_ = -1;
    std::unique_ptr<PipeWriter> picture_;
    std::unique_ptr<PipeWriter> sound_;
    uint64_t frames_ = 0;
    bool finished_ = false;
    struct sigaction previous_sigpipe_ {};
};

} // namespace retrace::frontends
