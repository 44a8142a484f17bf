// The present routines in every display mode the selection can choose, seen from both ends:
// the bytes in video memory and the picture the monitor shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runner/bytes.h"
#include "screen/screen.h"
#include "support/png.h"
#include "support/test_show.h"

namespace retrace {
namespace {

using pc::VideoCard;

struct Screen {
    explicit Screen(VideoCard card) : t(config(card)) {
        init_display_state(t.s());
        select_display_mode(t.s());
    }
    static pc::MachineConfig config(VideoCard card) {
        pc::MachineConfig c;
        c.video_card = card;
        return c;
    }
    testing::TestShow t;
    Show& s() { return t.s(); }
    pc::Vga& vga() { return t.host().vga; }
    Pixel* page() { return s().buffers.back_buffer; }
    std::vector<Pixel> scanout() {
        std::vector<Pixel> picture(page_pixels);
        pc::vga_scanout(vga(), picture.data());
        return picture;
    }
    // Leaves the mode so that the window is written back and video memory can be read whole.
    void write_window_back() {
        RealModeRegisters r;
        r.eax = 0x0003;
        host_real_mode_int(t.host(), 0x10, r);
    }
};

struct Preset {
    VideoCard card;
    uint32_t row_bytes;
    uint32_t window_sets; // per present
    uint32_t shown_bytes; // video bytes a present writes
};
constexpr Preset presets[] = {
    {VideoCard::lfb, 640, 0, 152960},     {VideoCard::banked, 640, 3, 152960},
    {VideoCard::lfb480, 640, 0, 152960},  {VideoCard::banked480, 640, 3, 152960},
    {VideoCard::vga640, 1280, 0, 305920}, {VideoCard::banked640, 1280, 5, 306560},
};

// A page where neighbouring pixels, rows and halves of rows all differ, never black.
void fill_pattern(Pixel* page) {
    for (int r = 0; r < page_height; ++r) {
        for (int c = 0; c < page_width; ++c) {
            page[r * page_width + c] = static_cast<Pixel>(((r * 7 + c * 13) & 0x1F) << 11 |
                                                          (r & 0x3F) << 5 | (c & 0x1F) | 0x0821);
        }
    }
}

constexpr Pixel marker = 0x001F;

TEST(PresentFrame, EveryModeShowsTheSamePictureWithoutTheBottomRow) {
    std::vector<Pixel> first;
    for (const Preset& p : presets) {
        const std::string name(pc::video_card_name(p.card));
        SCOPED_TRACE(name);
        Screen screen(p.card);
        fill_pattern(screen.page());
        // What the mode set left in the bottom video row, and in the bytes after what is shown.
        uint8_t* video = screen.vga().video_memory.data();
        for (uint32_t i = 239 * p.row_bytes; i < 241 * p.row_bytes; i += 2)
            store_u16(video + i, marker);
        const uint32_t window_sets_before =
            screen.vga().window_sets_by_far_call + screen.vga().window_sets_by_interrupt;

        present_frame(screen.s());
        EXPECT_EQ(1u, screen.s().observe.frames_presented);
        EXPECT_EQ(p.window_sets, screen.vga().window_sets_by_far_call +
                                     screen.vga().window_sets_by_interrupt - window_sets_before);

        const std::vector<Pixel> picture = screen.scanout();
        testing::write_png_rgb565(testing::picture_path("present_" + name + ".png"), picture.data(),
                                  320, 240, 320);
        for (int r = 0; r < 239; ++r) {
            ASSERT_EQ(0, std::memcmp(&picture[r * 320], screen.page() + r * 320, 640))
                << "row " << r;
        }
        // Row 239 never reaches the screen, except that the 640-wide banked routine's last
        // window carries its first 160 pixels.
        const int shown_of_row_239 = p.card == VideoCard::banked640 ? 160 : 0;
        for (int c = 0; c < 320; ++c) {
            const Pixel expected = c < shown_of_row_239 ? screen.page()[239 * 320 + c] : marker;
            ASSERT_EQ(expected, picture[239 * 320 + c]) << "column " << c;
        }
        if (first.empty()) first = picture;
        EXPECT_EQ(0, std::memcmp(first.data(), picture.data(), 239 * 640));

        // In video memory: exactly the bytes shown were written, and nothing past the window.
        screen.write_window_back();
        EXPECT_NE(marker, load_u16(video + p.shown_bytes - 2));
        EXPECT_EQ(marker, load_u16(video + p.shown_bytes));
        const uint8_t* after_window = host_conventional_memory(screen.t.host()) + 0xB0000;
        for (int i = 0; i < 0x8000; ++i) ASSERT_EQ(0, after_window[i]) << "B0000h + " << i;
    }
}

TEST(PresentFrame, APagePixelLandsOnItsVideoRowAndColumn) {
    struct Spot {
        int row, column;
    };
    const Spot spots[] = {{0, 0}, {0, 319}, {1, 0}, {120, 161}, {238, 319}};
    for (const Preset& p : presets) {
        SCOPED_TRACE(std::string(pc::video_card_name(p.card)));
        const bool wide = p.row_bytes == 1280;
        for (const Spot& spot : spots) {
            SCOPED_TRACE("row " + std::to_string(spot.row) + " column " +
                         std::to_string(spot.column));
            Screen screen(p.card);
            clear_back_buffer(screen.s());
            screen.page()[spot.row * 320 + spot.column] = 0xFFFF;
            present_frame(screen.s());
            screen.write_window_back();
            const auto& video = screen.vga().video_memory;
            const uint32_t at = spot.row * p.row_bytes + spot.column * (wide ? 4 : 2);
            std::vector<uint32_t> lit;
            for (uint32_t i = 0; i < video.size(); ++i) {
                if (video[i]) lit.push_back(i);
            }
            std::vector<uint32_t> expected = {at, at + 1};
            if (wide) expected.insert(expected.end(), {at + 2, at + 3});
            EXPECT_EQ(expected, lit);
        }
    }
}

TEST(PresentFrame, BottomRowPixelReachesOnlyThe640WideBankedMode) {
    for (const Preset& p : presets) {
        SCOPED_TRACE(std::string(pc::video_card_name(p.card)));
        Screen screen(p.card);
        clear_back_buffer(screen.s());
        screen.page()[239 * 320 + 159] = 0xFFFF; // last of the 160 the banked 640 routine shows
        screen.page()[239 * 320 + 160] = 0xFFFF;
        present_frame(screen.s());
        const std::vector<Pixel> picture = screen.scanout();
        EXPECT_EQ(p.card == VideoCard::banked640 ? 0xFFFF : 0, picture[239 * 320 + 159]);
        EXPECT_EQ(0, picture[239 * 320 + 160]);
    }
}

TEST(SetLineDoubling, WritesTheWholeMaximumScanLineRegister) {
    Screen screen(VideoCard::lfb); // 320x240: the register reads 41h after the mode set
    ASSERT_EQ(0x41, screen.vga().crtc[pc::crtc_max_scan_line_index]);
    set_line_doubling(screen.s());
    EXPECT_EQ(9, host_in8(screen.t.host(), 0x3D4));
    EXPECT_EQ(1, host_in8(screen.t.host(), 0x3D5));
}

TEST(ClearBackBuffer, ClearsOnlyTheVisiblePageAfterTheRowAdvance) {
    Screen screen(VideoCard::lfb);
    Buffers& b = screen.s().buffers;
    std::memset(b.back_buffer_allocation, 0xAB, 307844);
    b.back_buffer = b.back_buffer_allocation + page_width; // one row on, as before S4
    clear_back_buffer(screen.s());
    const auto* bytes = reinterpret_cast<const uint8_t*>(b.back_buffer_allocation);
    for (int i = 0; i < 307844; ++i) {
        const bool in_page = i >= 640 && i < 640 + page_bytes;
        ASSERT_EQ(in_page ? 0 : 0xAB, bytes[i]) << "byte " << i;
    }
}

} // namespace
} // namespace retrace
