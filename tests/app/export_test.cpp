// The program's video export, seen from outside: what ffprobe finds in the file, what the
// program says (or does not say) on its way, and what it leaves behind when ffmpeg is missing
// or fails.
#include <png.h>

#include <cmath>
#include <fstream>

#include "program.h"

namespace retrace::testing {
namespace {

// std::system returns 0 only when the shell ran and both lookups succeeded, so one missing program
// is enough to make this false. It searches the test process's own PATH, not a PATH that a test
// hands to run_retrace.
bool have_ffmpeg() {
    return std::system("command -v ffmpeg > /dev/null && command -v ffprobe > /dev/null") == 0;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper and the test would run on.
#define REQUIRE_FFMPEG()                                                                           \
    if (!have_ffmpeg()) GTEST_SKIP() << "the ffmpeg and ffprobe programs are not installed"

// One ffprobe value of the file's first video or audio stream.
std::string probe(const std::filesystem::path& file, const std::string& stream,
                  const std::string& entry) {
    // -count_frames makes ffprobe decode the whole stream, which is what fills nb_read_frames. The
    // output options drop section wrappers and keys, leaving the bare value. The path stands in
    // single quotes, so it must not contain one itself.
    std::string value = shell_output("ffprobe -v error -select_streams " + stream +
                                     ":0 -count_frames -show_entries stream=" + entry +
                                     " -of default=nw=1:nk=1 '" + file.string() + "'");
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

// An empty answer, as for a missing stream or file, becomes -1, which no real duration is near, so
// the caller's comparison fails instead of std::stod throwing on an empty string.
double probe_number(const std::filesystem::path& file, const std::string& stream,
                    const std::string& entry) {
    const std::string text = probe(file, stream, entry);
    return text.empty() ? -1 : std::stod(text);
}

TEST(Export, ShortVideoHasTheFramesSizeAndLengthAsked) {
    REQUIRE_FFMPEG();
    ScratchFolder dir;
    const ProgramRun run = run_retrace(dir.path(), "--render short.mp4 --seconds 2 --size 640x480");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Standard error is not a terminal here: no progress bar, no summary.
    EXPECT_EQ(run.err, "");
    // run_retrace has already removed its own .stdout and .stderr captures, so the listing holds
    // only what the program left.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"short.mp4"}); // no temporary file left

    const auto file = dir / "short.mp4";
    EXPECT_EQ(probe(file, "v", "codec_name"), "h264");
    EXPECT_EQ(probe(file, "v", "pix_fmt"), "yuv420p");
    EXPECT_EQ(probe(file, "v", "width"), "640");
    EXPECT_EQ(probe(file, "v", "height"), "480");
    EXPECT_EQ(probe(file, "v", "nb_read_frames"), "120");
    EXPECT_EQ(probe(file, "a", "codec_name"), "aac");
    EXPECT_EQ(probe(file, "a", "sample_rate"), "48000");
    const double video = probe_number(file, "v", "duration"),
                 audio = probe_number(file, "a", "duration");
    EXPECT_NEAR(video, 2.0, 1e-6);
    // The sound may end up to one picture, about 16.7 ms, before or after the video.
    EXPECT_NEAR(audio, video, 1.0 / 60);
}

TEST(Export, WebmAtAnotherRateKeepsBothStreamsTogether) {
    REQUIRE_FFMPEG();
    ScratchFolder dir;
    const ProgramRun run =
        run_retrace(dir.path(), "--render clip.webm --seconds 1.5 --fps 50 --size 320x240");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto file = dir / "clip.webm";
    EXPECT_EQ(probe(file, "v", "codec_name"), "vp9");
    EXPECT_EQ(probe(file, "a", "codec_name"), "opus");
    // 1.5 s at 50 pictures a second is 75; at the 60 of the other tests it would be 90.
    EXPECT_EQ(probe(file, "v", "nb_read_frames"), "75");
    // Matroska keeps per-stream durations as tags ("00:00:01.507000000"); both streams are
    // shifted by the few milliseconds of the sound codec's delay.
    auto tagged_seconds = [&file](const char* stream) {
        const std::string text = shell_output(
            std::string("ffprobe -v error -select_streams ") + stream +
            ":0 -show_entries stream_tags=DURATION -of default=nw=1:nk=1 '" + file.string() + "'");
        // For "00:00:01.507000000" the pieces are "00" hours, "00" minutes and "01.507000000",
        // giving 1.507. Text too short to hold hh:mm:ss gives -1; std::stod ignores the newline at
        // the end.
        return text.size() < 8 ? -1.0
                               : std::stod(text.substr(0, 2)) * 3600 +
                                     std::stod(text.substr(3, 2)) * 60 + std::stod(text.substr(6));
    };
    const double video = tagged_seconds("v"), audio = tagged_seconds("a");
    EXPECT_NEAR(video, 1.5, 0.01);
    EXPECT_NEAR(audio, video, 1.0 / 50);
}

// The 320x240 picture, read from a PNG frame as 8-bit RGB.
std::vector<uint8_t> read_png_rgb(const std::filesystem::path& path) {
    // The order matters: the begin call fills in the size from the header, then the format is
    // chosen, and only then does PNG_IMAGE_SIZE give the right buffer length. Either failure
    // returns an empty vector, which the caller's size check catches.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    return rgb;
}

// Lossless export: each decoded frame is the headless PNG frame of the same retrace, every
// pixel a 3x3 block, so the pictures are in order, none lost or doubled, and the scaling is
// exact nearest neighbour.
TEST(Export, LosslessFramesAreTheHeadlessFramesScaledUp) {
    REQUIRE_FFMPEG();
    ScratchFolder dir;
    const ProgramRun video = run_retrace(
        dir.path(), "--render exact.mkv --lossless --size 960x720 --seconds 1.5 --quiet");
    ASSERT_EQ(video.exit_code, 0) << video.err;
    EXPECT_EQ(probe(dir / "exact.mkv", "v", "codec_name"), "h264");
    EXPECT_EQ(probe(dir / "exact.mkv", "a", "codec_name"), "flac");
    const ProgramRun frames = run_retrace(dir.path(), "--headless --frames png --seconds 1.5");
    ASSERT_EQ(frames.exit_code, 0) << frames.err;
    const std::string raw = shell_output("ffmpeg -v error -i '" + (dir / "exact.mkv").string() +
                                         "' -f rawvideo -pix_fmt rgb24 -");
    constexpr size_t width = 960, height = 720, frame_bytes = width * height * 3;
    // 1.5 s at 60 Hz is 90 pictures of 2,073,600 bytes each. This has to be an ASSERT, since the
    // loop below indexes into raw without further checks.
    ASSERT_EQ(raw.size(), 90 * frame_bytes);
    // The title fades in over its first second: early, middle and late frames differ.
    for (const int frame : {1, 30, 61, 90}) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", frame);
        const std::vector<uint8_t> picture = read_png_rgb(dir / "png" / name);
        ASSERT_EQ(picture.size(), 320u * 240 * 3) << name;
        // File names count from 1 but the raw stream from 0: frame 61 starts 60 * 2,073,600 =
        // 124,416,000 bytes in.
        const auto* decoded =
            reinterpret_cast<const uint8_t*>(raw.data()) + (frame - 1) * frame_bytes;
        // Mismatches are counted and checked once, so a bad frame gives one failure and not up to
        // two million.
        size_t wrong = 0;
        for (size_t y = 0; y < height; ++y) {
            for (size_t x = 0; x < width; ++x) {
                for (size_t c = 0; c < 3; ++c) {
                    // Dividing both coordinates by 3 finds the source pixel: decoded (7, 4) must
                    // equal picture (2, 1), that is, byte 11541 + c against byte 966 + c.
                    wrong += decoded[(y * width + x) * 3 + c] !=
                             picture[((y / 3) * 320 + x / 3) * 3 + c];
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << name;
    }
}

TEST(Export, WithoutFfmpegSaysWhatToInstallBeforeAnyWork) {
    ScratchFolder dir;
    std::filesystem::create_directories(dir / "empty");
    const ProgramRun run =
        run_retrace(dir.path(), "--render show.mp4", "PATH=" + (dir / "empty").string());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "retrace: exporting a video needs the ffmpeg program; install it with: sudo "
                       "apt-get install ffmpeg\n");
    EXPECT_EQ(run.out, ""); // the show never started
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"empty"});
}

// A stand-in for ffmpeg that reads a little of its input and then fails or is killed.
void write_fake_ffmpeg(const std::filesystem::path& bin, const std::string& ending) {
    std::filesystem::create_directories(bin);
    const auto path = bin / "ffmpeg";
    {
        std::ofstream script(path);
        script << "#!/bin/sh\nhead -c 2000000 > /dev/null\n"
               << "for a; do last=$a; done\n: > \"$last\"\n" // it has begun its output file
               << ending << "\n";
    }
    // Without the execute bit a PATH search would pass over the script. The inner block above has
    // closed the stream by now, so the text is fully on disk before anything runs it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(Export, FailingOrKilledFfmpegLeavesNoFile) {
    struct Case {
        const char* ending;
        const char* message;
    };
    for (const Case& c :
         {Case{"echo 'Conversion failed!' >&2; exit 1",
               "retrace: ffmpeg failed to encode show.mp4: Conversion failed!\n"},
          Case{"kill -9 $$", "retrace: ffmpeg was killed by signal 9 while encoding show.mp4\n"}}) {
        SCOPED_TRACE(c.ending);
        ScratchFolder dir;
        // The ending goes into the script unexpanded, so $$ becomes the process id of the script's
        // own shell when it runs, and that shell is what dies by signal 9.
        write_fake_ffmpeg(dir / "bin", c.ending);
        const ProgramRun run = run_retrace(dir.path(), "--render show.mp4 --seconds 20",
                                           "PATH=" + (dir / "bin").string() + ":/usr/bin:/bin");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"bin"});
    }
}

TEST(Export, BadExportOptionsAreRefusedWithOneLine) {
    struct Case {
        const char* arguments;
        const char* names; // a word the message must hold
    };
    for (const Case& c :
         {Case{"--render show.avi", ".mp4, .mkv or .webm"},
          Case{"--render show.mp4 --lossless", "--lossless needs a .mkv"},
          Case{"--render show.mp4 --size 641x480", "even"},
          Case{"--render show.mp4 --size 1280", "WIDTHxHEIGHT"},
          Case{"--render show.mp4 --size 0x0", "WIDTHxHEIGHT"},
          Case{"--headless --lossless", "--lossless"}, Case{"--headless --size 640x480", "--size"},
          Case{"--headless --from S14", "S1 to S13"}, Case{"--headless --from x", "S1 to S13"},
          Case{"--soundtrack --headless --from S2", "--soundtrack"},
          Case{"--render show.mp4 --loop", "--loop"}}) {
        SCOPED_TRACE(c.arguments);
        ScratchFolder dir;
        const ProgramRun run = run_retrace(dir.path(), c.arguments);
        // Refused options exit with 2, while an export that fails on a missing or broken ffmpeg
        // exits with 1.
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_NE(run.err.find(c.names), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(dir.entries().empty());
    }
}

TEST(Export, WithoutADisplayTheShowGoesIntoAVideoOrFramesAndSound) {
    {
        REQUIRE_FFMPEG();
        ScratchFolder dir;
        const ProgramRun run = run_retrace(dir.path(), "--seconds 0.5");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // Only the first line is compared, since more may follow. With no newline at all, npos + 1
        // wraps to 0 and the empty result fails the comparison.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
                  "retrace: no display found; rendering the show into retrace.mp4\n");
        EXPECT_EQ(probe(dir / "retrace.mp4", "v", "nb_read_frames"), "30");
    }
    // This folder has the same path as the one above, built from the test's name and process id.
    // The block above ends that one's life first; otherwise its destructor would delete this one's
    // files.
    ScratchFolder dir;
    std::filesystem::create_directories(dir / "empty");
    const ProgramRun run =
        run_retrace(dir.path(), "--seconds 0.5", "PATH=" + (dir / "empty").string());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
              "retrace: no display found and no ffmpeg; rendering the show as PNG frames into "
              "retrace-frames/ and its "
              "sound into retrace.wav\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "retrace-frames" / "frame_000030.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "retrace-frames" / "frame_000031.png"));
    // A 44-byte header, then 0.5 s at 48000 Hz: 24000 stereo frames of two 16-bit samples, 96,044
    // bytes in all.
    EXPECT_EQ(std::filesystem::file_size(dir / "retrace.wav"), 44u + 24000 * 4);
}

} // namespace
} // namespace retrace::testing
