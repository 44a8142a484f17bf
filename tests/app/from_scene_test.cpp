// --from: the show runs unseen until the scene starts; from there on its frames, frame-log
// lines and sound are those of a full run.
#include <sstream>

#include "program.h"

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
    const ProgramRun full = run_retrace(dir.path(), "--headless --seconds 16 --frames full --log-frames full.csv --wav full.wav");
    ASSERT_EQ(full.exit_code, 0) << full.err;
    const std::vector<std::string> full_log = lines_of(read_file(dir / "full.csv"));
    const std::string full_wav = read_file(dir / "full.wav");

    for (const char* scene : {"S2", "S4"}) {
        SCOPED_TRACE(scene);
        const std::string name = scene;
        std::ostringstream arguments;
        arguments << "--headless --from " << name << " --seconds 0.5 --frames " << name << " --log-frames " << name
                  << ".csv --wav " << name << ".wav";
        const ProgramRun run = run_retrace(dir.path(), arguments.str());
        ASSERT_EQ(run.exit_code, 0) << run.err;

        // The log: its header, then the full run's lines from the scene's first one on.
        const std::vector<std::string> log = lines_of(read_file(dir / (name + ".csv")));
        ASSERT_GT(log.size(), 2u);
        EXPECT_EQ(log[0], full_log[0]);
        const auto first = std::find(full_log.begin(), full_log.end(), log[1]);
        ASSERT_NE(first, full_log.end()) << log[1];
        EXPECT_EQ(field(first[-1], 1), name == "S2" ? "S1" : "S3") << "the line before is the scene before";
        EXPECT_EQ(field(log[1], 1), name);
        for (size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i], first[static_cast<std::ptrdiff_t>(i - 1)]);

        // The pictures: half a second of them, each the same file as the full run's.
        std::vector<std::string> frames;
        for (const auto& e : std::filesystem::directory_iterator(dir / name)) frames.push_back(e.path().filename().string());
        std::sort(frames.begin(), frames.end());
        ASSERT_EQ(frames.size(), 30u);
        for (const std::string& frame : frames) {
            EXPECT_EQ(read_file(dir / name / frame), read_file(dir / "full" / frame)) << frame;
        }
        const unsigned first_retrace = static_cast<unsigned>(std::stoul(frames.front().substr(6, 6)));

        // The sound: the samples of the full run from the start of the first written frame's
        // time on, 0.5 s of them. Its last few milliseconds are the resampler's end of a
        // stopped run, which a run that goes on does not have.
        const std::string wav = read_file(dir / (name + ".wav"));
        ASSERT_EQ(wav.size(), 44u + 24000 * 4);
        const uint64_t clock = (static_cast<uint64_t>(first_retrace - 1) * 1193180 + 59) / 60;
        const size_t start = static_cast<size_t>(clock * 48000 / 1193180);
        const size_t compared = 24000 - 2000;
        EXPECT_TRUE(wav.compare(44, compared * 4, full_wav, 44 + start * 4, compared * 4) == 0) << "sound from frame " << first_retrace;
    }
}

} // namespace
} // namespace retrace::testing
