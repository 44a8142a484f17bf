// A module from outside (--module) and the show started again after its finale (--loop),
// through the built program.
#include <memory>
#include <sstream>

#include "frontends/session/program.h"
#include "pc/machine.h"
#include "program.h"
#include "tests/music/module_writer.h"
#include "tests/music/xm_writer.h"

namespace retrace::testing {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ModuleOption, TheSourceXmPlaysAsTheEmbeddedModuleAndABadFileIsRefused) {
    ScratchFolder dir;
    const ProgramRun embedded =
        run_retrace(dir.path(), "--headless --soundtrack --seconds 3 --wav embedded.wav");
    ASSERT_EQ(embedded.exit_code, 0) << embedded.err;
    const ProgramRun xm = run_retrace(
        dir.path(), "--headless --soundtrack --seconds 3 --wav xm.wav --module '" RETRACE_SOURCE_DIR
                    "/data/soundtrack.xm'");
    ASSERT_EQ(xm.exit_code, 0) << xm.err;
    EXPECT_EQ(read_file(dir / "xm.wav"), read_file(dir / "embedded.wav"));

    // A module whose order list names a pattern it does not have.
    std::string bad("MXM\0", 4);
    bad.resize(1872, '\0');
    bad[4] = 1;  // song_length 1
    bad[12] = 4; // channel_count 4
    bad[80] = 7; // order 0: pattern 7
    bad[28] = static_cast<char>(1872 & 0xFF);
    bad[29] = static_cast<char>(1872 >> 8); // an empty sample block at the end
    write_file(dir / "bad.mxm", bad);
    const ProgramRun refused =
        run_retrace(dir.path(), "--headless --module bad.mxm --wav refused.wav");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "retrace: bad.mxm: order 0: pattern 7 is not below pattern_count 0\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "refused.wav"));
    EXPECT_EQ(refused.out, "") << "nothing started";
}

// A stored module whose last sample ends in the part of the sample block the card is never
// sent plays, and the program says so in one line first.
TEST(ModuleOption, ASampleEndingInTheUnsentTailIsAWarning) {
    ScratchFolder dir;
    SongInstrument ins;
    ins.samples.push_back({std::vector<int16_t>(40, 20)});
    Song song;
    song.instruments = {ins};
    song.add_pattern(8).cells[0][0] = {49, 1, 0, 0, 0};
    song.orders = {0};
    const std::vector<uint8_t> module = write_mxm(song);
    write_file(dir / "tail.mxm", std::string(module.begin(), module.end()));
    const ProgramRun run =
        run_retrace(dir.path(), "--headless --soundtrack --seconds 1 --module tail.mxm");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "retrace: tail.mxm: warning: instrument 1 sample 0 ends at byte 39, in the "
                       "last 8 bytes of the 40-byte sample block, which the card is never sent "
                       "(the upload sends whole 16-byte blocks)\n");
}

// The converter's reports in its own words, approximated or not kept; past the first twenty
// the rest are counted by kind.
TEST(ModuleOption, AnXmsReportsSayWhatIsApproximatedAndWhatIsNotKept) {
    ScratchFolder dir;
    Xm xm;
    xm.instruments.push_back(
        one_sample({.values = {0, 40, 0, -40}, .loop_type = 1, .loop_length = 4}));
    XmPattern pattern;
    pattern.rows = 32;
    pattern.cells[{0, 0}] = {49, 1, 0, 0, 0};
    for (int row = 1; row <= 21; ++row)
        pattern.cells[{row, 1}] = {0, 0, 0, static_cast<uint8_t>(39 + row), 1};
    for (int row = 22; row < 28; ++row) pattern.cells[{row, 0}] = {0, 0, 0, 0xA, 0x01};
    xm.patterns = {pattern};
    const std::vector<uint8_t> bytes = write_xm(xm);
    write_file(dir / "song.xm", std::string(bytes.begin(), bytes.end()));
    const ProgramRun run =
        run_retrace(dir.path(), "--headless --soundtrack --seconds 1 --module song.xm");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 21u) << run.err;
    EXPECT_EQ(lines[0], "retrace: song.xm: not kept: invalid effect 40 at order 0, pattern 0, row "
                        "1, channel 1");
    EXPECT_EQ(lines[19], "retrace: song.xm: not kept: invalid effect 59 at order 0, pattern 0, "
                         "row 20, channel 1");
    // One more invalid effect, four volume slides listed and one line counting the others.
    EXPECT_EQ(lines[20], "retrace: song.xm: and 6 more features (5 approximated, 1 not kept)");

    for (int row = 2; row <= 21; ++row) xm.patterns[0].cells.erase({row, 1});
    const std::vector<uint8_t> fewer = write_xm(xm);
    write_file(dir / "fewer.xm", std::string(fewer.begin(), fewer.end()));
    const ProgramRun shown =
        run_retrace(dir.path(), "--headless --soundtrack --seconds 1 --module fewer.xm");
    const std::vector<std::string> few = lines_of(shown.err);
    ASSERT_EQ(few.size(), 6u) << shown.err;
    EXPECT_EQ(few[0], "retrace: fewer.xm: not kept: invalid effect 40 at order 0, pattern 0, row "
                      "1, channel 1");
    EXPECT_EQ(few[1], "retrace: fewer.xm: approximated: volume slide (Axy), one volume per row "
                      "at order 0, pattern 0, row 22, channel 0");
    EXPECT_EQ(few[5], "retrace: fewer.xm: approximated: volume slide (Axy), one volume per row, "
                      "2 more places");
}

TEST(LoopOption, TheShowStartsAgainAfterItsFinaleTheSameEachTime) {
    ScratchFolder dir;
    const ProgramRun run =
        run_retrace(dir.path(), "--headless --loop --seconds 240 --log-frames loop.csv");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> log = lines_of(read_file(dir / "loop.csv"));
    ASSERT_GT(log.size(), 1u);
    // Everything after the frame number: scene, clocks, ticks, text, music clock.
    auto state = [&](size_t i) { return log[i].substr(log[i].find(',')); };
    std::vector<size_t> starts;
    for (size_t i = 1; i < log.size(); ++i)
        if (state(i).rfind(",S1,", 0) == 0 && (i == 1 || state(i - 1).rfind(",S1,", 0) != 0))
            starts.push_back(i);
    ASSERT_EQ(starts.size(), 3u) << "three runs begin in 240 s of a show about 110 s long";
    const size_t length = starts[1] - starts[0];
    EXPECT_EQ(starts[2] - starts[1], length);
    for (size_t k = 0; k < length; ++k)
        ASSERT_EQ(state(starts[1] + k), state(starts[0] + k)) << "frame " << k;
}

// ESC is not a finale: held in the second run's S2, it ends the program there, with no
// third run.
TEST(LoopOption, EscapeEndsTheLoop) {
    pc::MachineConfig config;
    config.environment = {"ULTRASND=240,1,1,11,7"};
    Host machine(config);
    std::unique_ptr<Show> s;
    frontends::RunOptions options;
    options.loop = true;
    int runs = 0;
    int last_scene = 0;
    const auto watch = machine.on_retrace.add([&](Host& m) {
        const int scene = s->observe.scene_number;
        if (scene == 1 && last_scene != 1) ++runs;
        last_scene = scene;
        if (runs == 2 && scene == 2) m.keyboard.key_state[pc::scan_escape] = 1;
        if (runs > 2) throw frontends::StopRequested{};
    });
    const auto fresh_show = [&]() -> Show& {
        s = std::make_unique<Show>(machine);
        return *s;
    };
    EXPECT_EQ(frontends::run_program(machine, options, fresh_show), 0);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(last_scene, 2);
    EXPECT_FALSE(s->observe.script_finished);
}

} // namespace
} // namespace retrace::testing
