// --from: the show runs unseen until the scene starts, or through the retrace a time names;
// from there on its frames, frame-log lines and sound are those of a full run. The times
// --list-scenes prints are the ones --from takes to each scene.
#include <map>
#include <sstream>

#include "app/options.h"
#include "frontends/headless/headless.h"
#include "frontends/sound/audio_out.h"
#include "program.h"
#include "runner/script/script.h"
#include "support/picture_digest.h"

namespace retrace::testing {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The n-th comma-separated field of a frame-log line.
std::string field(const std::string& line, size_t n) {
    std::istringstream in(line);
    std::string value;
    for (size_t i = 0; i <= n && std::getline(in, value, ','); ++i) {
    }
    return value;
}

TEST(FromScene, LandsOnTheScenesFirstFrameInTheStateOfAFullRun) {
    ScratchFolder dir;
    // S2 follows the title; S4 comes after the tables built between S3 and S4.
    const ProgramRun full = run_retrace(
        dir.path(), "--headless --seconds 16 --frames full --log-frames full.csv --wav full.wav");
    ASSERT_EQ(full.exit_code, 0) << full.err;
    const std::vector<std::string> full_log = lines_of(read_file(dir / "full.csv"));
    const std::string full_wav = read_file(dir / "full.wav");

    for (const char* scene : {"S2", "S4"}) {
        SCOPED_TRACE(scene);
        const std::string name = scene;
        std::ostringstream arguments;
        arguments << "--headless --from " << name << " --seconds 0.5 --frames " << name
                  << " --log-frames " << name << ".csv --wav " << name << ".wav";
        const ProgramRun run = run_retrace(dir.path(), arguments.str());
        ASSERT_EQ(run.exit_code, 0) << run.err;

        // The log: its header, then the full run's lines from the scene's first one on.
        const std::vector<std::string> log = lines_of(read_file(dir / (name + ".csv")));
        ASSERT_GT(log.size(), 2u);
        EXPECT_EQ(log[0], full_log[0]);
        const auto first = std::find(full_log.begin(), full_log.end(), log[1]);
        ASSERT_NE(first, full_log.end()) << log[1];
        EXPECT_EQ(field(first[-1], 1), name == "S2" ? "S1" : "S3")
            << "the line before is the scene before";
        EXPECT_EQ(field(log[1], 1), name);
        for (size_t i = 1; i < log.size(); ++i)
            EXPECT_EQ(log[i], first[static_cast<std::ptrdiff_t>(i - 1)]);

        // The pictures: half a second of them, each the same file as the full run's.
        std::vector<std::string> frames;
        for (const auto& e : std::filesystem::directory_iterator(dir / name))
            frames.push_back(e.path().filename().string());
        std::sort(frames.begin(), frames.end());
        ASSERT_EQ(frames.size(), 30u);
        for (const std::string& frame : frames) {
            EXPECT_EQ(read_file(dir / name / frame), read_file(dir / "full" / frame)) << frame;
        }
        const unsigned first_retrace =
            static_cast<unsigned>(std::stoul(frames.front().substr(6, 6)));

        // The sound: the samples of the full run from the start of the first written frame's
        // time on, 0.5 s of them. Its last few milliseconds are the resampler's end of a
        // stopped run, which a run that goes on does not have.
        const std::string wav = read_file(dir / (name + ".wav"));
        ASSERT_EQ(wav.size(), 44u + 24000 * 4);
        const uint64_t clock = (static_cast<uint64_t>(first_retrace - 1) * 1193180 + 59) / 60;
        const size_t start = static_cast<size_t>(clock * 48000 / 1193180);
        const size_t compared = 24000 - 2000;
        EXPECT_TRUE(wav.compare(44, compared * 4, full_wav, 44 + start * 4, compared * 4) == 0)
            << "sound from frame " << first_retrace;
    }
}

// What a headless run hands its watcher, as its files get it: each retrace's picture (a
// digest), the timeline there, and the sound.
struct Seen : frontends::HeadlessSink {
    std::map<uint64_t, uint64_t> pictures, clocks; // by retrace
    std::vector<int16_t> sound;
    bool wants_pictures() const override { return true; }
    bool wants_sound() const override { return true; }
    void retrace(const frontends::HeadlessRetrace& r) override {
        pictures[r.frame] = picture_digest(r.picture);
        clocks[r.frame] = r.clock;
        sound.insert(sound.end(), r.samples, r.samples + 2 * r.sample_frames);
    }
    void end(const Show&, uint64_t, const int16_t* samples, size_t frames) override {
        sound.insert(sound.end(), samples, samples + 2 * frames);
    }
};

// The run the words ask for, parsed as the program parses them, run headless in this process.
Seen run_words(const std::string& words, frontends::RunOptions* parsed = nullptr) {
    std::vector<std::string> argv_text = {"retrace"};
    std::istringstream in(words);
    for (std::string word; in >> word;) argv_text.push_back(word);
    std::vector<char*> argv;
    for (std::string& word : argv_text) argv.push_back(word.data());
    app::CommandLine command;
    int code = -1;
    EXPECT_TRUE(app::parse_command_line(static_cast<int>(argv.size()), argv.data(), command, code));
    command.run.quiet = true;
    if (parsed) *parsed = command.run;
    Seen seen;
    EXPECT_EQ(frontends::run_headless(command.run, &seen), 0) << words;
    return seen;
}

TEST(FromTime, LandsOnTheRetraceTheTimeNamesInTheStateOfAFullRun) {
    ScratchFolder dir;
    const std::string full_log = (dir / "full.csv").string(),
                      from_log = (dir / "from.csv").string();
    const Seen full = run_words("--headless --seconds 46 --log-frames " + full_log);
    // 45.2 s at 60 Hz is retrace 2712: the next picture is the last of S7, and S8 follows.
    frontends::RunOptions parsed;
    const Seen from =
        run_words("--headless --from 45.2 --seconds 0.5 --log-frames " + from_log, &parsed);
    EXPECT_EQ(parsed.from_retrace, 2712u);
    EXPECT_EQ(parsed.from_scene, 0);

    // The pictures: half a second of them from retrace 2713 on, each the full run's.
    ASSERT_EQ(from.pictures.size(), 30u);
    EXPECT_EQ(from.pictures.begin()->first, 2713u);
    for (const auto& [retrace, picture] : from.pictures) {
        ASSERT_TRUE(full.pictures.count(retrace)) << retrace;
        EXPECT_EQ(picture, full.pictures.at(retrace)) << "retrace " << retrace;
    }

    // The log: its header, then the full run's lines from the one of the first picture on;
    // the run crosses from S7 into S8.
    const std::vector<std::string> log = lines_of(read_file(from_log));
    const std::vector<std::string> full_lines = lines_of(read_file(full_log));
    ASSERT_GT(log.size(), 2u);
    EXPECT_EQ(log[0], full_lines[0]);
    const auto first = std::find(full_lines.begin(), full_lines.end(), log[1]);
    ASSERT_NE(first, full_lines.end()) << log[1];
    EXPECT_EQ(field(log[1], 1), "S7");
    EXPECT_EQ(field(log.back(), 1), "S8");
    for (size_t i = 1; i < log.size(); ++i)
        EXPECT_EQ(log[i], first[static_cast<std::ptrdiff_t>(i - 1)]);

    // The sound: 0.5 s of it, the full run's from the time of retrace 2712 on (but for the
    // last few milliseconds, the resampler's end of a stopped run).
    ASSERT_EQ(from.sound.size(), 2u * 24000);
    const size_t start =
        2 * static_cast<size_t>(frontends::AudioOut::frames_until(full.clocks.at(2712)));
    const size_t compared = 2 * (24000 - 2000);
    ASSERT_LE(start + compared, full.sound.size());
    EXPECT_TRUE(std::equal(from.sound.begin(), from.sound.begin() + compared,
                           full.sound.begin() + static_cast<std::ptrdiff_t>(start)));
}

// A time names the retrace it falls in, floor(seconds x rate), even where the product comes
// out a hair below a whole number in floating point (4.1 x 60 is 245.99999999999997).
TEST(FromTime, ATimeNamesTheRetraceItFallsIn) {
    struct Case {
        const char* words;
        uint64_t retrace;
    };
    for (const Case& c :
         {Case{"--from 4.1", 246}, Case{"--from 1:04.1", 3846}, Case{"--from 2.3 --fps 50", 115},
          Case{"--from 4.1 --fps 75", 307}, Case{"--from 45.2", 2712}}) {
        std::vector<std::string> words = {"retrace", "--headless"};
        std::istringstream in(c.words);
        for (std::string word; in >> word;) words.push_back(word);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        app::CommandLine command;
        int code = -1;
        ASSERT_TRUE(
            app::parse_command_line(static_cast<int>(argv.size()), argv.data(), command, code))
            << c.words;
        EXPECT_EQ(command.run.from_retrace, c.retrace) << c.words;
    }
}

// The window goes live where a headless run does, for a scene and for a time: its first
// logged frame is the headless run's (but for the music clock, which the sound device moves
// in the window).
TEST(FromTime, TheWindowStartsOnTheFrameAHeadlessRunStartsOn) {
    ScratchFolder dir;
    auto first_frame = [](const std::string& log) {
        const std::string line = lines_of(log).at(1);
        return line.substr(0, line.rfind(','));
    };
    for (const char* from : {"S8", "45.2"}) {
        SCOPED_TRACE(from);
        const std::string words =
            std::string("--quiet --from ") + from + " --seconds 0.2 --log-frames ";
        const ProgramRun window =
            run_retrace(dir.path(), words + "w.csv", "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy");
        ASSERT_EQ(window.exit_code, 0) << window.err;
        const ProgramRun headless = run_retrace(dir.path(), "--headless " + words + "h.csv");
        ASSERT_EQ(headless.exit_code, 0) << headless.err;
        EXPECT_EQ(first_frame(read_file(dir / "w.csv")), first_frame(read_file(dir / "h.csv")));
    }
}

// --list-scenes: thirteen lines in the script's order, each with the script's words; the
// times are those of the rate asked for, and --from with a listed time lands where --from
// with the scene's name does (two decimals at 60 Hz, three at 144).
TEST(FromTime, TheListedStartTimesAreTheScenesStarts) {
    ScratchFolder dir;
    struct Rate {
        const char* fps;
        int scene;
    };
    for (const Rate rate : {Rate{"60", 8}, Rate{"144", 5}}) {
        SCOPED_TRACE(rate.fps);
        const ProgramRun list =
            run_retrace(dir.path(), std::string("--list-scenes --fps ") + rate.fps);
        ASSERT_EQ(list.exit_code, 0) << list.err;
        EXPECT_EQ(list.err, "");
        const std::vector<std::string> lines = lines_of(list.out);
        ASSERT_EQ(lines.size(), 15u) << list.out;
        EXPECT_NE(lines[0].find(std::string(rate.fps) + " Hz"), std::string::npos) << lines[0];
        std::vector<std::string> starts;
        double total = 0;
        for (int scene = 1; scene <= 13; ++scene) {
            std::istringstream in(lines[static_cast<size_t>(scene)]);
            std::string name, start, length;
            in >> name >> start >> length;
            EXPECT_EQ(name, "S" + std::to_string(scene));
            const std::string about =
                script_steps()[static_cast<size_t>(script_step_of_scene(scene))].about;
            EXPECT_NE(lines[static_cast<size_t>(scene)].find(about), std::string::npos) << about;
            if (!starts.empty()) {
                EXPECT_LT(starts.back(), start) << "in order"; // m:ss.ss, alike in width
            }
            starts.push_back(start);
            total += std::stod(length);
        }
        // "The show ends at 1:50.25.": the lengths (each to the hundredth) add up to it.
        ASSERT_EQ(lines[14].rfind("The show ends at 1:50.", 0), 0u) << lines[14];
        const double end = 60 + std::stod(lines[14].substr(19));
        EXPECT_NEAR(total, end - std::stod(starts[0].substr(2)), 13 * 0.005 + 0.001) << lines[14];

        const std::string at = starts[static_cast<size_t>(rate.scene - 1)];
        const std::string by_name = "S" + std::to_string(rate.scene);
        for (const std::string& from : {at, by_name}) {
            const ProgramRun run =
                run_retrace(dir.path(), "--headless --fps " + std::string(rate.fps) + " --from " +
                                            from + " --seconds 0.2 --log-frames " + by_name + "-" +
                                            (from == at ? "at" : "name") + ".csv --wav " +
                                            (from == at ? "at" : "name") + ".wav");
            ASSERT_EQ(run.exit_code, 0) << run.err;
        }
        const std::string log = read_file(dir / (by_name + "-at.csv"));
        EXPECT_EQ(log, read_file(dir / (by_name + "-name.csv"))) << "--from " << at;
        EXPECT_EQ(field(lines_of(log).at(1), 1), by_name);
        EXPECT_EQ(read_file(dir / "at.wav"), read_file(dir / "name.wav"));
    }
}

} // namespace
} // namespace retrace::testing
