// The viewer's seeking keys driven through a session as the window drives them, without a
// display: a platform whose own clock moves the machine (a sound device's buffers, or the
// monotonic clock's uneven steps without one), the picture on show named by its retrace, and
// every seeking key pressed from a moment of every scene. Each landing is compared with a
// straight headless run of the same options: the first picture seen after it must be the
// one of the retrace the key names, and that picture itself. The modes are those a person
// meets: the card, no sound device, --silent, --fps 50, the second run of --loop, and a run
// started again on the same machine with another module.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frontends/headless/headless.h"
#include "frontends/session/session.h"
#include "frontends/session/timeline.h"
#include "frontends/viewer/viewer.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "tests/music/module_writer.h"
#include "tests/support/picture_digest.h"

namespace retrace::frontends {
namespace {

// Every retrace's picture of a headless run, by retrace (index 0 unused), and where its steps
// began and it ended.
struct StraightRun : HeadlessSink {
    std::vector<uint64_t> digests{0};
    bool wants_pictures() const override { return true; }
    void retrace(const HeadlessRetrace& r) override {
        if (digests.size() <= r.frame) digests.resize(r.frame + 1, 0);
        digests[r.frame] = testing::picture_digest(r.picture);
    }
};

enum class TimeSource : uint8_t { sound_device, monotonic_clock };

// The window as the viewer's driver: at each retrace wait the picture scanned out is the one
// on show, of the retrace after those done (its own clock does not count them); a list of
// keys is pressed, each once the show is seen on the moment it is pressed from.
struct Player final : Platform {
    Session* session = nullptr;
    Viewer viewer;
    TimeSource source = TimeSource::sound_device;
    int act_in_run = 1; // the run of the program the keys are pressed in
    int runs = 0;
    uint64_t ticks = 0;

    struct Press {
        uint64_t from_retrace; // the picture on show when the key goes down (0: the landing
                               // of the press before)
        Control control;
        uint64_t expected; // the picture first seen after the landing
        bool at_the_end;   // and the show stands there, paused
    };
    std::vector<Press> presses;
    size_t next = 0;
    enum class Stage : uint8_t { to_the_moment, key } stage = Stage::to_the_moment;

    // What was seen: per press, the picture on show after going to its moment and after the
    // key, by retrace and by digest.
    struct Seen {
        uint64_t moment = 0, moment_digest = 0;
        uint64_t landing = 0, landing_digest = 0;
        bool stood_at_the_end = false;
    };
    std::vector<Seen> seen;
    uint64_t shown = 0, shown_digest = 0;
    bool landed_now = false;
    std::vector<Pixel> picture = std::vector<Pixel>(page_pixels);

    PlatformTime time() const override { return PlatformTime::own_clock; }
    void wait_retrace(Host& m) override {
        pc::vga_scanout(m.vga, picture.data());
        shown = session->run_retraces() + 1;
        shown_digest = testing::picture_digest(picture.data());
        // The machine moves on past the next retrace: in a device's whole buffers, or by
        // the uneven steps of a clock read at each wait.
        std::lock_guard lock(m.interrupt_lock);
        const uint64_t retrace = m.retrace_clock(m.retraces_done + 1);
        uint64_t due = retrace;
        while (m.retrace_clock(m.retraces_done + 1) <= m.now) ++m.retraces_done;
        const uint64_t next_retrace = std::max(retrace, m.retrace_clock(m.retraces_done + 1));
        if (source == TimeSource::sound_device) {
            const uint64_t buffer = 256 * pc::timer_clock_hz / 48000;
            due = (next_retrace / buffer + 1) * buffer;
        } else {
            const uint64_t period = pc::timer_clock_hz / std::max<uint32_t>(1, m.config.retrace_hz);
            due = m.now + period + (++ticks % 3) * period / 7;
        }
        m.advance_to(std::max(due, next_retrace));
    }
    void run_begins(Show&) override { ++runs; }
    void landed(Host&) override {
        landed_now = true;
        for (int scene = 1; scene <= 13; ++scene)
            if (const auto start = session->scene_start_retrace(scene))
                viewer.learn_scene_start(scene, *start);
        if (const auto end = session->end_retrace()) viewer.learn_end(*end);
    }
    // Each press: a seek to its moment (or, chained, the landing of the press before), the
    // key pressed on the first picture seen there, the landing's first picture kept.
    void retrace(Host&) override {
        if (runs != act_in_run || !session->can_seek()) return;
        const bool after_landing = std::exchange(landed_now, false);
        if (next == presses.size()) throw StopRequested{};
        if (after_landing && stage == Stage::key) {
            Seen& s = seen[next];
            s.landing = shown;
            s.landing_digest = shown_digest;
            s.stood_at_the_end = session->landed_at_the_end() || to_the_end;
            stage = Stage::to_the_moment;
            if (++next == presses.size()) throw StopRequested{};
            if (presses[next].from_retrace == 0) press();
        } else if (after_landing && stage == Stage::to_the_moment) {
            press();
        }
        if (stage == Stage::to_the_moment) session->seek_to_retrace(presses[next].from_retrace - 1);
    }
    [[noreturn]] void press() {
        Seen& s = seen[next];
        s.moment = shown;
        s.moment_digest = shown_digest;
        stage = Stage::key;
        const int scene = session->show()->observe.scene_number;
        const ControlOutcome out =
            viewer.apply(presses[next].control, ShowPosition{shown, scene}, 0);
        if (!out.seek) throw StopRequested{};
        to_the_end = out.seek->to_the_end;
        if (out.seek->scene > 0) session->seek_to_scene(out.seek->scene);
        session->seek_to_retrace(out.seek->target_retrace);
    }
    bool to_the_end = false;
};

struct Mode {
    const char* name;
    bool card = true;
    uint32_t retrace_hz = 60;
    TimeSource source = TimeSource::sound_device;
    bool second_loop_run = false;
    bool module_change = false;
};

void PrintTo(const Mode& mode, std::ostream* out) {
    *out << mode.name;
}

// A small module of its own: one instrument, a few rows at another speed, so that the music
// clock paces the scenes otherwise than the embedded module does.
std::vector<uint8_t> other_module() {
    using namespace retrace::testing;
    SongInstrument ins;
    ins.samples.push_back({std::vector<int16_t>(256, 1000)});
    Song song;
    song.instruments = {ins};
    song.speed = 4;
    song.tempo = 150;
    song.add_pattern(16).cells[0][0] = {49, 1, 0, 0, 0};
    song.orders = {0, 0};
    return write_mxm(song);
}

class ViewerSeeks : public ::testing::TestWithParam<Mode> {};

TEST_P(ViewerSeeks, EveryKeyFromEverySceneLandsOnTheStraightRunsPicture) {
    const Mode& mode = GetParam();
    RunOptions options;
    options.machine = pc::standard_machine();
    // Without a device the window takes the card out of the machine, as --silent does.
    if (!mode.card) std::erase_if(options.machine.environment, pc::is_card_setting);
    options.machine.retrace_hz = mode.retrace_hz;
    options.quiet = true;
    if (mode.module_change) options.module = other_module();

    StraightRun straight;
    ASSERT_EQ(run_headless(options, &straight), 0);
    const ShowTimeline timeline = measure_timeline(options);
    ASSERT_TRUE(timeline.ended);
    const uint64_t end = timeline.last_retrace;
    ASSERT_EQ(straight.digests.size(), end + 1) << "a picture for every retrace to the end";
    const uint64_t hz = mode.retrace_hz;
    const auto first_picture = [&](int scene) {
        return timeline.step_retrace[static_cast<size_t>(script_step_of_scene(scene))] + 1;
    };

    // First Page Down from the title's start to the finale, each into a scene the run has not
    // been in yet (found by its number, as --from a scene finds it); then from each scene a
    // moment 4 s into it (into a short one, its middle), every key.
    std::vector<Player::Press> presses;
    for (int scene = 1; scene < 13; ++scene)
        presses.push_back({scene == 1 ? uint64_t{1} : uint64_t{0}, Control::next_scene,
                           first_picture(scene + 1), false});
    const Control keys[] = {Control::next_scene, Control::previous_scene, Control::back_5s,
                            Control::forward_5s, Control::back_30s,       Control::forward_30s,
                            Control::show_start};
    for (int scene = 1; scene <= 13; ++scene) {
        const uint64_t start = first_picture(scene);
        const uint64_t scene_end = scene < 13 ? first_picture(scene + 1) : end + 1;
        const uint64_t moment = start + std::min<uint64_t>(4 * hz, (scene_end - start) / 2);
        for (const Control key : keys) {
            if (key == Control::next_scene && scene == 13) continue;
            uint64_t expected = 1;
            const auto moved = [&](int64_t seconds) {
                const int64_t to =
                    static_cast<int64_t>(moment) + seconds * static_cast<int64_t>(hz);
                return static_cast<uint64_t>(std::clamp<int64_t>(to, 1, static_cast<int64_t>(end)));
            };
            switch (key) {
            case Control::back_5s:
                expected = moved(-5);
                break;
            case Control::forward_5s:
                expected = moved(5);
                break;
            case Control::back_30s:
                expected = moved(-30);
                break;
            case Control::forward_30s:
                expected = moved(30);
                break;
            case Control::previous_scene:
                expected = moment - start > 3 * hz ? start : first_picture(std::max(1, scene - 1));
                break;
            case Control::next_scene:
                expected = first_picture(scene + 1);
                break;
            default:
                break;
            }
            presses.push_back({moment, key, expected, expected == end});
        }
    }

    Host machine(options.machine);
    machine.print_sink = [](const std::string&) {};
    Player player;
    player.source = mode.source;
    player.presses = presses;
    player.seen.resize(presses.size());
    player.viewer.set_retrace_hz(mode.retrace_hz);
    if (mode.module_change) {
        // The embedded module's show first, for a few seconds, then the program is started
        // again with the other module, as the page does when one is dropped on it.
        RunOptions first = options;
        first.module.clear();
        first.seconds = 2;
        Player idle;
        Session before(machine, first, idle, Seeking::on);
        idle.session = &before;
        idle.act_in_run = 0;
        ASSERT_EQ(before.run(), 0);
        machine.end_program();
    }
    RunOptions run = options;
    if (mode.second_loop_run) {
        run.loop = true;
        run.from_scene = 13; // the first run seen only from its finale, to be short
        player.act_in_run = 2;
    }
    Session session(machine, run, player, Seeking::on);
    player.session = &session;
    EXPECT_EQ(session.run(), 0);
    ASSERT_EQ(player.next, presses.size()) << "every key pressed and landed";

    for (size_t i = 0; i < presses.size(); ++i) {
        const Player::Press& p = presses[i];
        const Player::Seen& s = player.seen[i];
        SCOPED_TRACE("key " + std::to_string(static_cast<int>(p.control)) + " from retrace " +
                     std::to_string(p.from_retrace));
        if (p.from_retrace != 0) {
            EXPECT_EQ(s.moment, p.from_retrace) << "the moment";
        }
        ASSERT_LE(s.moment, end);
        EXPECT_EQ(s.moment_digest, straight.digests[s.moment]) << "the moment's picture";
        EXPECT_EQ(s.landing, p.expected);
        ASSERT_LE(s.landing, end);
        EXPECT_EQ(s.landing_digest, straight.digests[s.landing]) << "the landing's picture";
        EXPECT_EQ(s.stood_at_the_end, p.at_the_end);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ViewerSeeks,
    ::testing::Values(Mode{"card"}, Mode{"no_device", false, 60, TimeSource::monotonic_clock},
                      Mode{"silent", false, 60, TimeSource::monotonic_clock},
                      Mode{"fps_50", true, 50},
                      Mode{"second_loop_run", true, 60, TimeSource::sound_device, true},
                      Mode{"module_change", true, 60, TimeSource::sound_device, false, true}),
    [](const ::testing::TestParamInfo<Mode>& param) { return std::string(param.param.name); });

} // namespace
} // namespace retrace::frontends
