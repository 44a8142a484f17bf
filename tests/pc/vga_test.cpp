// The display adapter on its own: the VBE blocks as a caller reads them, mode sets, the bank
// window's write-back, the protected-mode window function, the CRTC and scanout.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pc/vga.h"
#include "runner/bytes.h"

namespace retrace::pc {
namespace {

// call() passes this address as a real-mode segment with offset 0, so it must be a multiple of 16:
// 0x20000 >> 4 gives ES = 0x2000. It must also leave room for the blocks inside the 1 MiB of
// Card::memory.
constexpr uint32_t block_address = 0x20000; // where the caller's 256-byte blocks lie

// An adapter together with the first megabyte of the machine it sits in. The adapter is given the
// address of memory at construction and later calls pass just the Vga, so the vector must not be
// resized or reallocated during a test. Tests look at both sides: what the BIOS left in memory and
// what the Vga holds.
struct Card {
    explicit Card(VideoCard preset = VideoCard::lfb) { vga_init(vga, preset, memory.data()); }
    std::vector<uint8_t> memory = std::vector<uint8_t>(1u << 20);
    Vga vga;

    // Each call starts from fresh registers, so nothing carries over from the one before; results
    // come back in the returned copy. ES:DI points at block() whether or not the function uses it.
    RealModeRegisters call(uint32_t ax, uint32_t bx = 0, uint32_t cx = 0, uint32_t dx = 0) {
        RealModeRegisters r;
        r.eax = ax;
        r.ebx = bx;
        r.ecx = cx;
        r.edx = dx;
        r.es = block_address >> 4;
        r.edi = 0;
        vga_int10(vga, r);
        return r;
    }
    // AL = 4Fh says the function is supported and AH = 0 that it succeeded, so a refusal such as
    // 034Fh does not pass. The upper half of EAX is ignored.
    bool vbe_ok(const RealModeRegisters& r) const { return (r.eax & 0xFFFF) == 0x004F; }
    uint8_t* block() { return memory.data() + block_address; }
    uint8_t* window() { return memory.data() + bank_window_address; }
    // Follows a far pointer stored offset first, then segment: the bytes 10 00 00 C0 give 0xC000 *
    // 16 + 0x10 = 0xC0010. The result is not checked against the end of memory.
    uint8_t* far(const uint8_t* p) { return memory.data() + load_u16(p + 2) * 16u + load_u16(p); }
    // A failed ASSERT here leaves this helper, not the test that called it, so the test goes on in
    // the old mode.
    void set_mode(uint16_t number) {
        ASSERT_TRUE(vbe_ok(call(0x4F02, number))) << std::hex << number;
    }
    // The picture starts filled with a value that is not black, so a pixel that scanout fails to
    // write shows up in tests that expect 0.
    std::vector<Pixel> scanout() {
        std::vector<Pixel> picture(page_pixels, 0xDEAD);
        vga_scanout(vga, picture.data());
        return picture;
    }
};

// Mode numbers of the lfb list used below.
constexpr uint16_t mode_640x480x16 = 0x111;
constexpr uint16_t mode_320x240x15 = 0x132;
constexpr uint16_t mode_320x240x16 = 0x133;
constexpr uint16_t mode_320x480x16 = 0x135;

TEST(VgaBios, ControllerInfoPointsAtTheModeListInConventionalMemory) {
    Card card;
    const RealModeRegisters r = card.call(0x4F00);
    ASSERT_TRUE(card.vbe_ok(r));
    EXPECT_EQ(0, std::memcmp(card.block(), "VESA", 4));
    EXPECT_EQ(0x0200, load_u16(card.block() + 4));
    EXPECT_EQ(32, load_u16(card.block() + 18)); // 2 MiB in 64 KiB units
    EXPECT_STRNE("", reinterpret_cast<const char*>(card.far(card.block() + 6))); // OEM string
    const uint8_t* list = card.far(card.block() + 14);
    const uint32_t list_linear = static_cast<uint32_t>(list - card.memory.data());
    // The list lies in the video BIOS area, well away from the caller's block at 0x20000, so a
    // caller reusing its block does not destroy it.
    EXPECT_GE(list_linear, 0xC0000u);
    std::vector<uint16_t> listed;
    // FFFFh ends the list, and this loop has no other bound.
    for (const uint8_t* p = list; load_u16(p) != 0xFFFF; p += 2) listed.push_back(load_u16(p));
    ASSERT_EQ(card.vga.modes.size(), listed.size());
    for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(card.vga.modes[i].number, listed[i]);
    // Only 256 bytes are written when the caller asked for no VBE 2.0 block.
    EXPECT_EQ(0, card.block()[256]);
}

TEST(VgaBios, Vbe2RequestGetsTheOemFields) {
    Card card;
    // The request is made through the block itself: the caller puts "VBE2" there before the call,
    // and the answer overwrites it with "VESA".
    std::memcpy(card.block(), "VBE2", 4);
    // The fill is nonzero so that the zero read at byte 256 afterwards proves the second half was
    // written.
    std::memset(card.block() + 256, 0x77, 256);
    ASSERT_TRUE(card.vbe_ok(card.call(0x4F00)));
    EXPECT_EQ(0, std::memcmp(card.block(), "VESA", 4));
    EXPECT_STREQ("Retrace", reinterpret_cast<const char*>(card.far(card.block() + 22)));
    EXPECT_EQ(0, card.block()[256]); // the OEM scratch area is written too
}

TEST(VgaBios, WithoutVbeNoFunctionIsAnswered) {
    Card card(VideoCard::none);
    for (uint32_t function : {0x4F00u, 0x4F01u, 0x4F02u, 0x4F0Au}) {
        // Function 4F01h takes the mode in CX and 4F02h takes it in BX, so both are filled. None
        // of the AX values has 4Fh in AL on entry, so finding it there would mean that something
        // answered.
        const RealModeRegisters r = card.call(function, mode_320x240x16, mode_320x240x16);
        EXPECT_NE(0x4F, r.eax & 0xFF) << std::hex << function;
    }
    RealModeRegisters r;
    EXPECT_FALSE(vga_call_bios_code(card.vga, 0xC1020, r));
}

TEST(VgaBios, ModeInfoDescribesEachPreset) {
    struct Case {
        VideoCard card;
        uint16_t number;
        uint16_t width, height;
        uint8_t bits_per_pixel, red, green, blue;
        bool windowed, linear;
    };
    const Case cases[] = {
        {VideoCard::lfb, mode_320x240x16, 320, 240, 16, 5, 6, 5, true, true},
        {VideoCard::lfb, mode_320x240x15, 320, 240, 15, 5, 5, 5, true, true},
        {VideoCard::lfb, 0x131, 320, 240, 8, 0, 0, 0, true, true},
        {VideoCard::lfb, 0x138, 640, 480, 32, 8, 8, 8, true, true},
        {VideoCard::banked, mode_320x240x16, 320, 240, 16, 5, 6, 5, true, false},
        {VideoCard::vga640, mode_640x480x16, 640, 480, 16, 5, 6, 5, false, true},
        {VideoCard::banked640, mode_640x480x16, 640, 480, 16, 5, 6, 5, true, false},
        {VideoCard::banked480, mode_320x480x16, 320, 480, 16, 5, 6, 5, true, false},
        {VideoCard::lfb480, mode_320x480x16, 320, 480, 16, 5, 6, 5, false, true},
        {VideoCard::rgb555, 0x110, 640, 480, 15, 5, 5, 5, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(video_card_name(c.card)) + " mode " + std::to_string(c.number));
        Card card(c.card);
        // A caller asks with bit 14 set for the linear variant; it is the same block.
        for (uint16_t asked : {c.number, static_cast<uint16_t>(c.number | 0x4000)}) {
            ASSERT_TRUE(card.vbe_ok(card.call(0x4F01, 0, asked)));
            const uint8_t* b = card.block();
            const uint16_t attributes = load_u16(b);
            EXPECT_EQ(1, attributes & 1);
            EXPECT_EQ(c.linear, (attributes & 0x80) != 0);
            // Bit 6 is inverted: set means there is no bank window. Bit 7 set means a linear frame
            // buffer exists, and bit 0 that the mode can be set at all.
            EXPECT_EQ(!c.windowed, (attributes & 0x40) != 0);
            EXPECT_EQ(c.width, load_u16(b + 18));
            EXPECT_EQ(c.height, load_u16(b + 20));
            EXPECT_EQ(c.bits_per_pixel, b[25]);
            EXPECT_EQ(c.red, b[31]);
            EXPECT_EQ(c.green, b[33]);
            EXPECT_EQ(c.blue, b[35]);
            // Bits round up to whole bytes: 15 bits give (15 + 7) / 8 = 2, so a 320-pixel row
            // takes 640 bytes, and 640 pixels of 32 bits take 2560.
            EXPECT_EQ(c.width * ((c.bits_per_pixel + 7) / 8), load_u16(b + 16));
            EXPECT_EQ(c.linear ? lfb_physical_address : 0u, load_u32(b + 40));
        }
    }
    Card card;
    EXPECT_FALSE(card.vbe_ok(card.call(0x4F01, 0, 0x1FF))); // not listed
}

TEST(VgaBios, SetModeClearsVideoMemoryUnlessAskedNotTo) {
    Card card;
    card.vga.video_memory[1000] = 0x5A;
    // Bit 15 asks for memory to be kept. Function 4F03h reports the number with its flag bits,
    // here 0x8133, and 0x4133 for the linear set below.
    card.set_mode(mode_320x240x16 | 0x8000);
    EXPECT_EQ(0x5A, card.vga.video_memory[1000]);
    EXPECT_EQ(mode_320x240x16 | 0x8000, card.call(0x4F03).ebx & 0xFFFF);
    card.set_mode(mode_320x240x16 | 0x4000);
    EXPECT_EQ(0, card.vga.video_memory[1000]);
    EXPECT_EQ(mode_320x240x16 | 0x4000, card.call(0x4F03).ebx & 0xFFFF);
    // A frame buffer mapped before a clear and written after it is cleared by the next one.
    uint8_t* frame = vga_map_physical(card.vga, lfb_physical_address, 2u << 20);
    ASSERT_NE(frame, nullptr);
    card.set_mode(mode_320x240x16 | 0x4000);
    // Bytes at both ends and inside: the clear may treat whole pages apart from the rest.
    const uint32_t written[] = {0, 5, 4095, 4096, 1u << 20, (2u << 20) - 4097, (2u << 20) - 1};
    for (uint32_t i : written) frame[i] = 0x11;
    card.set_mode(mode_320x240x16 | 0x4000);
    const Vga& seen = card.vga;
    for (uint32_t i : written) EXPECT_EQ(0, seen.video_memory[i]) << i;
    // And the memory is still the frame buffer mapped before.
    frame[1000] = 0x22;
    EXPECT_EQ(0x22, seen.video_memory[1000]);
}

TEST(VgaBios, SetModeRefusesWhatTheModeCannotDo) {
    Card banked(VideoCard::banked);
    // Bit 14 asks for the linear frame buffer, which this preset lacks. The next card is the
    // opposite case: it has no window, so the number without bit 14 is refused.
    EXPECT_FALSE(banked.vbe_ok(banked.call(0x4F02, mode_320x240x16 | 0x4000)));
    Card linear_only(VideoCard::vga640);
    EXPECT_FALSE(linear_only.vbe_ok(linear_only.call(0x4F02, mode_640x480x16)));
    Card card;
    // The index depends on the order of the lfb preset's mode list, so it must follow if that list
    // changes. The mode stays listed, but setting it has to fail.
    card.vga.modes[8].supported = false; // 320x240x16
    EXPECT_FALSE(card.vbe_ok(card.call(0x4F02, mode_320x240x16)));
    EXPECT_FALSE(card.vbe_ok(card.call(0x4F02, 0x1FF)));
    // The card starts in text mode 03h, and a refused set must leave the current mode as it was.
    EXPECT_EQ(0x03u, card.call(0x4F03).ebx & 0xFFFF); // nothing was set
}

TEST(VgaBios, TextModeThroughFunction00h) {
    Card card;
    card.set_mode(mode_320x240x16 | 0x4000);
    // Without a lit pixel the picture would be black even if the graphics mode were still being
    // shown.
    card.vga.video_memory[0] = 0xFF;
    card.call(0x0003);
    EXPECT_EQ(0x03u, card.call(0x4F03).ebx & 0xFFFF);
    for (Pixel p : card.scanout()) ASSERT_EQ(0, p);
}

TEST(VgaBios, ScanLineLength) {
    Card card;
    EXPECT_FALSE(card.vbe_ok(card.call(0x4F06, 0, 320))); // text mode
    card.set_mode(mode_640x480x16);
    // BL = 0 sets the length in pixels, given in CX. The answer has bytes in BX and pixels in CX:
    // 640 pixels of 2 bytes are 1280.
    const RealModeRegisters r = card.call(0x4F06, 0, 640);
    ASSERT_TRUE(card.vbe_ok(r));
    EXPECT_EQ(1280u, r.ebx & 0xFFFF);
    EXPECT_EQ(640u, r.ecx & 0xFFFF);
    EXPECT_EQ(1280u, card.vga.scan_line_bytes);
    EXPECT_FALSE(card.vbe_ok(card.call(0x4F06, 0, 100))); // shorter than a row
    EXPECT_EQ(1280u, card.vga.scan_line_bytes);
}

TEST(VgaBankWindow, SwitchWritesTheWindowBackAndLoadsTheNewBank) {
    Card card;
    card.set_mode(mode_640x480x16);
    card.window()[0] = 0x11;
    card.window()[0xFFFF] = 0x12;
    // BH = 0 sets the bank, BL chooses the window and DX is the bank number. The window is a 64
    // KiB copy in the caller's memory, so its old contents must be stored before the new bank is
    // loaded over them. The first and last bytes check that the whole 64 KiB is moved.
    ASSERT_TRUE(card.vbe_ok(card.call(0x4F05, 0, 0, 1)));
    EXPECT_EQ(0x11, card.vga.video_memory[0]);
    EXPECT_EQ(0x12, card.vga.video_memory[0xFFFF]);
    EXPECT_EQ(0, card.window()[0]); // bank 1 was clear
    card.window()[5] = 0x21;
    ASSERT_TRUE(card.vbe_ok(card.call(0x4F05, 0, 0, 0)));
    EXPECT_EQ(0x11, card.window()[0]);
    // Bank 1 starts at 0x10000, so window byte 5 is video byte 0x10005.
    EXPECT_EQ(0x21, card.vga.video_memory[0x10005]);
    EXPECT_EQ(0u, card.call(0x4F05, 0x0100).edx & 0xFFFF); // BH 1: get

    // 2 MiB hold 32 banks of 64 KiB, numbered 0 to 31.
    EXPECT_FALSE(card.vbe_ok(card.call(0x4F05, 0, 0, 32))); // past 2 MiB
    EXPECT_FALSE(card.vbe_ok(card.call(0x4F05, 1, 0, 0)));  // no window B
    card.set_mode(mode_640x480x16 | 0x4000);
    // The exact status is compared because AH = 3 means the function is invalid in the current
    // mode, which differs from a plain failure.
    EXPECT_EQ(0x034Fu, card.call(0x4F05, 0, 0, 1).eax & 0xFFFF); // no window in a linear mode
}

TEST(VgaBankWindow, ScanoutSeesTheLatestWindowContents) {
    Card card;
    card.set_mode(mode_320x240x16);
    ASSERT_TRUE(card.vbe_ok(card.call(0x4F05, 0, 0, 1)));
    // Video byte 65536 + 2 is row 102, column 129; nothing has been written back yet.
    store_u16(card.window() + 2, 0xF800);
    // With 640 bytes to a row, byte 65538 is 102 * 640 + 258, and 258 / 2 is column 129. Scanout
    // has to take this bank from the window, and the check on video memory below shows that it
    // does so without writing the window back.
    const std::vector<Pixel> picture = card.scanout();
    EXPECT_EQ(0xF800, picture[102 * 320 + 129]);
    EXPECT_EQ(0, load_u16(card.vga.video_memory.data() + 65538));
}

TEST(VgaBankWindow, ProtectedModeFunctionSwitchesLikeFunction05h) {
    Card card;
    card.set_mode(mode_320x240x16);
    const RealModeRegisters r = card.call(0x4F0A);
    ASSERT_TRUE(card.vbe_ok(r));
    // ES:DI returns the table's address. The words inside it are offsets from its start: word 0
    // leads to the window function and the word at byte 6 to the port and memory list.
    const uint32_t table = r.es * 16u + (r.edi & 0xFFFF);
    const uint8_t* t = card.memory.data() + table;
    // The port list ends in FFFFh and the memory list is empty.
    const uint8_t* list = t + load_u16(t + 6);
    while (load_u16(list) != 0xFFFF) list += 2;
    EXPECT_EQ(0xFFFF, load_u16(list + 2));

    card.window()[7] = 0x33;
    RealModeRegisters call;
    call.edx = 2;
    // The far call goes to the table's start plus its first word, with the bank in DX. The table's
    // start itself is not an entry point, so the call to it below is refused.
    ASSERT_TRUE(vga_call_bios_code(card.vga, table + load_u16(t), call));
    EXPECT_EQ(2u, card.vga.bank);
    EXPECT_EQ(0x33, card.vga.video_memory[7]);
    EXPECT_EQ(1u, card.vga.window_sets_by_far_call);
    EXPECT_FALSE(vga_call_bios_code(card.vga, table, call));

    card.vga.window_function_needs_memory = true;
    // The table has to be requested again for the changed setting to show in it. The pointer t is
    // reused, so the test relies on the table staying at the same address.
    card.call(0x4F0A);
    list = t + load_u16(t + 6);
    while (load_u16(list) != 0xFFFF) list += 2;
    EXPECT_NE(0xFFFF, load_u16(list + 2)); // a memory area is listed
}

TEST(VgaCrtc, MaximumScanLineRegisterThroughTheIndexPort) {
    Card card;
    card.set_mode(mode_320x480x16);
    // Port 3D4h selects a CRTC register and 3D5h reads or writes the selected one. Writing the
    // data must not move the index, which is read back below.
    vga_port_write(card.vga, 0x3D4, 9);
    EXPECT_EQ(0x40, vga_port_read(card.vga, 0x3D5)); // a 480-line mode scans each row once
    vga_port_write(card.vga, 0x3D5, 1);
    EXPECT_EQ(9, vga_port_read(card.vga, 0x3D4));
    EXPECT_EQ(1, card.vga.crtc[crtc_max_scan_line_index]);
}

TEST(VgaMapping, OnlyTheFrameBufferRangeMaps) {
    Card card;
    EXPECT_EQ(card.vga.video_memory.data(),
              vga_map_physical(card.vga, lfb_physical_address, 2u << 20));
    EXPECT_EQ(card.vga.video_memory.data() + 4096,
              vga_map_physical(card.vga, lfb_physical_address + 4096, 4096));
    // The whole requested range must fit: one byte beyond 2 MiB is refused, and so is a range that
    // ends exactly where the frame buffer begins.
    EXPECT_EQ(nullptr, vga_map_physical(card.vga, lfb_physical_address, (2u << 20) + 1));
    EXPECT_EQ(nullptr, vga_map_physical(card.vga, lfb_physical_address - 4096, 4096));
}

// Scanout of one marked video pixel in each layout: where it shows in the 320x240 picture.
TEST(VgaScanout, VideoPixelsLandWhereAMonitorShowsThem) {
    // The picture has half the lines of a 480-line scan. With line doubling, 240 video rows fill
    // the screen and row 239 shows at 239; without it, every second row is taken and row 100 shows
    // at 50. A 640-pixel row is halved in the same way, so column 20 shows at 10.
    struct Case {
        const char* name;
        uint16_t mode;
        bool line_doubling;
        uint32_t video_row, video_column;
        int picture_row, picture_column; // -1: not shown
    };
    const Case cases[] = {
        {"320x240", mode_320x240x16, false, 17, 300, 17, 300},
        {"320x480 doubled", mode_320x480x16, true, 239, 319, 239, 319},
        {"320x480 doubled, row 240 is off screen", mode_320x480x16, true, 240, 0, -1, -1},
        {"320x480 single: every other row", mode_320x480x16, false, 100, 5, 50, 5},
        {"640x480 doubled: even column", mode_640x480x16, true, 10, 20, 10, 10},
        {"640x480 doubled: odd column collapses", mode_640x480x16, true, 10, 21, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Card card;
        card.set_mode(c.mode | 0x4000);
        if (c.line_doubling) {
            vga_port_write(card.vga, 0x3D4, 9);
            vga_port_write(card.vga, 0x3D5, 1);
        }
        // The marker goes straight into video memory, which works because the mode is linear and
        // no window copy lies over it. For row 10, column 20 of the 640-wide mode the byte is 10 *
        // 1280 + 40 = 12840.
        store_u16(card.vga.video_memory.data() + c.video_row * card.vga.scan_line_bytes +
                      2 * c.video_column,
                  0x07E0);
        const std::vector<Pixel> picture = card.scanout();
        int lit = 0;
        for (int i = 0; i < page_pixels; ++i) {
            if (picture[i] == 0) continue;
            ++lit;
            // For a pixel that is not shown the expected index is -1 * 320 - 1 = -321, which no i
            // equals, so a lit pixel fails here as well as in the count.
            EXPECT_EQ(c.picture_row * 320 + c.picture_column, i);
            EXPECT_EQ(0x07E0, picture[i]);
        }
        // The count is needed because an entirely black picture would pass the loop without a
        // single comparison.
        EXPECT_EQ(c.picture_row < 0 ? 0 : 1, lit);
    }
}

TEST(VgaScanout, OtherPixelFormatsComeOutAsRgb565) {
    Card c555;
    c555.set_mode(mode_320x240x15 | 0x4000);
    store_u16(c555.vga.video_memory.data(), 0x7FFF);     // 5:5:5 white
    // Green widens from 5 bits to 6 and full must stay full: 31 becomes 63, so 0x03E0 comes out as
    // 0x07E0. A plain shift would give 62.
    store_u16(c555.vga.video_memory.data() + 2, 0x03E0); // full green
    const std::vector<Pixel> p555 = c555.scanout();
    EXPECT_EQ(0xFFFF, p555[0]);
    EXPECT_EQ(0x07E0, p555[1]);
    Card c32;
    c32.set_mode(0x137 | 0x4000);
    store_u32(c32.vga.video_memory.data(), 0x00FF8000); // red 255, green 128, blue 0
    // Eight bits are cut to the width of each field: red 255 >> 3 = 31, green 128 >> 2 = 32, blue
    // 0.
    EXPECT_EQ((31 << 11) | (32 << 5), c32.scanout()[0]);
}

} // namespace
} // namespace retrace::pc
