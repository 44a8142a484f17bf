// Start-up's messages and ways out.
#include <gtest/gtest.h>

#include "pc/keyboard.h"
#include "runner/script/script.h"
#include "support/test_show.h"

namespace retrace {
namespace {

// Gives the exit code carried by ShowExit, or -1 when start_up simply returns, so a test that
// expects 0 also proves that the show left by throwing.
int run_start_up(testing::TestShow& t) {
    try {
        start_up(t.s());
    } catch (const ShowExit& e) {
        return e.code;
    }
    return -1;
}

TEST(StartUp, MemoryForAllButTheLastBufferEndsOnTheSameLine) {
    uint32_t all_but_last = 0;
    // Sizes are rounded up to whole 4096-byte blocks, so 4097 bytes count as 8192. The limit then
    // leaves nothing for the last buffer, and the failure comes after the others have been paid
    // for.
    for (size_t i = 0; i + 1 < buffer_plan.size(); ++i)
        all_but_last += (buffer_plan[i].size_bytes + 4095) / 4096 * 4096;
    pc::MachineConfig config;
    config.memory_limit_bytes = all_but_last;
    testing::TestShow t(config, false);
    EXPECT_EQ(run_start_up(t), 1);
    EXPECT_EQ(t.printed, "    \u25A0 Calculating...      \u25A0 Not Enough Memory ...\r\n");
}

TEST(StartUp, EscapeHeldThroughStartUpDrawsOneFramePresentsNone) {
    pc::MachineConfig config;
    config.environment = {"ULTRASND=240,3,3,7,7"};
    testing::TestShow t(config, false);
    // The key goes down before start_up runs and is not released, so it is still held when the
    // first scene comes to pace its frame.
    pc::keyboard_event(t.host().keyboard, pc::scan_escape, true);
    EXPECT_EQ(run_start_up(t), 0);
    EXPECT_EQ(t.s().observe.scene_number, 1);
    EXPECT_EQ(t.s().observe.frames_presented, 0u);
    EXPECT_EQ(t.s().anim.scene_clock, 0) << "no tick ran";
    EXPECT_EQ(t.host().vga.current_mode, 0x03);
    EXPECT_EQ(t.host().vectors[8].context, &t.host()) << "the music gave the timer back";
}

TEST(StartUp, NoDisplayModeGivesTheMessageAndExitCodeZero) {
    pc::MachineConfig config;
    config.video_card = pc::VideoCard::none;
    testing::TestShow t(config, false);
    // A missing display mode still exits with 0, unlike the memory shortage above, which exits
    // with 1.
    EXPECT_EQ(run_start_up(t), 0);
    EXPECT_EQ(t.printed,
              "    \u25A0 Calculating...\t\u25A0 VESA mode 320x240 16bit or 640x480 16bit not "
              "found... try using UniVBE!\r\n");
}

TEST(StartUp, TheWholeShowRunsSilentToItsEndInTextMode) {
    testing::TestShow t({}, false); // no sound card setting: silent, paced by the timer
    EXPECT_EQ(run_start_up(t), 0);
    EXPECT_EQ(t.s().pacer.music_plays, 0);
    EXPECT_EQ(t.s().observe.scene_number, 13);
    EXPECT_EQ(t.host().vga.current_mode, 0x03);
}

} // namespace
} // namespace retrace
