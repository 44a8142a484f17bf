/*
 * Turns port writes into a count and a start clock, from which the next interrupt and the current
 * count are computed on demand, with nothing ticking in between. The caller that moves time asks
 * pit_next_interrupt for the clock, then must report it to pit_terminal_count before asking again,
 * or it gets the same clock back.
 */
#include "pc/pit.h"

#include <limits>

namespace retrace::pc {

namespace {

void load_count(Pit& pit, uint32_t count, uint64_t now) {
    const uint32_t reload = count == 0 ? 65536 : count;
    if (!pit.running) {
        // After a control word the count starts as soon as it is complete.
        pit.reload = reload;
        pit.running = true;
        pit.period_start = now;
    } else {
        // A new count for a running channel takes effect at its next reload.
        pit.pending_reload = reload;
    }
}

} // namespace

uint64_t pit_next_interrupt(const Pit& pit) {
    // A stopped channel answers with the largest clock, so a loop that runs interrupts up to a
    // target ends.
    if (!pit.running) return std::numeric_limits<uint64_t>::max();
    return pit.period_start + pit.reload;
}

void pit_terminal_count(Pit& pit, uint64_t clock) {
    pit.period_start = clock;
    // Zero can mean "no new count" because load_count stores a written 0 as 65536.
    if (pit.pending_reload) {
        pit.reload = pit.pending_reload;
        pit.pending_reload = 0;
    }
}

uint32_t pit_current_count(const Pit& pit, uint64_t now) {
    if (!pit.running) return pit.reload;
    const uint64_t elapsed = now - pit.period_start;
    // Keeps the result from reaching 0 or wrapping. With reload 100 and 40 clocks elapsed the
    // count is 60.
    if (elapsed >= pit.reload) return 1; // the interrupt at the reload is about to run
    return pit.reload - static_cast<uint32_t>(elapsed);
}

void pit_write(Pit& pit, uint16_t port, uint8_t value, uint64_t now) {
    if (port == pit_port::control) {
        if (pit_control_channel(value) != 0)
            return; // channels 1 and 2 are not wired to anything here
        const uint8_t access = pit_control_access(value);
        if (access == pit_access::latch) {
            pit.latched = true;
            // A full count of 65536 does not fit 16 bits and reads as 0.
            pit.latch_value = static_cast<uint16_t>(pit_current_count(pit, now));
            pit.read_high = false;
            return;
        }
        pit.access = access;
        pit.mode = pit_control_mode(value);
        if (pit.mode >= 6) pit.mode -= 4; // modes 6 and 7 are 2 and 3
        pit.expect_high = false;
        pit.read_high = false;
        // Stops interrupts until load_count gets a complete count; reload keeps its old value
        // meanwhile.
        pit.running = false;
        pit.pending_reload = 0;
        return;
    }
    if (port != pit_port::counter0) return;
    switch (pit.access) {
    case pit_access::low:
        load_count(pit, value, now);
        break;
    case pit_access::high:
        load_count(pit, static_cast<uint32_t>(value) << 8, now);
        break;
    default:
        // Writes of 34h then 12h load 1234h; the first alone changes no count.
        if (!pit.expect_high) {
            pit.low_byte = value;
            pit.expect_high = true;
        } else {
            pit.expect_high = false;
            load_count(pit, pit.low_byte | (static_cast<uint32_t>(value) << 8), now);
        }
        break;
    }
}

uint8_t pit_read(Pit& pit, uint16_t port, uint64_t now) {
    if (port != pit_port::counter0) return 0xFF;
    const uint16_t value =
        pit.latched ? pit.latch_value : static_cast<uint16_t>(pit_current_count(pit, now));
    const bool high =
        pit.access == pit_access::high || (pit.access == pit_access::low_high && pit.read_high);
    if (pit.access == pit_access::low_high) pit.read_high = !pit.read_high;
    // read_high has already flipped here, so a lo/hi latch is released after its second byte and a
    // single-byte latch after its first.
    if (pit.latched && (pit.access != pit_access::low_high || !pit.read_high)) pit.latched = false;
    return high ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
}

} // namespace retrace::pc
