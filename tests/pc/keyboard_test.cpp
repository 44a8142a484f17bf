// The key-state table holds a press until the program has looked at it once.
#include <gtest/gtest.h>

#include <string>

#include "pc/keyboard.h"

namespace retrace::pc {
namespace {

// A sequence of events: 'd' down, 'u' up, 'r' the program reads the table; after each read
// the key's state it saw is noted.
std::string seen(const std::string& events) {
    Keyboard k;
    k.hooked = true;
    std::string out;
    for (char e : events) {
        if (e == 'd') keyboard_event(k, scan_escape, true);
        if (e == 'u') keyboard_event(k, scan_escape, false);
        if (e == 'r') {
            keyboard_table_read(k);
            out += k.key_state[scan_escape] ? '1' : '0';
        }
    }
    return out;
}

TEST(Keyboard, ATapBetweenTwoReadsIsSeenOnceAndNoKeyIsHeldLonger) {
    struct Case {
        const char* events;
        const char* reads;
    };
    const Case cases[] = {
        {"dur", "1"},                         // down and up before the read: seen
        {"durr", "10"},                       // and released at the read after
        {"rdurrr", "0100"},   {"drur", "10"}, // a press the program saw is released at once
        {"dudurr", "10"},                     // two taps before one read are one press
        {"durdurr", "110"},   // a second tap while the first is held: held one read more
        {"durrdurr", "1010"}, // two taps with reads between: two presses
        {"dr", "1"},          {"drrur", "110"},
        {"dudr", "1"}, // down again before the read: still down
    };
    for (const Case& c : cases) EXPECT_EQ(seen(c.events), c.reads) << c.events;
}

TEST(Keyboard, UnhookedPressesGoToTheBiosBufferOnly) {
    Keyboard k;
    keyboard_event(k, scan_escape, true);
    keyboard_event(k, scan_escape, false);
    keyboard_table_read(k);
    EXPECT_EQ(k.key_state[scan_escape], 0);
    EXPECT_EQ(k.keystrokes_waiting, 1u);
}

} // namespace
} // namespace retrace::pc
