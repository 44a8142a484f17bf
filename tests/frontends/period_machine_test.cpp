// The show on a PC of the period, against today's: every picture a slow frame presents after
// catching up by several ticks is the picture today's run presents for the same ticks of its
// scene, where a scene's picture depends on its ticks alone, and the music plays the same
// ticks; the display's retraces go on to the outputs one by one through a slow frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "frontends/headless/headless.h"
#include "pc/machine.h"

namespace retrace::frontends {
namespace {

uint64_t digest(const Pixel* pixels, size_t count) {
    uint64_t h = 1469598103934665603u;
    for (size_t i = 0; i < count; ++i) {
        h = (h ^ (pixels[i] & 0xFF)) * 1099511628211u;
        h = (h ^ (pixels[i] >> 8)) * 1099511628211u;
    }
    return h;
}

// What a frame was drawn from: its scene and the part of it, the animation state the paces
// had left (the state at the present before it, which for a scene's first frame its start
// turns into the scene's own), and whether it was presented without a pace since (S3's
// second picture).
using FrameKey = std::tuple<int, ScenePart, uint64_t, bool>;

uint64_t state_of(const Show& s) {
    const Anim& a = s.anim;
    // S8 makes shape_param_a from shape_param_b in each frame before it uses it: what the
    // previous frame left there is not what this one is drawn from.
    const int32_t shape_a = s.observe.scene_number == 8 ? 0 : a.shape_param_a;
    const int64_t fields[] = {a.scene_clock,
                              a.fx_phase,
                              a.anim_frame_a,
                              a.anim_frame_b,
                              shape_a,
                              a.shape_param_b,
                              a.shape_param_c,
                              a.greeting_timer,
                              a.fade_step,
                              a.s3_timer,
                              a.title_slide,
                              s.view.object_offset_x,
                              s.view.object_offset_y,
                              static_cast<int64_t>(reinterpret_cast<uintptr_t>(a.text_ptr))};
    uint64_t h = 1469598103934665603u;
    for (const int64_t f : fields) h = (h ^ static_cast<uint64_t>(f)) * 1099511628211u;
    return h;
}

struct Frame {
    uint64_t picture = 0;
    uint32_t ticks = 0; // that its pace ran
};

// Watches every present: the picture it put into video memory (the one the next retrace
// shows) under its frame key, and every retrace handed to the outputs.
class Watch final : public HeadlessSink {
  public:
    bool wants_pictures() const override { return true; }
    void watch(Show& s) override {
        presents_ = s.observe.presents.add([this](Show& shown) { on_present(shown); });
    }
    void retrace(const HeadlessRetrace& r) override {
        retraces.push_back(r.frame);
        pictures_on_screen.push_back(digest(r.picture, page_pixels));
    }
    void on_present(Show& s) {
        // The show writes last_tick_count at each pace and never reads it: zeroed here, it
        // says at the next present whether a pace came in between.
        const uint32_t ticks = s.observe.last_tick_count;
        s.observe.last_tick_count = 0;
        std::vector<Pixel> picture(page_pixels);
        pc::vga_scanout(s.host.vga, picture.data());
        const FrameKey key{s.observe.scene_number, s.scene.part, drawn_from_, ticks == 0};
        frames.emplace(key, Frame{digest(picture.data(), picture.size()), ticks});
        order.push_back(key);
        drawn_from_ = state_of(s);
        presented_at.push_back(s.host.retraces_done);
    }

    std::map<FrameKey, Frame> frames;
    std::vector<FrameKey> order;
    std::vector<uint64_t> presented_at; // retraces done at each present
    std::vector<uint64_t> retraces;     // the numbers of the retraces written
    std::vector<uint64_t> pictures_on_screen;

  private:
    uint64_t drawn_from_ = 0;
    Watchers<Show&>::Registration presents_;
};

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct ShowRun {
    Watch watch;
    std::vector<std::string> trace;
};

void run_show(const char* machine, ShowRun& run) {
    RunOptions options;
    options.machine = pc::standard_machine();
    options.machine.profile = pc::find_machine_profile(machine);
    ASSERT_NE(options.machine.profile, nullptr);
    options.quiet = true;
    const auto trace =
        std::filesystem::temp_directory_path() /
        ("retrace-period-" + std::string(machine) + "-" + std::to_string(::getpid()) + ".csv");
    options.trace_music_path = trace.string();
    ASSERT_EQ(run_headless(options, &run.watch), 0);
    run.trace = lines_of(read_text(trace));
    std::filesystem::remove(trace);
}

// The scenes and parts whose pictures are their ticks' alone, so that a frame drawn after
// several ticks at once shows what today's run shows for the same state: the title while it
// draws (its strips and names over the picture kept in saved_frame), the reveal's fade (the
// second page and the grey of its timer), S5, S6 (its room covers the layer it is drawn into),
// S7 and S9. Not the others: the title's hold shows the last picture it drew, which frames of
// two ticks reach at another clock than today's, and the whiteout piles its greys onto that
// picture and onto its own earlier frames, so which levels it added depends on the frames;
// the reveal's pause and hold keep its last faded frame; S4 breathes its grid with the phase
// the previous frame copied; S8 starts a tick later than today's (S7 ended on a frame of two
// ticks), so it draws from no state today's run has; S10 to S12 draw over what earlier frames
// left and restart their discs on the frame a count passes; S13 wears the textures their
// discs traded.
bool ticks_alone(int scene, ScenePart part) {
    if (scene == 1) return part == ScenePart::title_main;
    if (scene == 3) return part == ScenePart::reveal_fade;
    return scene == 5 || scene == 6 || scene == 7 || scene == 9;
}

TEST(PeriodMachine, CatchUpFramesShowTodaysPicturesForTheSameTicksAndTheMusicIsTodays) {
    ShowRun today, period;
    run_show("today", today);
    run_show("486dx2-66", period);

    int compared = 0, compared_catching_up = 0, catching_up = 0;
    std::set<int> scenes_caught_up; // whose frames of several ticks were compared
    for (const FrameKey& key : period.watch.order) {
        const Frame& frame = period.watch.frames.at(key);
        if (frame.ticks >= 2) ++catching_up;
        const auto at = today.watch.frames.find(key);
        if (!ticks_alone(std::get<0>(key), std::get<1>(key)) || at == today.watch.frames.end())
            continue;
        ++compared;
        if (frame.ticks >= 2) {
            ++compared_catching_up;
            scenes_caught_up.insert(std::get<0>(key));
        }
        EXPECT_EQ(at->second.picture, frame.picture)
            << "S" << std::get<0>(key) << ", a frame of " << frame.ticks << " ticks";
    }
    // Today every frame is one tick; the period PC takes several in many.
    for (const auto& [key, frame] : today.watch.frames) ASSERT_LE(frame.ticks, 1u);
    EXPECT_GT(catching_up, 500);
    EXPECT_GT(compared, 350);
    EXPECT_GT(compared_catching_up, 250);
    EXPECT_EQ(scenes_caught_up, (std::set<int>{1, 3, 5, 6, 7, 9}));

    // Every retrace reached the outputs, in order, the picture on screen held through a slow
    // frame: fewer frames than retraces.
    const std::vector<uint64_t>& retraces = period.watch.retraces;
    ASSERT_FALSE(retraces.empty());
    for (size_t i = 0; i < retraces.size(); ++i) ASSERT_EQ(retraces[i], i + 1);
    EXPECT_GT(retraces.size(), 2 * period.watch.order.size());

    // The player's ticks, each channel's state at each: today's, line for line, as far as
    // the shorter run goes.
    const size_t common = std::min(today.trace.size(), period.trace.size());
    EXPECT_GT(common, 80000u);
    for (size_t i = 0; i < common; ++i) ASSERT_EQ(today.trace[i], period.trace[i]) << "line " << i;
}

} // namespace
} // namespace retrace::frontends
