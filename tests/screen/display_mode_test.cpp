// Display-mode selection on the virtual display BIOS: which candidate each mode list leads
// to, the mode table read from the BIOS, the bank-switch mechanism and the no-mode message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen.h"
#include "support/test_show.h"

namespace retrace {
namespace {

using pc::VbeMode;
using pc::VideoCard;

// Builds a machine with the given card and runs only init_display_state. No mode is selected yet,
// so a test can still edit the card through vga() before it calls select_display_mode or
// load_vbe_info.
struct Screen {
    explicit Screen(VideoCard card) : t(config(card)) { init_display_state(t.s()); }
    // Static because the constructor calls it in the initializer of t, before the object is
    // complete.
    static pc::MachineConfig config(VideoCard card) {
        pc::MachineConfig c;
        c.video_card = card;
        return c;
    }
    testing::TestShow t;
    Show& s() { return t.s(); }
    pc::Vga& vga() { return t.host().vga; }
};

// Copies the first banked640 mode and overrides its number, size and linear flag; every other
// field, the colour layout included, comes from that preset entry. A change to the head of the
// preset's list therefore reaches each test that builds modes here.
VbeMode rgb565_mode(uint16_t number, uint16_t width, uint16_t height) {
    VbeMode m = pc::video_card_modes(VideoCard::banked640).front();
    m.number = number;
    m.width = width;
    m.height = height;
    m.linear = true;
    return m;
}

// Compared with the whole of what was printed, so any extra output before or after it fails the
// tests too.
const std::string no_mode_message =
    "\t\u25A0 VESA mode 320x240 16bit or 640x480 16bit not found... try using UniVBE!\r\n";

// Runs the selection on an unedited mode list for each card and checks both sides: what the show
// stored in Display and what the emulated card was left with.
TEST(SelectDisplayMode, EachPresetLeadsToItsCandidate) {
    struct Case {
        VideoCard card;
        ShowRoutine present;
        uint16_t mode_set; // as the BIOS reports it, bit 14 for linear
        bool line_doubling;
        bool mapped;
        uint32_t row_bytes;
    };
    // Bit 14 is 0x4000, so linear mode 133h is reported as 0x4133 and the same mode used through
    // the bank window as 0x0133. At two bytes a pixel, 320 pixels give rows of 640 bytes and 640
    // pixels give 1280.
    const Case cases[] = {
        {VideoCard::lfb, present_lfb_320, 0x4133, false, true, 640},
        {VideoCard::banked, present_banked_320, 0x0133, false, false, 640},
        {VideoCard::lfb480, present_lfb_320, 0x4135, true, true, 640},
        {VideoCard::banked480, present_banked_320, 0x0135, true, false, 640},
        {VideoCard::vga640, present_lfb_640, 0x4111, true, true, 1280},
        {VideoCard::banked640, present_banked_640, 0x0111, true, false, 1280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(pc::video_card_name(c.card)));
        Screen screen(c.card);
        select_display_mode(screen.s());
        const Display& d = screen.s().display;
        EXPECT_EQ(c.present, d.present_frame);
        EXPECT_EQ(c.mode_set, screen.vga().current_vbe_mode);
        // Compares the whole register with 1, not just a bit of it: a 320x240 mode the BIOS
        // doubles by itself reads 41h here, which must count as no doubling by the show.
        EXPECT_EQ(c.line_doubling, screen.vga().crtc[pc::crtc_max_scan_line_index] == 1);
        EXPECT_EQ(c.mapped, d.frame_buffer_mapped);
        // Without a mapping there is no linear pointer to compare, so banked cards skip this
        // check.
        if (c.mapped) {
            EXPECT_EQ(screen.vga().video_memory.data(), d.frame_buffer);
        }
        EXPECT_EQ(c.row_bytes, screen.vga().scan_line_bytes);
    }
}

// Starts from the lfb card and edits its list before the selection reads it, so each case shows
// one reason for passing over a candidate.
TEST(SelectDisplayMode, ListsThatChangeTheChoice) {
    struct Case {
        const char* name;
        void (*edit)(std::vector<VbeMode>& modes);
        ShowRoutine present;
        uint16_t mode_set;
    };
    // The edits of m[8] rely on that entry of the lfb list being mode 133h. With its frame buffer
    // out of reach the same mode is still set, but banked (0x0133); with the mode unsupported the
    // choice moves on to 135h, linear (0x4135).
    const Case cases[] = {
        {"a 320x240 mode listed twice: the first is used",
         [](std::vector<VbeMode>& m) {
             m = {rgb565_mode(0x150, 320, 240), rgb565_mode(0x151, 320, 240)};
         },
         present_lfb_320, 0x4150},
        {"a frame buffer that cannot be mapped: the banked mode of the same size",
         [](std::vector<VbeMode>& m) { m[8].phys_base = 0x10000000; }, present_banked_320, 0x0133},
        {"a frame buffer at address 0: the banked mode of the same size",
         [](std::vector<VbeMode>& m) {
             // A single entry leaves nothing else to fall back on, so the expected 0x0150, without
             // bit 14, can only be this mode used through its bank window.
             m = {rgb565_mode(0x150, 640, 480)};
             m[0].linear = false;
         },
         present_banked_640, 0x0150},
        {"a listed mode the hardware does not support: the next candidate that sets",
         [](std::vector<VbeMode>& m) { m[8].supported = false; }, present_lfb_320, 0x4135},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen(VideoCard::lfb);
        c.edit(screen.vga().modes);
        select_display_mode(screen.s());
        EXPECT_EQ(c.present, screen.s().display.present_frame);
        EXPECT_EQ(c.mode_set, screen.vga().current_vbe_mode);
    }
}

TEST(SelectDisplayMode, NoFittingModePrintsTheMessageAndExitsWithZero) {
    struct Case {
        const char* name;
        VideoCard card;
        bool empty_list;
    };
    const Case cases[] = {
        {"no VBE BIOS", VideoCard::none, false},
        {"only 5:5:5 modes", VideoCard::rgb555, false},
        {"an empty mode list", VideoCard::lfb, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen(c.card);
        if (c.empty_list) screen.vga().modes.clear();
        // Stays -1 if select_display_mode returns normally, which keeps a return without ShowExit
        // distinct from an exit with code 0.
        int code = -1;
        try {
            select_display_mode(screen.s());
        } catch (const ShowExit& e) {
            code = e.code;
        }
        EXPECT_EQ(0, code);
        EXPECT_EQ(no_mode_message, screen.t.printed);
        EXPECT_TRUE(screen.t.host().exited);
        EXPECT_EQ(0x03, screen.vga().current_vbe_mode); // left in text mode
    }
}

// Covers the state init_display_state leaves behind: a present call made too early ends the show
// with the same message instead of drawing.
TEST(SelectDisplayMode, PresentingBeforeAModeIsSetReportsNoMode) {
    Screen screen(VideoCard::lfb);
    EXPECT_THROW(present_frame(screen.s()), ShowExit);
    EXPECT_EQ(no_mode_message, screen.t.printed);
}

TEST(LoadVbeInfo, ModeTableInListOrderWithColourBits) {
    Screen screen(VideoCard::lfb);
    ASSERT_TRUE(load_vbe_info(screen.s()));
    const Display& d = screen.s().display;
    const std::vector<VbeMode>& modes = screen.vga().modes;
    // An assertion that stops the test, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(static_cast<int32_t>(modes.size()), d.mode_count);
    for (int32_t i = 0; i < d.mode_count; ++i) {
        EXPECT_EQ(modes[i].number, d.mode_table[i].number);
        EXPECT_EQ(modes[i].width, d.mode_table[i].width);
        EXPECT_EQ(modes[i].height, d.mode_table[i].height);
    }
    // Colour bits: the three mask sizes, or the bits per pixel for palette modes.
    struct Bits {
        uint16_t number;
        int colour_bits;
    };
    for (const Bits& b :
         {Bits{0x100, 8}, Bits{0x110, 15}, Bits{0x111, 16}, Bits{0x112, 24}, Bits{0x138, 24}}) {
        // Remains -1 when the number is not in the table, so an absent mode fails the comparison.
        int found = -1;
        for (int32_t i = 0; i < d.mode_count; ++i) {
            if (d.mode_table[i].number == b.number) found = d.mode_table[i].colour_bits;
        }
        EXPECT_EQ(b.colour_bits, found) << std::hex << b.number;
    }
    EXPECT_EQ(0x133, find_mode(screen.s(), 320, 240, 16)); // 0x132, 5:5:5, is listed first
    EXPECT_EQ(-1, find_mode(screen.s(), 320, 240, 12));
}

TEST(LoadVbeInfo, WalkEndsAtModeZeroAndAt254Entries) {
    Screen zero(VideoCard::lfb);
    // The zero sits second, so only 150h is counted and 152h behind it is never reached.
    zero.vga().modes = {rgb565_mode(0x150, 320, 240), rgb565_mode(0, 640, 480),
                        rgb565_mode(0x152, 320, 480)};
    ASSERT_TRUE(load_vbe_info(zero.s()));
    EXPECT_EQ(1, zero.s().display.mode_count);

    Screen many(VideoCard::lfb);
    many.vga().modes.clear();
    // Numbers run from 200h upwards in list order; of the 300, entries 0 to 253 are kept, which
    // makes the last one 200h + 253 = 2FDh.
    for (uint16_t n = 0; n < 300; ++n) many.vga().modes.push_back(rgb565_mode(0x200 + n, 320, 200));
    ASSERT_TRUE(load_vbe_info(many.s()));
    EXPECT_EQ(254, many.s().display.mode_count);
    EXPECT_EQ(0x200 + 253, many.s().display.mode_table[253].number);
}

TEST(LoadVbeInfo, BankMechanism) {
    struct Case {
        const char* name;
        bool interface;
        bool needs_memory;
        BankMechanism expected;
    };
    const Case cases[] = {
        {"protected-mode function without memory areas", true, false,
         BankMechanism::protected_mode_function},
        {"the function needs a memory area: 4F05h", true, true, BankMechanism::vbe_function},
        {"no protected-mode interface: 4F05h", false, false, BankMechanism::vbe_function},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen(VideoCard::banked);
        // Both flags must be set before select_display_mode, which settles the mechanism.
        screen.vga().has_protected_mode_interface = c.interface;
        screen.vga().window_function_needs_memory = c.needs_memory;
        select_display_mode(screen.s());
        EXPECT_EQ(c.expected, screen.s().display.bank_mechanism);
        // Either way the window moves when the show asks.
        set_bank_window(screen.s(), 2);
        EXPECT_EQ(2u, screen.vga().bank);
        const bool by_far_call = c.expected == BankMechanism::protected_mode_function;
        // Checking both counters proves that one request moves the window once and by one route,
        // with no second attempt through the other.
        EXPECT_EQ(by_far_call ? 1u : 0u, screen.vga().window_sets_by_far_call);
        EXPECT_EQ(by_far_call ? 0u : 1u, screen.vga().window_sets_by_interrupt);
    }
}

TEST(ModeAvailable, LinearNeedsAMappableFrameBufferAndLeavesNoMapping) {
    Screen screen(VideoCard::lfb);
    EXPECT_TRUE(mode_available(screen.s(), 640, 480, 16, FrameBuffer::linear));
    EXPECT_FALSE(screen.s().display.frame_buffer_mapped);
    Screen banked(VideoCard::banked);
    EXPECT_TRUE(mode_available(banked.s(), 640, 480, 16, FrameBuffer::banked));
    EXPECT_FALSE(mode_available(banked.s(), 640, 480, 16, FrameBuffer::linear));
    EXPECT_FALSE(mode_available(banked.s(), 800, 600, 16, FrameBuffer::banked));
    // The information is read once: the table stays as the first call left it.
    banked.vga().modes.clear();
    // This size was not asked for earlier, so the answer has to come from the stored table and not
    // from a remembered result. It depends on the calls above having loaded that table before the
    // list was cleared.
    EXPECT_TRUE(mode_available(banked.s(), 320, 240, 16, FrameBuffer::banked));
}

} // namespace
} // namespace retrace
