/*
 * Key events change the table at once, except that a release arriving before its press was read is
 * parked for keyboard_table_read to apply; without the hook a press adds to a count capped at 16.
 */
#include "pc/keyboard.h"

#include <cstddef>

namespace retrace::pc {

void keyboard_event(Keyboard& keyboard, uint8_t scan_code, bool down) {
    scan_code &= 0x7F;
    keyboard.held[scan_code] = down ? 1 : 0;
    if (keyboard.hooked) {
        if (down) {
            keyboard.key_state[scan_code] = 1;
            keyboard.unread_press[scan_code] = 1;
            // Cancels a parked release, or a later table read would clear a key that is down
            // again.
            keyboard.release_waiting[scan_code] = 0;
        } else if (keyboard.unread_press[scan_code]) {
            keyboard.release_waiting[scan_code] = 1;
        } else {
            keyboard.key_state[scan_code] = 0;
        }
        return;
    }
    // The BIOS buffers one keystroke per press; releases leave no trace there.
    if (down && keyboard.keystrokes_waiting < 16) ++keyboard.keystrokes_waiting;
}

void keyboard_table_read(Keyboard& keyboard) {
    for (std::size_t i = 0; i < keyboard.key_state.size(); ++i) {
        // After a quick tap the first read finds unread_press at 1 and leaves the key down; the
        // second clears it.
        if (keyboard.release_waiting[i] && !keyboard.unread_press[i]) {
            keyboard.key_state[i] = 0;
            keyboard.release_waiting[i] = 0;
        }
        keyboard.unread_press[i] = 0;
    }
}

} // namespace retrace::pc
