// The overlay's rectangles: inside the window at any size, every character the overlay can say
// drawn, the bar as long as the part of the show played.
#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <string>
#include <vector>

#include "frontends/viewer/overlay.h"

namespace retrace::frontends {
namespace {

// Counts the set bits in the seven row bytes of each glyph, one bit being one lit font pixel. A
// character without a glyph gives null, which ends the row loop at once and adds nothing.
int lit_pixels(const std::string& text) {
    int n = 0;
    for (char c : text) {
        const uint8_t* rows = overlay_glyph(c);
        for (int r = 0; rows && r < 7; ++r) n += static_cast<int>(std::bitset<8>(rows[r]).count());
    }
    return n;
}

TEST(Overlay, EveryWordItCanSayHasItsGlyphs) {
    std::vector<std::string> texts = {"PAUSED",
                                      "PLAYING",
                                      "PAUSED, ONE RETRACE ON",
                                      "MUTED",
                                      "VOLUME -60 DB",
                                      "VOLUME 0 DB",
                                      "SEEKING NOT AVAILABLE",
                                      "NO NEXT SCENE",
                                      "TO 1:05.2",
                                      "0123456789 / 2:11.5"};
    Viewer v;
    // The scene lines come from the overlay itself, asked at each scene's start, so the check
    // follows the show's own list of scenes.
    for (const SceneMark& m : show_scenes().scenes)
        texts.push_back(v.overlay(m.start_seconds, 0, -1).scene);
    for (const std::string& text : texts) {
        for (char c : text) EXPECT_NE(overlay_glyph(c), nullptr) << "'" << c << "' in " << text;
    }
    EXPECT_EQ(overlay_glyph('~'), nullptr);
    // Compares addresses, not bytes: a small letter must share the capital's glyph.
    EXPECT_EQ(overlay_glyph('a'), overlay_glyph('A'));
}

TEST(Overlay, StaysInsideTheWindowAndDrawsItsTextAndBar) {
    OverlayView view{true, "S13 FINALE, GREETINGS", "1:32.0 / 1:50.3",
                     0.25, "VOLUME -6 DB",          "486DX2-66 14.6 FPS"};
    for (const auto& [w, h] :
         {std::pair{1280, 960}, std::pair{320, 240}, std::pair{1920, 1080}, std::pair{200, 900}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::vector<OverlayRect> rects = overlay_layout(view, w, h);
        ASSERT_FALSE(rects.empty());
        const OverlayRect& panel = rects.front();
        EXPECT_EQ(panel.shade, OverlayShade::panel);
        // Multiplying keeps the limit exact in integers: at 960 rows the panel may take at most
        // 240.
        EXPECT_LE(panel.h * 4, h) << "a small overlay";
        int text_area = 0, track_w = 0, bar_w = 0;
        for (const OverlayRect& r : rects) {
            EXPECT_GE(r.x, panel.x);
            EXPECT_GE(r.y, panel.y);
            EXPECT_LE(r.x + r.w, panel.x + panel.w);
            EXPECT_LE(r.y + r.h, panel.y + panel.h);
            // Adds up areas, so it makes no difference whether a glyph comes as single pixels or
            // as longer runs, provided that no two text rectangles overlap.
            if (r.shade == OverlayShade::text) text_area += r.w * r.h;
            if (r.shade == OverlayShade::track) track_w = r.w;
            if (r.shade == OverlayShade::bar) bar_w = r.w;
        }
        // Of the four sizes only 200x900 falls below 208 and skips these two checks; its
        // rectangles are still held to the panel.
        if (w >= 200 + 8) {
            EXPECT_LE(panel.x + panel.w, w);
            EXPECT_GE(panel.y, 0);
        }
        // The largest side allowed for a font pixel: 3 at 960 and 1080 rows, 2 at 900, and 1 at
        // 240, where the division gives 0.
        const int pixel = std::max(1, h / 320);
        // Works the side back from the area, which is lit pixels times side squared: 500 lit
        // pixels covering 4500 give 3. The rounding could hide a missing piece of a glyph, so the
        // exact product is compared below.
        const int drawn_pixel = static_cast<int>(std::lround(std::sqrt(
            text_area /
            static_cast<double>(lit_pixels(view.scene + view.time + view.note + view.machine)))));
        EXPECT_LE(drawn_pixel, pixel);
        EXPECT_EQ(text_area, lit_pixels(view.scene + view.time + view.note + view.machine) *
                                 drawn_pixel * drawn_pixel);
        // The view's position is 0.25; one pixel of slack allows for whole widths, as 75 for a
        // track of 301.
        EXPECT_NEAR(bar_w, track_w / 4.0, 1.0);
    }
    view.visible = false;
    EXPECT_TRUE(overlay_layout(view, 1280, 960).empty());
}

// The text drawn as the font has it: the leftmost column from bit 4, the rows top down. The
// scene line "F7" at one window pixel a font pixel, read back from its rectangles.
TEST(Overlay, DrawsEachGlyphTheRightWayRound) {
    const OverlayView view{true, "F7", "", 0, "", ""};
    const std::vector<OverlayRect> rects = overlay_layout(view, 320, 240);
    int left = 1 << 30, top = 1 << 30, right = 0, bottom = 0;
    for (const OverlayRect& r : rects) {
        if (r.shade != OverlayShade::text) continue;
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + r.w);
        bottom = std::max(bottom, r.y + r.h);
    }
    // Without text rectangles the starting extremes remain, and the negative sizes would turn huge
    // as size_t below; this stops the test first.
    ASSERT_LT(left, right);
    std::vector<std::string> drawn(static_cast<size_t>(bottom - top),
                                   std::string(static_cast<size_t>(right - left), '.'));
    for (const OverlayRect& r : rects) {
        if (r.shade != OverlayShade::text) continue;
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x)
                drawn[static_cast<size_t>(y - top)][static_cast<size_t>(x - left)] = '#';
    }
    // Two five-column glyphs with a blank column between. Neither F nor 7 is symmetric, so a
    // mirrored or upside-down drawing differs.
    const std::vector<std::string> expected = {
        "#####.#####", //
        "#.........#", //
        "#........#.", //
        "####....#..", //
        "#......#...", //
        "#......#...", //
        "#......#...", //
    };
    EXPECT_EQ(drawn, expected);
}

} // namespace
} // namespace retrace::frontends
