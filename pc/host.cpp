// The host services on the virtual PC: what the show's code calls (runner/host.h).
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <string>

#include "pc/machine.h"

namespace retrace {

namespace {

constexpr uint32_t host_timer_default_hz = 70;
constexpr uint32_t low_memory_end = 0xA0000;

// Code page 437, bytes 80h to FFh, as Unicode.
constexpr char16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

void append_utf8(std::string& out, char16_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void print_text(Host& host, const uint8_t* text) {
    std::string out;
    for (const uint8_t* p = text; *p != 0 && *p != '$'; ++p) {
        append_utf8(out, *p < 0x80 ? char16_t{*p} : cp437_high[*p - 0x80]);
    }
    if (!out.empty()) host.last_printed = out.back();
    if (host.print_sink) {
        host.print_sink(out);
    } else {
        std::cout << out << std::flush;
    }
}

void program_timer(Host& host, uint8_t mode_bits, uint32_t count) {
    host.port_write8(0x43, static_cast<uint8_t>(0x30 | mode_bits)); // channel 0, low/high
    host.port_write8(0x40, static_cast<uint8_t>(count));
    host.port_write8(0x40, static_cast<uint8_t>(count >> 8));
}

// The host's tick counter. The timer's count register holds at most 65536 clocks, so rates
// below 19 Hz (a divisor above 65536) cannot be programmed as they are: the timer then runs
// at a whole fraction of the divisor and the handler counts a tick each time a divisor's
// worth of clocks has passed, the remainder carried. It chains to the handler it replaced
// once per 65536 clocks, so the BIOS time of day keeps its pace at any rate.
InterruptVector previous_of_host_timer(Host& host);
void host_timer_routine(void* context) {
    auto& host = *static_cast<Host*>(context);
    host.host_tick_accumulator += host.pit.reload;
    while (host.host_tick_accumulator >= host.host_tick_divisor) {
        host.host_tick_accumulator -= host.host_tick_divisor;
        ++host.host_ticks;
    }
    host.host_bios_accumulator += host.pit.reload;
    if (host.host_bios_accumulator >= pc::standard_timer_count) {
        host.host_bios_accumulator -= pc::standard_timer_count;
        call_interrupt_vector(previous_of_host_timer(host));
    }
}

// Programs the timer for a tick every `divisor` clocks (mode 3).
void program_host_rate(Host& host, uint32_t divisor) {
    if (divisor == 0) divisor = 1;
    host.host_tick_divisor = divisor;
    host.host_tick_accumulator = 0;
    const uint32_t parts = (divisor + pc::standard_timer_count - 1) / pc::standard_timer_count;
    program_timer(host, 0x06, divisor / parts);
}

// The vector the host's handler replaced. It lives in the vector table's spare entry 0xF8
// (unused by anything else here), where on a real PC the extender keeps it in its own data.
constexpr uint8_t saved_timer_vector_slot = 0xF8;
InterruptVector previous_of_host_timer(Host& host) {
    return host.vectors[saved_timer_vector_slot];
}

void unhook_everything(Host& host) {
    std::lock_guard lock(host.interrupt_lock);
    if (host.timer_hooked) host_timer_hook(host, false);
    host.keyboard.hooked = false;
    host.interrupts_enabled = true;
}

// Whether the time charged for the show's work may pass here: on the show's thread, outside
// an interrupt handler and outside a section with interrupts disabled. Where threads run the
// interrupts, whoever runs them or disables them holds the lock.
bool time_can_move_here(Host& host) {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return host.disabled_sections == 0 && !host.in_interrupt_context();
#else
    return !host.interrupt_lock.held_here();
#endif
}

// Before anything that can see the machine's time (a port, the tick count, interrupts
// disabled, the retrace wait, the end), the work charged so far takes its time.
void catch_up(Host& host) {
    if (time_can_move_here(host) && (host.charged >> 32) != 0) pc::catch_up_with_work(host);
}

void restore_text_mode(Host& host) {
    RealModeRegisters r;
    r.eax = 0x0003;
    pc::vga_int10(host.vga, r);
}

} // namespace

void host_print(Host& host, const uint8_t* text) {
    print_text(host, text);
}

void host_fatal_exit(Host& host, const uint8_t* text) {
    print_text(host, text);
    unhook_everything(host);
    restore_text_mode(host);
    host.exited = true;
    host.exit_code = 1;
    throw ShowExit{1};
}

void host_exit(Host& host) {
    catch_up(host);
    unhook_everything(host);
    restore_text_mode(host);
    host.exited = true;
    host.exit_code = 0;
    throw ShowExit{0};
}

void Host::end_program() {
    std::lock_guard lock(interrupt_lock); // the audio thread may be running interrupts
    unhook_everything(*this);             // done already when the program left through host_exit
    vectors = vectors_at_load;
    allocations.clear();
    allocated_bytes = 0;
    low_memory_next = pc::program_low_memory_start;
    exited = false;
    exit_code = 0;
    charged = 0;
    interrupt_charged = 0;
    busy_until = 0;
    processor_clock = now;
}

uint8_t* host_alloc(Host& host, uint32_t size_bytes) {
    const uint64_t rounded = pc::allocation_bytes(size_bytes);
    if (host.allocated_bytes + rounded > host.config.memory_limit_bytes) return nullptr;
    // A 32-bit host (the browser) cannot hold a block of 4 GiB, whatever the limit says.
    if constexpr (sizeof(size_t) < sizeof(uint64_t))
        if (rounded > std::numeric_limits<size_t>::max()) return nullptr;
    // Contents are undefined to the show; zero keeps every run the same.
    const size_t size = rounded ? static_cast<size_t>(rounded) : 1;
    auto* p = static_cast<uint8_t*>(std::calloc(size, 1));
    if (p == nullptr) throw std::bad_alloc();
    host.allocations.push_back({std::unique_ptr<uint8_t[], Host::FreeBlock>(p), size});
    host.allocated_bytes += rounded;
    return p;
}

void host_timer_hook(Host& host, bool on) {
    catch_up(host);
    std::lock_guard lock(host.interrupt_lock);
    if (on == host.timer_hooked) return;
    if (on) {
        host.vectors[saved_timer_vector_slot] = host.vectors[8];
        host.vectors[8] = InterruptVector{host_timer_routine, &host};
        host.timer_hooked = true;
        host.host_ticks = 0;
        host.host_bios_accumulator = 0;
        program_host_rate(host, pc::timer_clock_hz / host_timer_default_hz);
    } else {
        host.vectors[8] = host.vectors[saved_timer_vector_slot];
        host.timer_hooked = false;
        program_timer(host, 0x06, 0); // mode 3 at 65536: the standard 18.2 Hz
    }
}

void host_set_timer_rate(Host& host, uint32_t rate_hz) {
    catch_up(host);
    std::lock_guard lock(host.interrupt_lock);
    if (!host.timer_hooked || rate_hz == 0) return;
    program_host_rate(host, pc::timer_clock_hz / rate_hz);
}

void host_wait_vertical_retrace(Host& host) {
    host.before_retrace.notify(host);
    // The frame's drawing first; the wait is for the next retrace after it.
    catch_up(host);
    if (host.retrace_driver) {
        host.retrace_driver->wait_retrace(host);
    } else {
        pc::advance_to_next_retrace(host);
    }
    {
        std::lock_guard lock(host.interrupt_lock);
        host.processor_clock = host.now;
    }
    host.on_retrace.notify(host);
}

uint32_t host_take_ticks(Host& host) {
    catch_up(host);
    std::lock_guard lock(host.interrupt_lock);
    const uint32_t n = host.host_ticks;
    host.host_ticks = 0;
    return n;
}

uint32_t host_wait_retrace(Host& host) {
    host_wait_vertical_retrace(host);
    const uint32_t n = host_take_ticks(host);
    return n ? n : 1;
}

void host_keyboard_hook(Host& host, bool on) {
    std::lock_guard lock(host.interrupt_lock);
    // A key held down while the handler is hooked keeps repeating: the table shows it down.
    if (on && !host.keyboard.hooked) host.keyboard.key_state = host.keyboard.held;
    host.keyboard.hooked = on;
    host.keyboard.unread_press = {};
    host.keyboard.release_waiting = {};
}

// The show takes the table's address each time it looks at a key: that is when it reads it.
uint8_t* host_key_state(Host& host) {
    std::lock_guard lock(host.interrupt_lock);
    pc::keyboard_table_read(host.keyboard);
    return host.keyboard.key_state.data();
}

uint8_t* host_map_physical(Host& host, uint32_t physical_address, uint32_t size_bytes) {
    if (physical_address < (1u << 20)) return nullptr;
    return pc::vga_map_physical(host.vga, physical_address, size_bytes);
}

void host_unmap_physical(Host&, uint8_t*) {}

uint8_t* host_vga_window(Host& host) {
    return host.conventional.data() + 0xA0000;
}
uint8_t* host_conventional_memory(Host& host) {
    return host.conventional.data();
}

uint8_t* host_low_memory(Host& host, uint32_t size_bytes) {
    const uint32_t start = (host.low_memory_next + 15) & ~15u;
    if (start + size_bytes > low_memory_end) return nullptr;
    host.low_memory_next = start + size_bytes;
    uint8_t* p = host.conventional.data() + start;
    std::memset(p, 0, size_bytes);
    return p;
}

uint32_t host_linear_address(Host& host, const void* pointer) {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(pointer) - host.conventional.data());
}

void host_real_mode_int(Host& host, uint8_t number, RealModeRegisters& registers) {
    switch (number) {
    case 0x10:
        pc::vga_int10(host.vga, registers);
        break;
    case 0x16:
        if (((registers.eax >> 8) & 0xFF) == 0x01) {
            // Keystroke status: zero flag clear when one waits; the key stays in the buffer.
            if (host.keyboard.keystrokes_waiting > 0) {
                registers.flags &= static_cast<uint16_t>(~cpu_flag_zero);
            } else {
                registers.flags |= cpu_flag_zero;
            }
        }
        break;
    default:
        registers.flags |= cpu_flag_carry;
        break;
    }
}

void host_call_bios_code(Host& host, uint32_t linear_address, RealModeRegisters& registers) {
    if (!pc::vga_call_bios_code(host.vga, linear_address, registers))
        registers.flags |= cpu_flag_carry;
}

InterruptVector host_get_vector(Host& host, uint8_t number) {
    std::lock_guard lock(host.interrupt_lock);
    return host.vectors[number];
}

void host_set_vector(Host& host, uint8_t number, InterruptVector vector) {
    std::lock_guard lock(host.interrupt_lock);
    host.vectors[number] = vector;
}

// Outside interrupt context, disabling takes the machine's lock, so the thread that moves
// time on cannot run an interrupt until the section ends. Inside a handler the lock is held
// already and only the flag changes.
bool host_disable_interrupts(Host& host) {
    if (host.in_interrupt_context()) {
        const bool were = host.interrupts_enabled;
        host.interrupts_enabled = false;
        return were;
    }
    catch_up(host);
    host.interrupt_lock.lock();
    ++host.disabled_sections;
    const bool were = host.interrupts_enabled;
    host.interrupts_enabled = false;
    return were;
}

void host_restore_interrupts(Host& host, bool were_enabled) {
    host.interrupts_enabled = were_enabled;
    if (were_enabled && host.irq0_pending) host.raise_irq0();
    if (!host.in_interrupt_context() && host.disabled_sections > 0) {
        --host.disabled_sections;
        host.interrupt_lock.unlock();
    }
}

void host_enable_interrupts(Host& host) {
    std::lock_guard lock(host.interrupt_lock);
    host.interrupts_enabled = true;
    if (host.irq0_pending) host.raise_irq0();
}

void host_out8(Host& host, uint16_t port, uint8_t value) {
    catch_up(host);
    host.port_write8(port, value);
}
void host_out16(Host& host, uint16_t port, uint16_t value) {
    catch_up(host);
    host.port_write16(port, value);
}
uint8_t host_in8(Host& host, uint16_t port) {
    catch_up(host);
    return host.port_read8(port);
}
uint16_t host_in16(Host& host, uint16_t port) {
    catch_up(host);
    return host.port_read16(port);
}

const uint8_t* host_environment(Host& host) {
    return host.environment_block.data();
}

void host_charge(Host& host, WorkKind kind, uint32_t units) {
    const uint64_t cost = host.work_costs[static_cast<size_t>(kind)] * units;
    if (cost == 0) return;
    if (!host.in_interrupt_context()) {
        host.charged += cost;
        return;
    }
    // A handler runs with the interrupt lock held. Inside the show's work it delays that
    // work; in the retrace wait its time is the processor's to spare.
    if (host.now < host.busy_until) host.interrupt_charged += cost;
}

} // namespace retrace
