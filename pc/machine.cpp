#include "pc/machine.h"

#include <algorithm>

namespace retrace {

namespace {

constexpr uint16_t port_pic_command = 0x20;

bool in_card_range(uint16_t card_port, uint16_t port, uint16_t& offset) {
    if (card_port == 0) return false;
    const uint16_t rel = static_cast<uint16_t>(port - card_port);
    if (rel <= 0x00F || (rel >= 0x100 && rel <= 0x10F)) {
        offset = rel;
        return true;
    }
    return false;
}

bool is_vga_port(uint16_t port) {
    return port >= 0x3B0 && port <= 0x3DF;
}
bool is_pit_port(uint16_t port) {
    return port >= pit_port::counter0 && port <= pit_port::control;
}

// The BIOS's own timer handler: the time of day at 18.2 Hz.
void bios_timer_routine(void* context) {
    ++static_cast<Host*>(context)->bios_ticks;
}

} // namespace

Host::Host(pc::MachineConfig cfg) : config(std::move(cfg)) {
    pc::vga_init(vga, config.video_card, conventional.data());
    keyboard.keystrokes_waiting = config.keystroke_waiting ? 1 : 0;
    vectors[8] = InterruptVector{bios_timer_routine, this};
    // The timer runs at the standard rate from power-on.
    pc::pit_write(pit, pit_port::control,
                  pit_control_word(0, pit_access::low_high, pit_mode::square_wave), 0);
    pc::pit_write(pit, pit_port::counter0, 0, 0);
    pc::pit_write(pit, pit_port::counter0, 0, 0);
    for (const std::string& entry : config.environment) {
        environment_block.insert(environment_block.end(), entry.begin(), entry.end());
        environment_block.push_back(0);
    }
    environment_block.push_back(0);
    vectors_at_load = vectors;
    set_profile(*config.profile);
}

void Host::set_profile(const pc::MachineProfile& profile) {
    config.profile = &profile;
    work_costs = pc::work_costs(profile);
}

Host::~Host() = default;

// Rounded up, so that the sound owned by the time up to retrace n (whole 48 kHz samples up
// to that clock) is exactly n x 48000 / rate samples, the fraction carried.
uint64_t Host::retrace_clock(uint64_t n) const {
    const uint64_t hz = config.retrace_hz ? config.retrace_hz : 60;
    return (n * pc::timer_clock_hz + hz - 1) / hz;
}

void Host::raise_irq0() {
    if (!interrupts_enabled) {
        irq0_pending = true;
        return;
    }
    irq0_pending = false;
    // The CPU enters a handler with interrupts disabled and its return restores the flag.
    const std::thread::id outer = interrupt_thread.load();
    interrupt_thread = std::this_thread::get_id();
    interrupts_enabled = false;
    call_interrupt_vector(vectors[8]);
    interrupts_enabled = true;
    interrupt_thread = outer;
}

void Host::advance_to(uint64_t target) {
    std::lock_guard lock(interrupt_lock);
    while (true) {
        const uint64_t next = pc::pit_next_interrupt(pit);
        if (next > target) break;
        now = next;
        pc::pit_terminal_count(pit, now);
        raise_irq0();
    }
    if (target > now) now = target;
}

void Host::bus_write8(uint16_t port, uint8_t value) {
    pc::InterruptLockScope lock(interrupt_lock);
    // The card's memory data port first: the sample upload writes every byte of the samples
    // through it.
    if (config.card_port != 0 && port == config.card_port + gf1_port::memory_data) {
        pc::gf1_write_memory_data(gf1, value, now);
        return;
    }
    uint16_t offset = 0;
    if (in_card_range(config.card_port, port, offset)) {
        pc::gf1_write8(gf1, offset, value, now);
    } else if (is_pit_port(port)) {
        pc::pit_write(pit, port, value, now);
    } else if (is_vga_port(port)) {
        pc::vga_port_write(vga, port, value);
    } else if (port == port_pic_command) {
        // End of interrupt: nothing is queued behind IRQ 0 here.
    }
}

void Host::bus_write16(uint16_t port, uint16_t value) {
    pc::InterruptLockScope lock(interrupt_lock);
    // The card's 16-bit data port first: every register write of the player goes through it.
    if (config.card_port != 0 && port == config.card_port + gf1_port::data_16) {
        pc::gf1_write_data16(gf1, value, now);
        return;
    }
    uint16_t offset = 0;
    if (in_card_range(config.card_port, port, offset)) {
        pc::gf1_write16(gf1, offset, value, now);
        return;
    }
    port_write8(port, static_cast<uint8_t>(value));
    port_write8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

uint8_t Host::port_read8(uint16_t port) {
    pc::InterruptLockScope lock(interrupt_lock);
    uint16_t offset = 0;
    if (in_card_range(config.card_port, port, offset)) return pc::gf1_read8(gf1, offset, now);
    if (is_pit_port(port)) return pc::pit_read(pit, port, now);
    if (is_vga_port(port)) return pc::vga_port_read(vga, port);
    return 0xFF; // nothing answers: the bus floats high
}

uint16_t Host::port_read16(uint16_t port) {
    pc::InterruptLockScope lock(interrupt_lock);
    uint16_t offset = 0;
    if (in_card_range(config.card_port, port, offset)) return pc::gf1_read16(gf1, offset, now);
    const uint8_t low = port_read8(port);
    return static_cast<uint16_t>(low | (port_read8(static_cast<uint16_t>(port + 1)) << 8));
}

namespace pc {

void advance_to_next_retrace(Machine& machine) {
    uint64_t target = machine.retrace_clock(machine.retraces_done + 1);
    // Work that took no virtual time cannot be behind; a driver that moved time on itself
    // may be, and then the next retrace is the first one still ahead.
    while (target <= machine.now) {
        ++machine.retraces_done;
        target = machine.retrace_clock(machine.retraces_done + 1);
    }
    machine.advance_to(target);
    ++machine.retraces_done;
}

void count_passed_retraces(Machine& machine) {
    std::lock_guard lock(machine.interrupt_lock);
    while (machine.retrace_clock(machine.retraces_done + 1) <= machine.now) ++machine.retraces_done;
}

bool pass_virtual_time_step(Machine& machine, uint64_t clock) {
    if (clock <= machine.now) return true;
    const uint64_t retrace = machine.retrace_clock(machine.retraces_done + 1);
    if (retrace > clock) {
        machine.advance_to(clock);
        return true;
    }
    machine.advance_to(retrace);
    ++machine.retraces_done;
    machine.on_retrace.notify(machine);
    return retrace == clock;
}

void pass_virtual_time(Machine& machine, uint64_t clock) {
    while (!pass_virtual_time_step(machine, clock)) {
    }
}

void catch_up_with_work(Machine& machine) {
    constexpr uint64_t fraction_bits = 32;
    constexpr uint64_t fraction_mask = (uint64_t{1} << fraction_bits) - 1;
    const uint64_t clocks = machine.charged >> fraction_bits;
    if (clocks == 0) return;
    // The fraction of a clock is carried, so that many small charges add up exactly.
    machine.charged &= fraction_mask;
    uint64_t until = machine.processor_clock + clocks;
    // However the stretch ends (a front end may leave it by an exception), interrupts after
    // it fall outside the work.
    struct Busy {
        Machine& machine;
        ~Busy() {
            std::lock_guard lock(machine.interrupt_lock);
            machine.busy_until = 0;
        }
    } busy{machine};
    while (true) {
        {
            std::lock_guard lock(machine.interrupt_lock);
            machine.busy_until = until;
        }
        if (machine.retrace_driver) {
            machine.retrace_driver->pass_busy_time(machine, until);
        } else {
            pass_virtual_time(machine, until);
        }
        std::lock_guard lock(machine.interrupt_lock);
        // The interrupts that fell inside took their time from the work: it goes on by as
        // much, and interrupts inside that time take theirs too.
        const uint64_t taken = machine.interrupt_charged >> fraction_bits;
        machine.interrupt_charged &= fraction_mask;
        if (taken == 0) {
            // Work that overlapped time the machine ran on meanwhile (a front end whose sound
            // device moves time) ended no earlier than now.
            machine.processor_clock = std::max(until, machine.now);
            return;
        }
        until += taken;
    }
}

} // namespace pc

void pc::RetraceDriver::pass_busy_time(Host& machine, uint64_t clock) {
    pass_virtual_time(machine, clock);
}

} // namespace retrace
