// The keyboard: a key-state table by scan code (what the host's keyboard handler keeps while
// it is hooked) and the BIOS keystroke buffer (what int 16h sees). While the host's handler
// is hooked, key presses do not reach the BIOS buffer.
#pragma once

#include <array>
#include <cstdint>

namespace retrace::pc {

inline constexpr uint8_t scan_escape = 0x01;

struct Keyboard {
    std::array<uint8_t, 128> key_state{};
    std::array<uint8_t, 128> held{}; // what the keys physically do, hooked or not
    bool hooked = false;
    uint32_t keystrokes_waiting = 0; // BIOS buffer (only the count matters to the show)
};

// A key went down (true) or up (false) at the keyboard; scan codes 0..127.
void keyboard_event(Keyboard& keyboard, uint8_t scan_code, bool down);

} // namespace retrace::pc
