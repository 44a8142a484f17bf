#include "pc/keyboard.h"

namespace retrace::pc {

void keyboard_event(Keyboard& keyboard, uint8_t scan_code, bool down) {
    scan_code &= 0x7F;
    keyboard.held[scan_code] = down ? 1 : 0;
    if (keyboard.hooked) {
        keyboard.key_state[scan_code] = down ? 1 : 0;
        return;
    }
    // The BIOS buffers one keystroke per press; releases leave no trace there.
    if (down && keyboard.keystrokes_waiting < 16) ++keyboard.keystrokes_waiting;
}

} // namespace retrace::pc
