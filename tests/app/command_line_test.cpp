// The command line as a user meets it, through the built program: each case is an option
// line, the exit code it must give and the first words of what it says on standard error
// (empty: nothing), and what it must leave in its folder.
#include <csignal>
#include <sstream>

#include "program.h"

namespace retrace::testing {
namespace {

constexpr const char* window = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy";
constexpr const char* short_song = RETRACE_SOURCE_DIR "/tests/fuzz_corpus/module/four_channels.mxm";

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

size_t line_count(const std::filesystem::path& path) {
    // Lines of a file (0 when it is missing).
    const std::string text = read_file(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Seconds of sound in a 16-bit stereo 48 kHz WAV.
double wav_seconds(const std::filesystem::path& path) {
    return std::filesystem::exists(path)
               ? static_cast<double>(std::filesystem::file_size(path) - 44) / 4 / 48000
               : -1;
}

bool have_ffmpeg() {
    return std::system("command -v ffmpeg > /dev/null 2>&1") == 0;
}

struct Case {
    const char* arguments;
    int exit_code;
    const char* says;               // the start of standard error's first line; "" = silent
    const char* env = "";           // more of the environment (the window's dummy drivers)
    const char* leaves = nullptr;   // a file or folder that must exist afterwards
    const char* not_left = nullptr; // one that must not
};

const Case cases[] = {
    // Lengths of show time: a number of seconds above 0, finite; the smallest still runs a retrace.
    {"--headless --seconds 0", 2, "retrace: --seconds: must be a number of seconds above 0"},
    {"--headless --seconds -1", 2, "retrace: --seconds: must be a number of seconds above 0"},
    {"--headless --seconds abc", 2, "retrace: --seconds: must be a number of seconds above 0"},
    {"--headless --seconds nan", 2, "retrace: --seconds: must be a number of seconds above 0"},
    {"--headless --seconds inf", 2, "retrace: --seconds: must be a number of seconds above 0"},
    {"--headless --seconds 1e400", 2, "retrace: --seconds: must be a number of seconds above 0"},
    {"--headless --seconds 1e-10 --frames tiny", 0, "", "", "tiny/frame_000001.png"},
    // A value given empty is a bad value, never the option left out, for every option that
    // takes one.
    {"--headless --seconds ''", 2, "retrace: --seconds: the value is empty (expected S)"},
    {"--headless --seconds 1 --wav ''", 2, "retrace: --wav: the value is empty (expected FILE)"},
    {"--headless --seconds 1 --frames ''", 2, "retrace: --frames: the value is empty"},
    {"--headless --seconds 1 --module ''", 2, "retrace: --module: the value is empty"},
    {"--headless --seconds 1 --log-frames ''", 2, "retrace: --log-frames: the value is empty"},
    {"--headless --seconds 1 --trace-music ''", 2, "retrace: --trace-music: the value is empty"},
    {"--export-assets ''", 2, "retrace: --export-assets: the value is empty (expected DIR)"},
    {"--render '' --seconds 1", 2, "retrace: --render: the value is empty", "", nullptr,
     "retrace.mp4"},
    {"--headless --from ''", 2, "retrace: --from: the value is empty (expected TIME|SCENE)"},
    {"--render v.mp4 --size ''", 2, "retrace: --size: the value is empty (expected WxH)"},
    {"--headless --fps ''", 2, "retrace: --fps: the value is empty (expected N)"},
    {"--headless --video-card ''", 2, "retrace: --video-card: the value is empty"},
    {"--headless --env ''", 2, "retrace: --env: the value is empty (expected NAME=VALUE)"},
    {"--headless --env A=1 --env ''", 2, "retrace: --env: the value is empty"},
    {"--headless --memory-kib ''", 2, "retrace: --memory-kib: the value is empty"},
    // A value left out, or an option of one value given twice, is said in words.
    {"--headless --seconds", 2, "retrace: --seconds: the value is missing (expected S)"},
    {"--headless --wav a.wav --wav b.wav", 2, "retrace: --wav: given 2 times; it takes one value",
     "", nullptr, "a.wav"},
    {"--headless --from 5 --from 9 --from S3", 2, "retrace: --from: given 3 times"},
    // --export-assets and --list-scenes do their work and exit: an option of a run beside
    // them would do nothing, and is refused; the virtual PC's options go with them.
    {"--export-assets a --frames f", 2,
     "retrace: --export-assets writes its folder and exits; it cannot go with --frames", "",
     nullptr, "a"},
    {"--headless --export-assets a --wav w.wav", 2,
     "retrace: --export-assets writes its folder and exits; it cannot go with --wav", "", nullptr,
     "a"},
    {"--export-assets a --render v.mp4", 2,
     "retrace: --export-assets writes its folder and "
     "exits; it cannot go with --render",
     "", nullptr, "a"},
    {"--export-assets a --log-frames l.csv", 2,
     "retrace: --export-assets writes its folder and "
     "exits; it cannot go with --log-frames",
     "", nullptr, "a"},
    {"--export-assets a --seconds 2", 2,
     "retrace: --export-assets writes its folder and exits; "
     "it cannot go with --seconds"},
    {"--export-assets a --module '" RETRACE_SOURCE_DIR "/data/soundtrack.xm'", 2,
     "retrace: --export-assets writes its folder and exits; it cannot go with --module"},
    {"--export-assets a --list-scenes", 2,
     "retrace: --export-assets writes its folder and "
     "exits; it cannot go with --list-scenes"},
    {"--list-scenes --wav w.wav", 2,
     "retrace: --list-scenes lists the scenes and exits; it cannot go with --wav"},
    {"--list-scenes --headless --frames f", 2,
     "retrace: --list-scenes lists the scenes and exits; it cannot go with --frames"},
    {"--list-scenes --trace-music t.csv", 2,
     "retrace: --list-scenes lists the scenes and exits; it cannot go with --trace-music"},
    {"--export-assets a --quiet --memory-kib 8192 --video-card banked", 0, "", "",
     "a/manifest.json"},
    {"--export-assets a --memory-kib 100", 1, "retrace: Not Enough Memory ...", "", nullptr, "a"},
    // Whole numbers.
    {"--headless --fps abc", 2, "retrace: --fps: expected a whole number of Hz, got 'abc'"},
    {"--headless --fps 30", 2, "retrace: --fps: must be 50 to 240 Hz"},
    {"--headless --fps 60.5", 2, "retrace: --fps: expected a whole number of Hz, got '60.5'"},
    {"--headless --memory-kib lots", 2, "retrace: --memory-kib: expected a whole number of KiB"},
    {"--headless --memory-kib -1", 2, "retrace: --memory-kib: expected a whole number of KiB"},
    {"--headless --memory-kib 4194305", 2, "retrace: --memory-kib: must be 0 to 4194304 KiB"},
    {"--headless --video-card cga", 2, "retrace: --video-card: expected lfb, banked"},
    // The PCs of the period: a name of the list, or "list" itself (which lists and ends).
    {"--headless --machine 386sx-16 --frames f", 2,
     "retrace: --machine: expected today, 486dx2-66, 486dx4-100, pentium-90, pentium-166 or "
     "list, got '386sx-16'",
     "", nullptr, "f"},
    {"--machine list", 0, ""},
    // A slow PC's start-up: half a second of it still has a frame for every retrace.
    {"--headless --machine pentium-90 --seconds 0.5 --frames p", 0, "", "", "p/frame_000030.png"},
    {"--machine pentium-166 --seconds 0.5 --log-frames l.csv", 0, "", window, "l.csv"},
    // --from: a time (seconds, or minutes and seconds) that leaves a frame of the show after
    // it, or a scene S1 to S13; refused before anything is written or any window opens.
    {"--headless --from 0:75", 2,
     "retrace: --from: the seconds after the minutes must be below 60"},
    {"--headless --from -3", 2, "retrace: --from: a time cannot be negative"},
    {"--headless --from S14", 2, "retrace: --from: there is no scene S14"},
    {"--headless --from abc --frames f", 2, "retrace: --from: expected a time", "", nullptr, "f"},
    {"--headless --from 7e1", 2, "retrace: --from: expected a time"},
    {"--headless --from 500 --wav w.wav", 2,
     "retrace: --from 500 is beyond the show's end at 1:50.25", "", nullptr, "w.wav"},
    {"--from 1:50.25", 2, "retrace: --from 1:50.25 is beyond the show's end", window},
    {"--headless --from 1:50.24 --frames last", 0, "", "", "last/frame_006615.png"},
    {"--render s.mp4 --from 200", 2, "retrace: --from 200 is beyond", "", nullptr, "s.mp4"},
    // What goes only with --render or only headless, each in the window.
    {"--size 640x480", 2, "retrace: --size goes with --render"},
    {"--lossless", 2, "retrace: --lossless goes with --render"},
    {"--seconds 1 --frames f", 2, "retrace: --frames needs --headless", window, nullptr, "f"},
    {"--seconds 1 --wav w.wav", 2, "retrace: --wav needs --headless", window, nullptr, "w.wav"},
    {"--headless --fullscreen --seconds 1", 2, "retrace: --fullscreen needs the window"},
    {"--render f.mp4 --fullscreen", 2, "retrace: --fullscreen needs the window", "", nullptr,
     "f.mp4"},
    {"--fullscreen --seconds 0.5", 0, "", window},
    {"--seconds 0.5 --log-frames l.csv", 0, "", window, "l.csv"},
    {"--seconds 0.5 --trace-music t.csv", 0, "", window, "t.csv"},
    {"--headless --seconds 0.5 --frames f --wav w.wav --log-frames l.csv --trace-music t.csv", 0,
     "", "", "w.wav"},
    // Quiet means quiet; a show that stops still says why.
    {"--headless --quiet --seconds 0.5", 0, ""},
    {"--quiet --seconds 0.5", 0, "", window},
    {"--headless --quiet --memory-kib 100", 1, "retrace: Not Enough Memory"},
    {"--quiet --memory-kib 100", 1, "retrace: Not Enough Memory", window},
    // The sound library's own lines stay away; ours is the one line said.
    {"--seconds 0.3", 0, "retrace: no audio device",
     "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH=/nonexistent"},
    // Without a display the show is rendered in the window's place, and a render needs a show
    // that ends: with --loop it would grow without end.
    {"--loop --seconds 0.5", 2, "retrace: no display found; --loop needs the window", "", nullptr,
     "retrace.mp4"},
    {"--loop --seconds 0.5", 2, "retrace: no display found; --loop needs the window",
     "PATH=/nonexistent", nullptr, "retrace-frames"},
#if RETRACE_HAVE_SDL
    // A display that is named but cannot be opened is said, in one line (the display
    // library's own lines stay away too), and the show is not rendered around it: the render
    // is for a machine with no display at all.
    {"--seconds 0.5", 1, "retrace: cannot open the display DISPLAY=:7391; --headless or",
     "DISPLAY=:7391 XDG_RUNTIME_DIR=", nullptr, "retrace.mp4"},
    {"--seconds 0.5", 1, "retrace: cannot open the display WAYLAND_DISPLAY=/nonexistent/wl-0;",
     "WAYLAND_DISPLAY=/nonexistent/wl-0", nullptr, "retrace.mp4"},
    {"--seconds 0.5", 1, "retrace: cannot open the display SDL_VIDEODRIVER=x11 (",
     "SDL_VIDEODRIVER=x11", nullptr, "retrace.mp4"},
#endif
};

TEST(CommandLine, EveryCaseGivesItsExitCodeAndItsMessage) {
    for (const Case& c : cases) {
        ScratchFolder dir;
        const ProgramRun run = run_retrace(dir.path(), c.arguments, c.env);
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        if (*c.says == '\0') {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(first_line(run.err).rfind(c.says, 0), 0u) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1)
                << "one line: " << run.err;
        }
        // Start-up text is the show's; only a plain headless run or the window prints it.
        if (std::string(c.arguments).find("--quiet") != std::string::npos || c.exit_code == 2) {
            EXPECT_EQ(run.out, "");
        }
        if (c.leaves) {
            EXPECT_TRUE(std::filesystem::exists(dir / c.leaves)) << c.leaves;
        }
        if (c.not_left) {
            EXPECT_FALSE(std::filesystem::exists(dir / c.not_left)) << c.not_left;
        }
    }
}

// An output named as one of the pictures --frames writes, however the name is spelled, is
// refused as two outputs with one name are; other names in the frames folder are outputs
// like any.
TEST(CommandLine, AnOutputUnderAFrameNameIsRefused) {
    ScratchFolder dir;
    std::filesystem::create_directory(dir / "d");
    std::filesystem::create_directory_symlink("d", dir / "e");
    struct Refused {
        const char* arguments;
        const char* says;
    };
    const Refused refused[] = {
        {"--frames d --log-frames d/frame_000001.png", "--log-frames names d/frame_000001.png"},
        {"--frames d --trace-music d/./frame_000002.png",
         "--trace-music names d/./frame_000002.png"},
        {"--frames d --wav e/frame_000001.png", "--wav names e/frame_000001.png"},
        {"--frames e/ --log-frames d/frame_000120.png", "--log-frames names d/frame_000120.png"},
        {"--frames d --log-frames x/../d/frame_1234567.png", "--log-frames names x/../d/"},
        {"--frames new --log-frames ./new/frame_000001.png", "--log-frames names ./new/"},
    };
    for (const Refused& r : refused) {
        const ProgramRun run =
            run_retrace(dir.path(), std::string("--headless --seconds 0.1 ") + r.arguments);
        SCOPED_TRACE(r.arguments);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.err.rfind(std::string("retrace: ") + r.says, 0), 0u) << run.err;
        EXPECT_NE(run.err.find(", a picture --frames writes into "), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(std::filesystem::is_empty(dir / "d"));
        EXPECT_FALSE(std::filesystem::exists(dir / "new"));
    }
    const ProgramRun kept = run_retrace(
        dir.path(), "--headless --seconds 0.1 --frames d --log-frames d/frame_1.png --wav "
                    "d/frame_000000.png --trace-music e/frames.csv");
    EXPECT_EQ(kept.exit_code, 0) << kept.err;
    for (const char* name : {"frame_000001.png", "frame_1.png", "frame_000000.png", "frames.csv"})
        EXPECT_TRUE(std::filesystem::exists(dir / "d" / name)) << name;
    EXPECT_EQ(read_file(dir / "d" / "frame_1.png").rfind("frame,", 0), 0u) << "the frame log";
}

// An output named as the module --module reads, however the name is spelled, is refused
// before the run: its file would replace the module at the end.
TEST(CommandLine, AnOutputOverTheModuleIsRefused) {
    ScratchFolder dir;
    std::filesystem::create_directory(dir / "d");
    std::filesystem::copy_file(short_song, dir / "song.mxm");
    std::filesystem::copy_file(short_song, dir / "d" / "frame_000001.png");
    std::filesystem::create_symlink("song.mxm", dir / "link.mxm");
    struct Refused {
        const char* arguments;
        const char* says;
    };
    const Refused refused[] = {
        {"--headless --module song.mxm --wav song.mxm", "--wav names song.mxm, the file --module"},
        {"--headless --module song.mxm --log-frames ./d/../song.mxm", "--log-frames names ./d/../"},
        {"--headless --module link.mxm --trace-music song.mxm", "--trace-music names song.mxm"},
        {"--module song.mxm --log-frames song.mxm", "--log-frames names song.mxm"},
        {"--headless --module d/frame_000001.png --frames d",
         "--module names d/frame_000001.png, a picture --frames writes into d"},
    };
    for (const Refused& r : refused) {
        const ProgramRun run =
            run_retrace(dir.path(), std::string("--seconds 0.1 ") + r.arguments, window);
        SCOPED_TRACE(r.arguments);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.err.rfind(std::string("retrace: ") + r.says, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(read_file(dir / "song.mxm"), read_file(short_song));
        EXPECT_EQ(read_file(dir / "d" / "frame_000001.png"), read_file(short_song));
    }
}

TEST(CommandLine, TheWindowWritesTheFrameLogAndMusicTraceAsHeadlessDoes) {
    ScratchFolder dir;
    const ProgramRun run =
        run_retrace(dir.path(), "--seconds 1 --log-frames l.csv --trace-music t.csv", window);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // A second of the title in real time: up to 60 frames, fewer on a loaded machine; the
    // player has ticked about 50 times, a line per channel.
    EXPECT_GT(line_count(dir / "l.csv"), 10u);
    EXPECT_GT(line_count(dir / "t.csv"), 100u);
    EXPECT_EQ(first_line(read_file(dir / "t.csv")).rfind("tick,order,row,channel", 0), 0u);
}

// --soundtrack without --seconds: the song once, to where the player goes back to its
// restart position; with --seconds, that long, looping.
TEST(CommandLine, TheSoundtrackEndsWhereTheSongLoops) {
    ScratchFolder dir;
    const std::string song = std::string(" --module '") + short_song + "'";
    const ProgramRun once = run_retrace(
        dir.path(), "--headless --soundtrack --wav once.wav --trace-music once.csv" + song);
    ASSERT_EQ(once.exit_code, 0) << once.err;
    // The song is 1.27 s long; it ends within a retrace of that.
    EXPECT_NEAR(wav_seconds(dir / "once.wav"), 1.27, 0.03);
    std::istringstream trace(read_file(dir / "once.csv"));
    std::string line, last;
    std::getline(trace, line); // the header
    while (std::getline(trace, line)) last = line;
    // The last tick traced is the one that went back to the module's restart position, row 0.
    const std::string module = read_file(short_song);
    ASSERT_GT(module.size(), 12u);
    const std::string restart = std::to_string(static_cast<uint8_t>(module[8]));
    EXPECT_NE(last.find("," + restart + ",0,"), std::string::npos) << last;

    const ProgramRun longer =
        run_retrace(dir.path(), "--headless --soundtrack --seconds 3 --wav longer.wav" + song);
    ASSERT_EQ(longer.exit_code, 0) << longer.err;
    EXPECT_NEAR(wav_seconds(dir / "longer.wav"), 3.0, 0.02);

    // The embedded song: about 110 s, not until the disk is full.
    const ProgramRun embedded = run_retrace(dir.path(), "--headless --soundtrack --wav st.wav");
    ASSERT_EQ(embedded.exit_code, 0) << embedded.err;
    EXPECT_NEAR(wav_seconds(dir / "st.wav"), 110.3, 0.5);

    // In the window, in real time: the short song ends the program by itself.
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun in_window = run_retrace(dir.path(), "--soundtrack --quiet" + song, window);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(in_window.exit_code, 0) << in_window.err;
    EXPECT_EQ(in_window.out, "");
    EXPECT_LT(took, 20.0);
}

TEST(CommandLine, HelpIsAPageWithGroupsKeysAndExamples) {
    ScratchFolder dir;
    const ProgramRun run = run_retrace(dir.path(), "--help");
    ASSERT_EQ(run.exit_code, 0);
    for (const char* raw : {"UINT", "TEXT", "Needs:", "POSITIVE", "=60", "[50 - 240]"})
        EXPECT_EQ(run.out.find(raw), std::string::npos) << raw;
    size_t at = 0;
    for (const char* heading :
         {"Playing:", "Output:", "The virtual PC:", "The music:", "Logs and exports:",
          "Keys in the window:", "F12", "Examples:", "Exit codes:"}) {
        const size_t found = run.out.find(heading, at);
        EXPECT_NE(found, std::string::npos) << heading << " in order";
        if (found != std::string::npos) at = found;
    }
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;
}

// Ctrl+C during a render: the whole terminal's process group gets it (ffmpeg too, were it in
// that group); the render says it stopped, writes nothing and exits with 130.
TEST(CommandLine, CtrlCStopsARenderWithNothingWritten) {
    if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    ScratchFolder dir;
    // The script and what it notes (the exit code, standard error) go into a folder of their
    // own, by full paths, so that the render's folder must be left empty and nothing lands
    // where the test runs.
    const std::filesystem::path notes = dir.path().string() + "-notes";
    std::filesystem::create_directories(notes);
    struct RemoveNotes {
        const std::filesystem::path& path;
        ~RemoveNotes() { std::filesystem::remove_all(path); }
    } remove_notes{notes};
    const std::string code = (notes / "code.txt").string(), err = (notes / "err.txt").string();
    std::ofstream(notes / "stop.sh")
        << "cd '" << dir.path().string() << "' || exit 1\nset -m\n'"
        << RETRACE_PROGRAM "' --render stopped.mp4 2> '" << err
        << "' &\nsleep 2\nkill -INT -$!\nwait $!\necho $? > '" << code << "'\n";
    ASSERT_EQ(std::system(("bash '" + (notes / "stop.sh").string() + "'").c_str()), 0);
    EXPECT_EQ(read_file(code), "130\n");
    EXPECT_EQ(read_file(err), "retrace: stopped; nothing written\n");
    EXPECT_TRUE(dir.entries().empty()) << dir.entries().front();
}

// A name the user gives is replaced, as documented; the render with no display never
// replaces a file: it takes the next free name and says so.
TEST(CommandLine, OnlyTheNamedOutputIsReplaced) {
    if (!have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    ScratchFolder dir;
    std::ofstream(dir / "keep.mp4") << "mine";
    const ProgramRun named = run_retrace(dir.path(), "--render keep.mp4 --seconds 0.5 --quiet");
    ASSERT_EQ(named.exit_code, 0) << named.err;
    EXPECT_NE(read_file(dir / "keep.mp4"), "mine");

    std::ofstream(dir / "retrace.mp4") << "mine";
    const ProgramRun automatic = run_retrace(dir.path(), "--seconds 0.5");
    ASSERT_EQ(automatic.exit_code, 0) << automatic.err;
    EXPECT_EQ(read_file(dir / "retrace.mp4"), "mine");
    EXPECT_TRUE(std::filesystem::exists(dir / "retrace-2.mp4"));
    EXPECT_EQ(first_line(automatic.err)
                  .rfind("retrace: no display found; rendering the show into retrace-2.mp4", 0),
              0u)
        << automatic.err;
    EXPECT_EQ(automatic.out, "") << "a render prints only its progress and summary";

    // Without ffmpeg: frames and a WAV, under names that are free together.
    std::ofstream(dir / "retrace.wav") << "mine";
    const ProgramRun frames = run_retrace(dir.path(), "--seconds 0.1", "PATH=/nonexistent");
    ASSERT_EQ(frames.exit_code, 0) << frames.err;
    EXPECT_EQ(read_file(dir / "retrace.wav"), "mine");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "retrace-frames-2"));
    EXPECT_GT(wav_seconds(dir / "retrace-2.wav"), 0.05);
    EXPECT_NE(frames.err.find("retrace-frames-2/ and its sound into retrace-2.wav"),
              std::string::npos)
        << frames.err;
}

} // namespace
} // namespace retrace::testing
