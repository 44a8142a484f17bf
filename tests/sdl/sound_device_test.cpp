// The window's sound device on SDL's dummy driver (its callback runs at the pace of a card):
// a seek's hold leaves the machine to the seeker while the device plays on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include "frontends/sdl/sdl_audio.h"
#include "frontends/sdl/sdl_library.h"
#include "pc/machine.h"

namespace retrace::frontends {
namespace {

// A seek's fade is left to the device, which lets go of the machine at once: while the seek
// holds it, the callback goes on (it plays the fade, then silence) but the machine's time
// stands where the fade left it; let go, the callback moves the machine on again. Paused
// (already faded out) the seek leaves no fade and the machine stands from the key on.
TEST(SoundDevice, WhileASeekHoldsItTheDevicePlaysTheFadeAndLeavesTheMachineAlone) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string missing;
    ASSERT_TRUE(load_sdl(missing)) << missing;
    struct Case {
        const char* name;
        bool paused;
    };
    for (const Case c : {Case{"playing", false}, Case{"paused", true}}) {
        SCOPED_TRACE(c.name);
        Host machine(pc::standard_machine());
        machine.print_sink = [](const std::string&) {};
        Audio audio;
        std::string error;
        ASSERT_TRUE(audio.open(machine, error)) << error;
        audio.start(0);
        auto now = [&] {
            std::lock_guard lock(machine.interrupt_lock);
            return machine.now;
        };
        auto callbacks = [&](int n) {
            for (int i = 0; i < n; ++i)
                audio.wait_for_callback(Audio::Clock::now() + std::chrono::seconds(2));
        };
        callbacks(3);
        ASSERT_GT(now(), 0u) << "the device moves the machine";
        if (c.paused) {
            audio.hold(true);
            callbacks(3); // faded out: the machine stands
        }
        const uint64_t before_key = now();
        audio.fade_out_for_seek();
        const uint64_t held_at = now();
        if (c.paused) {
            EXPECT_EQ(held_at, before_key) << "a paused show has no fade to make";
        } else {
            EXPECT_GT(held_at, before_key) << "the fade's buffer is made from the machine";
        }
        audio.lock(true); // the seeker's hold
        audio.wait_for_fade();
        EXPECT_TRUE(audio.fade_played()) << "the device stopped while held";
        callbacks(4);
        EXPECT_EQ(now(), held_at) << "the callback moved the machine while the seek held it";
        audio.landed(false);
        audio.lock(false);
        callbacks(3);
        EXPECT_GT(now(), held_at) << "let go, the device moves the machine on";
        audio.close();
    }
}

} // namespace
} // namespace retrace::frontends
