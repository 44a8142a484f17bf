// The poem's line advance and scenes S4 to S9: the pulse gate, the layers and blends, the
// swelling sphere and the growing ring.
#include <algorithm>
#include <cstring>
#include <vector>

#include "data/texts.h"
#include "fx2d/blend.h"
#include "fx2d/tunnel.h"
#include "render3d/render3d.h"
#include "runner/bytes.h"
#include "scene_fixture.h"

namespace retrace {
namespace {

const uint8_t* poem_line(int n) {
    return poem_lines.data() + poem_line_bytes * n;
}

// Starts a middle scene at `clock` with the pen and the poem as S4 leaves them.
void enter_middle(testing::SceneShow& show, int32_t clock, int line, TickRoutine tick,
                  int32_t rate) {
    Show& s = show.s();
    show.prepare_middle();
    begin_s4(s);
    s.anim.text_ptr = poem_line(line);
    s.anim.scene_clock = clock;
    set_tick_routine(s, tick, rate);
}

TEST(PoemLineAdvance, MovesOnOnceAtOrPastItsClock) {
    struct Case {
        const char* name;
        std::vector<int32_t> clocks; // the clock of successive frames
        int advances;
    };
    const Case cases[] = {
        {"on time", {1460, 1480, 1500, 1520, 1540}, 1},
        {"two ticks across the value", {1460, 1480, 1520, 1540}, 1},
        {"first frame already past", {1800, 1820}, 1},
        {"not yet", {1440, 1460, 1480}, 0},
    };
    for (const Case& c : cases) {
        testing::TestShow t{{}, false};
        Show& s = t.s();
        s.anim.text_ptr = poem_line(0);
        PoemLineAdvance line{1500, false};
        for (int32_t clock : c.clocks) {
            s.anim.scene_clock = clock;
            advance_poem_line(s, line);
        }
        EXPECT_EQ(s.anim.text_ptr, poem_line(c.advances)) << c.name;
    }
}

// Two ticks per frame take S4's clock from 1480 to 1520; the line still moves on, and S5
// shows its own first line.
void two_ticks_s4(Show& s) {
    tick_s4(s);
    tick_s4(s);
}

TEST(PoemScenes, LineAdvanceSurvivesAFrameThatStepsOverIt) {
    testing::SceneShow show;
    Show& s = show.s();
    show.prepare_middle();
    set_tick_routine(s, two_ticks_s4, 22);
    scene_s4(s);
    ASSERT_FALSE(show.frames.empty());
    for (const auto& f : show.frames) ASSERT_EQ(f.scene_clock % 40, 0); // 1500 is never drawn
    EXPECT_EQ(s.anim.text_ptr, poem_line(1));
    EXPECT_EQ(show.frames.back().text_ptr, poem_line(1));

    const size_t s4_frames = show.frames.size();
    scene_s5(s);
    ASSERT_GT(show.frames.size(), s4_frames);
    EXPECT_EQ(show.frames[s4_frames].text_ptr, poem_line(2));
    EXPECT_EQ(s.anim.text_ptr, poem_line(3));
}

// The pulse writes the grid's uv scale; at start-up it is 4095, and any pulse makes it 4096
// or more. Record 1 of the grid (column 1, row 0) holds u = scale.
int32_t pulse_scale(Show& s) {
    return load_i32(grid_uv_pulse(s) + vertex_uv_bytes);
}

TEST(PoemScenes, S4PulsesTheGridOnlyOncePhaseIsPast500) {
    testing::SceneShow show;
    Show& s = show.s();
    show.prepare_middle();
    set_tick_routine(s, tick_s4, 22);
    std::vector<int32_t> scales;
    show.after_present = [&](Show& shown) { scales.push_back(pulse_scale(shown)); };
    scene_s4(s);

    ASSERT_EQ(scales.size(), show.frames.size());
    bool saw_500 = false;
    for (size_t k = 0; k < scales.size(); ++k) {
        const auto& f = show.frames[k];
        const int32_t drawn_phase = f.fx_phase - 8 * static_cast<int32_t>(f.ticks);
        saw_500 = saw_500 || drawn_phase == 500;
        if (drawn_phase <= 500)
            EXPECT_EQ(scales[k], 4095) << "phase " << drawn_phase;
        else
            EXPECT_GE(scales[k], 4096) << "phase " << drawn_phase;
    }
    EXPECT_TRUE(saw_500);
    EXPECT_GE(s.anim.scene_clock, 3000);
    EXPECT_EQ(s.anim.text_ptr, poem_line(1));
}

TEST(PoemScenes, S5BlackLayerPixelsLeaveTheTunnelAlone) {
    testing::SceneShow show;
    Show& s = show.s();
    enter_middle(show, 4000, 2, tick_s4, 22);
    s.anim.fx_phase = 700;
    Pixel* layer = s.buffers.back_buffer + page_pixels;
    for (int i = 0; i < page_pixels; ++i) layer[i] = 0x1234; // what an earlier frame left
    begin_scene_state(s, ScenePart::whole, s5_line_at);
    ASSERT_TRUE(frame_s5(s));

    const std::vector<Pixel> shown(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels);
    render_tunnel_screen(s);
    const Pixel* tunnel = s.buffers.back_buffer;
    int cube = 0, cleared = 0;
    for (int i = 0; i < 215 * page_width; ++i) { // above the text line
        if (layer[i] == 0) {
            ++cleared;
            ASSERT_EQ(shown[i], tunnel[i]) << i;
        } else {
            ++cube;
            ASSERT_EQ(shown[i], add_pixels_saturated(s, tunnel[i], layer[i])) << i;
        }
    }
    EXPECT_GT(cube, 1000);
    EXPECT_GT(cleared, 1000);
}

TEST(PoemScenes, S7AddsTheScreenTunnelOntoTheRoom) {
    testing::SceneShow show;
    Show& s = show.s();
    enter_middle(show, 9000, 6, tick_s4, 12);
    // Room walls (texture_c) black and white; sphere and screen tunnel (texture_a) one grey.
    constexpr Pixel grey = 0x4208;
    for (int k = 0; k < texture_pixels; ++k) {
        s.buffers.texture_c[k] = (k & 255) < 128 ? 0 : 0xFFFF;
        s.buffers.texture_a[k] = grey;
    }
    std::memset(s.buffers.back_buffer, 0, page_bytes);
    begin_scene_state(s, ScenePart::whole, s7_line_at);
    ASSERT_TRUE(frame_s7(s));

    int white = 0, tunnel = 0, other = 0;
    for (int i = 0; i < 215 * page_width; ++i) {
        const Pixel p = s.buffers.back_buffer[i];
        if (p == 0xFFFF)
            ++white; // white wall: stays white
        else if (p == grey)
            ++tunnel; // black wall: the tunnel unchanged
        else if (p != 0x8410)
            ++other; // sphere: grey + grey
    }
    EXPECT_EQ(other, 0);
    EXPECT_GT(white, 1000);
    EXPECT_GT(tunnel, 1000);
}

TEST(PoemScenes, S8SphereStartsAtFullRadiusWhateverTheClock) {
    testing::SceneShow show;
    Show& s = show.s();
    enter_middle(show, 12400, 7, tick_s4, 18);
    s.anim.shape_param_b = 777;
    s.anim.shape_param_a = 0;
    scene_s8(s);
    ASSERT_FALSE(show.frames.empty());
    EXPECT_EQ(show.frames.front().shape_param_a, 12200);
    for (const auto& f : show.frames) {
        EXPECT_GE(f.shape_param_a, 200);
        EXPECT_LE(f.shape_param_a, 12200);
    }
    EXPECT_LT(show.frames[1].shape_param_a, 12200); // it shrinks from there
    EXPECT_EQ(s.anim.text_ptr, poem_line(9));
}

TEST(PoemScenes, S9RingStopsGrowingAt5400AndIsStillRebuilt) {
    const int32_t ring_bytes = grid_vertex_count * vertex_bytes;
    testing::TestShow reference;
    reference.s().anim.shape_param_a = 5400;
    reference.s().anim.shape_param_b = 6540;
    build_ring(reference.s(), ring_vertices(reference.s()), 17);
    const uint8_t* stopped_ring = ring_vertices(reference.s());

    testing::SceneShow show;
    Show& s = show.s();
    enter_middle(show, 13000, 9, tick_s9, 18);
    // Once a frame was drawn with the stopped radii, scribble over the ring; the next frame
    // must build it again.
    int scribbled = 0, rebuilt = 0;
    bool pending = false;
    show.after_present = [&](Show& shown) {
        uint8_t* ring = ring_vertices(shown);
        if (pending && std::memcmp(ring, stopped_ring, ring_bytes) == 0) ++rebuilt;
        pending = false;
        const size_t n = show.frames.size();
        if (n >= 2 && show.frames[n - 2].shape_param_a == 5400) {
            std::memset(ring, 0x55, ring_bytes);
            ++scribbled;
            pending = true;
        }
    };
    scene_s9(s);

    uint32_t ticks = 0;
    for (const auto& f : show.frames) {
        ticks += f.ticks;
        const int32_t n = static_cast<int32_t>(std::min<uint32_t>(ticks, 52));
        ASSERT_EQ(f.shape_param_a, 200 + 100 * n) << ticks;
        ASSERT_EQ(f.shape_param_b, 300 + 120 * n) << ticks;
    }
    EXPECT_EQ(s.anim.shape_param_a, 5400);
    EXPECT_EQ(s.anim.shape_param_b, 6540);
    EXPECT_GT(scribbled, 10);
    // The last scribble is rebuilt by the pass that meets the end test, which shows nothing.
    EXPECT_EQ(rebuilt, scribbled - 1);
    EXPECT_EQ(std::memcmp(ring_vertices(s), stopped_ring, ring_bytes), 0);
    EXPECT_EQ(s.anim.text_ptr, poem_line(11));
}

} // namespace
} // namespace retrace
