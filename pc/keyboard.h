// The keyboard: a key-state table by scan code (what the host's keyboard handler keeps while
// it is hooked) and the BIOS keystroke buffer (what int 16h sees). While the host's handler
// is hooked, key presses do not reach the BIOS buffer.
//
// The show looks at the table once a frame of its own, which in a slow scene spans several
// retraces: a tap that goes down and up between two looks would never be seen. So a key that
// is released before the table has been read since it went down stays down in the table until
// the read after that; a press is never lost, and a key is never held longer than one look.
#pragma once

#include <array>
#include <cstdint>

#include "runner/host.h"

namespace retrace::pc {

// The Esc key's scan code, as the show's own code names it.
using retrace::scan_escape;

struct Keyboard {
    std::array<uint8_t, 128> key_state{};
    std::array<uint8_t, 128> held{}; // what the keys physically do, hooked or not
    bool hooked = false;
    uint32_t keystrokes_waiting = 0; // BIOS buffer (only the count matters to the show)
    // Keys that went down since the table was last read, and keys released while so.
    std::array<uint8_t, 128> unread_press{};
    std::array<uint8_t, 128> release_waiting{};
};

// A key went down (true) or up (false) at the keyboard; scan codes 0..127.
void keyboard_event(Keyboard& keyboard, uint8_t scan_code, bool down);

// The program is about to read the key-state table: releases held back for a press it has
// already seen take effect now, and the presses so far count as seen.
void keyboard_table_read(Keyboard& keyboard);

} // namespace retrace::pc
