// A headless run that writes no sound makes no samples (pc::Gf1::make_samples), but the music
// must be the same: the player reads the chip's voices back, so a voice that ran on wrongly
// would change the trace.
#include "program.h"

namespace retrace::testing {
namespace {

TEST(NoSoundSink, TheMusicTraceIsTheSameAsWithAWavFile) {
    ScratchFolder dir;
    const ProgramRun with_wav =
        run_retrace(dir.path(), "--headless --seconds 30 --trace-music wav.csv --wav show.wav");
    ASSERT_EQ(with_wav.exit_code, 0) << with_wav.err;
    const ProgramRun without =
        run_retrace(dir.path(), "--headless --seconds 30 --trace-music none.csv");
    ASSERT_EQ(without.exit_code, 0) << without.err;
    const std::string trace = read_file(dir / "wav.csv");
    ASSERT_GT(trace.size(), 100000u) << "30 s of ticks";
    EXPECT_EQ(read_file(dir / "none.csv"), trace);
}

} // namespace
} // namespace retrace::testing
