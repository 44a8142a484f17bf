// The session, driven by a platform whose own clock moves the machine as a sound device does
// (a retrace's time on at each wait, the retraces not counted): a seek lands at the show time
// it asks for, counted from the start of the run it is asked in, in the first run and in the
// second run of --loop, after a first run that the platform's clock moved on.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "frontends/session/session.h"
#include "pc/machine.h"

namespace retrace::frontends {
namespace {

struct DeviceClock final : Platform {
    Session* session = nullptr;
    int seek_in_run = 1;
    double target_seconds = 5;
    int runs = 0;
    bool asked = false;
    double landed_seconds = -1;

    PlatformTime time() const override { return PlatformTime::own_clock; }
    void wait_retrace(Host& m) override {
        std::lock_guard lock(m.interrupt_lock);
        m.advance_to(m.now + pc::timer_clock_hz / 60);
    }
    void run_begins(Show&) override { ++runs; }
    void retrace(Host&) override {
        if (landed_seconds >= 0) throw StopRequested{};
        if (runs != seek_in_run || asked || !session->can_seek()) return;
        asked = true;
        session->seek_to(target_seconds);
    }
    void landed(Host&) override { landed_seconds = session->show_seconds(); }
};

TEST(Session, ASeekLandsAtItsShowTimeOfTheRunItIsAskedIn) {
    struct Case {
        const char* name;
        bool loop;
        int from_scene; // the first run seen from there only, to be short
        int seek_in_run;
    };
    const Case cases[] = {{"the first run", false, 0, 1},
                          {"the second run of --loop", true, 13, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host machine(pc::standard_machine());
        machine.print_sink = [](const std::string&) {};
        RunOptions options;
        options.machine = machine.config;
        options.loop = c.loop;
        options.from_scene = c.from_scene;
        DeviceClock platform;
        platform.seek_in_run = c.seek_in_run;
        Session session(machine, options, platform, Seeking::on);
        platform.session = &session;
        EXPECT_EQ(session.run(), 0);
        ASSERT_EQ(platform.runs, c.seek_in_run);
        // Within the retrace the target names (and the fraction of one the run began in).
        EXPECT_NEAR(platform.landed_seconds, platform.target_seconds, 2.0 / 60);
    }
}

} // namespace
} // namespace retrace::frontends
