/*
 * Turns an OverlayView into a flat list of shaded rectangles for the front end to fill.
 * overlay_layout picks one scale from the window's size, sizes the panel from the text, then walks
 * a y position down through the lines and the bar. put_text breaks each string into glyphs found
 * by overlay_glyph and appends their lit pixels to the same list. The order of the list matters:
 * the panel comes before what lies on it and the track before the played part, so filling it out
 * of order would hide things.
 */
#include "frontends/viewer/overlay.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace retrace::frontends {

namespace {

// One character and its rows, top row first. Only bits 4..0 of a row are tested when it is drawn.
struct Glyph {
    char c;
    uint8_t rows[7];
};

// Drawn for this overlay; a row's bits 4..0 are its columns left to right.
constexpr Glyph glyphs[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
};

// In font pixels, to be multiplied by the scale: an advance of 6 is 5 columns and a blank one, a
// line height of 10 is 7 rows and 3 blank ones.
constexpr int glyph_width = 5, glyph_height = 7, advance = 6, line_height = 10;
constexpr int text_columns = 30;  // the most characters a line shows
constexpr int least_columns = 16; // the panel's narrowest, so it does not jump with each note

// The text's lit pixels as runs along each row, so a line is a few dozen rectangles.
void put_text(const std::string& text, int x, int y, int pixel, std::vector<OverlayRect>& out) {
    // Characters past the thirtieth are dropped without a mark, which keeps the text inside the
    // panel, itself clamped to as many columns.
    for (size_t i = 0; i < text.size() && i < static_cast<size_t>(text_columns); ++i) {
        const uint8_t* rows = overlay_glyph(text[i]);
        // The position comes from the index, so a character without a glyph leaves a gap and the
        // rest stay in their columns.
        if (!rows) continue;
        const int left = x + static_cast<int>(i) * advance * pixel;
        for (int r = 0; r < glyph_height; ++r) {
            for (int c = 0; c < glyph_width;) {
                if (!(rows[r] & (0x10 >> c))) {
                    ++c;
                    continue;
                }
                // Widen the run while the next column is lit: 0x1F gives one rectangle 5 wide,
                // 0x11 gives two of width 1 at columns 0 and 4.
                int run = 1;
                while (c + run < glyph_width && (rows[r] & (0x10 >> (c + run)))) ++run;
                out.push_back(
                    {left + c * pixel, y + r * pixel, run * pixel, pixel, OverlayShade::text});
                c += run;
            }
        }
    }
}

} // namespace

// A linear search of the table. The pointer returned is into static data, so it stays valid for
// the whole program and the caller frees nothing.
const uint8_t* overlay_glyph(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph& g : glyphs)
        if (g.c == c) return g.rows;
    return nullptr;
}

std::vector<OverlayRect> overlay_layout(const OverlayView& view, int width, int height) {
    std::vector<OverlayRect> out;
    if (!view.visible || width <= 0 || height <= 0) return out;
    // About 1/50 of the height a text line at most; never wider than the window allows.
    const int margin_columns = 2;
    const size_t longest =
        std::max({view.scene.size(), view.time.size(), view.note.size(), view.machine.size()});
    const int columns = std::clamp(static_cast<int>(longest), least_columns, text_columns);
    // A height of 960 starts at 3 and anything under 640 at 1. The loop then steps down for a
    // narrow window but stops at 1, since a scale of 0 would give rectangles without size.
    int pixel = std::max(1, height / 320);
    while (pixel > 1 && (columns * advance + 2 * margin_columns) * pixel > width) --pixel;
    const int pad = 2 * pixel;
    // Must count the same optional lines as are drawn below, or the panel's height no longer
    // matches its contents.
    const int lines = 2 + (view.note.empty() ? 0 : 1) + (view.machine.empty() ? 0 : 1);
    const int bar_height = 2 * pixel;
    // The last character's blank column is taken off so that both sides have equal padding: 16
    // columns at scale 2 give 192 - 2 + 8 = 198.
    const int panel_w = columns * advance * pixel - pixel + 2 * pad;
    // The three pads lie above the text, under the bar and at the bottom. Two lines at scale 1
    // give 20 + 2 + 6 = 28.
    const int panel_h = lines * line_height * pixel + bar_height + 3 * pad;
    const int panel_x = margin_columns * pixel * 4;
    // The top left corner: the poem's lines and the greetings run along the bottom.
    const int panel_y = margin_columns * pixel * 4;
    out.push_back({panel_x, panel_y, panel_w, panel_h, OverlayShade::panel});
    int y = panel_y + pad;
    const int x = panel_x + pad;
    put_text(view.scene, x, y, pixel, out);
    y += line_height * pixel;
    put_text(view.time, x, y, pixel, out);
    y += line_height * pixel;
    // The thin bar: the whole show, and the part played.
    const int track_w = panel_w - 2 * pad;
    out.push_back({x, y, track_w, bar_height, OverlayShade::track});
    // Clamped so that the played part cannot outgrow its track: half of a 190 wide track is 95. A
    // width that rounds to 0 adds no rectangle.
    const int played = static_cast<int>(std::lround(std::clamp(view.fraction, 0.0, 1.0) * track_w));
    if (played > 0) out.push_back({x, y, played, bar_height, OverlayShade::bar});
    y += bar_height + pad;
    if (!view.note.empty()) {
        put_text(view.note, x, y, pixel, out);
        y += line_height * pixel;
    }
    // The last line, so y is not moved on. Without a note it takes the note's place.
    if (!view.machine.empty()) put_text(view.machine, x, y, pixel, out);
    return out;
}

} // namespace retrace::frontends
