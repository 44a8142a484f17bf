// The host interface: everything the show's code may ask of the machine it runs on. The show
// reaches memory allocation, the timer, the keyboard, the display BIOS, I/O ports, interrupt
// vectors and the environment only through these calls; the platform layer (pc/) implements
// them on the virtual PC. Nothing here names a file, a window or a thread.
#pragma once

#include <cstdint>

namespace retrace {

// The machine behind the calls. Opaque to the show; defined by the platform layer.
struct Host;

// Register image for a real-mode interrupt or a far call into BIOS code, as the BIOS leaves
// it afterwards. `flags` holds the x86 flags word (carry = bit 0, zero = bit 6).
struct RealModeRegisters {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
    uint32_t esi = 0;
    uint32_t edi = 0;
    uint16_t ds = 0;
    uint16_t es = 0;
    uint16_t flags = 0;
};
inline constexpr uint16_t cpu_flag_carry = 0x0001;
inline constexpr uint16_t cpu_flag_zero = 0x0040;

// An interrupt vector: the routine the CPU calls for an interrupt, with the context it runs
// in (the show's state for its own handlers, the machine for the BIOS's).
using InterruptRoutine = void (*)(void* context);
struct InterruptVector {
    InterruptRoutine routine = nullptr;
    void* context = nullptr;
    friend bool operator==(const InterruptVector&, const InterruptVector&) = default;
};
// Calls a vector the way an interrupt would (for chaining to a previous handler).
inline void call_interrupt_vector(const InterruptVector& v) {
    if (v.routine) v.routine(v.context);
}

// Ending the program from anywhere in the show: host_exit and host_fatal_exit throw this;
// the front end catches it, closes the audio and the window and returns the code.
struct ShowExit {
    int code = 0;
};

// Printing, exit, memory.
void host_print(Host& host, const uint8_t* text);                   // up to "$" or a zero byte
[[noreturn]] void host_fatal_exit(Host& host, const uint8_t* text); // prints, exit code 1
[[noreturn]] void host_exit(Host& host);                            // exit code 0
uint8_t* host_alloc(Host& host, uint32_t size_bytes);               // nullptr on failure

// The host's tick counter on the timer interrupt, and the retrace wait that takes it.
void host_timer_hook(Host& host, bool on);
void host_set_timer_rate(Host& host, uint32_t rate_hz);
uint32_t host_wait_retrace(Host& host); // ticks since the previous call, at least 1
// The two halves of host_wait_retrace: wait for the next retrace without taking the count,
// and take the count (which may be 0) and reset it.
void host_wait_vertical_retrace(Host& host);
uint32_t host_take_ticks(Host& host);

// Keyboard: a 128-byte key-state table indexed by scan code, 1 while a key is down.
inline constexpr uint8_t scan_escape = 0x01; // the one key the show looks at
void host_keyboard_hook(Host& host, bool on);
uint8_t* host_key_state(Host& host);

// Physical memory above 1 MiB (linear frame buffers) and conventional memory below it.
uint8_t* host_map_physical(Host& host, uint32_t physical_address, uint32_t size_bytes);
void host_unmap_physical(Host& host, uint8_t* mapping);
uint8_t* host_vga_window(Host& host);          // the 64 KiB window at physical A0000h
uint8_t* host_conventional_memory(Host& host); // linear address 0 of the first MiB
// A block of `size_bytes` in the first MiB that the real-mode BIOS can reach, for the
// program's data that BIOS calls read or write; zeroed. Its linear address is the pointer's
// distance from host_conventional_memory.
uint8_t* host_low_memory(Host& host, uint32_t size_bytes);
uint32_t host_linear_address(Host& host, const void* pointer);

// BIOS services: real-mode interrupts (10h video, 16h keyboard) and a far call into BIOS
// code at a linear address (the display BIOS's protected-mode window function).
void host_real_mode_int(Host& host, uint8_t number, RealModeRegisters& registers);
void host_call_bios_code(Host& host, uint32_t linear_address, RealModeRegisters& registers);

// Interrupt vectors (DOS 35h and 25h) and the interrupt flag. Disabling returns the previous
// state for host_restore_interrupts.
InterruptVector host_get_vector(Host& host, uint8_t number);
void host_set_vector(Host& host, uint8_t number, InterruptVector vector);
bool host_disable_interrupts(Host& host);
void host_enable_interrupts(Host& host);
void host_restore_interrupts(Host& host, bool were_enabled);

// I/O ports.
void host_out8(Host& host, uint16_t port, uint8_t value);
void host_out16(Host& host, uint16_t port, uint16_t value);
uint8_t host_in8(Host& host, uint16_t port);
uint16_t host_in16(Host& host, uint16_t port);

// The environment block: NAME=value strings, each ended by a zero byte, an empty string last.
const uint8_t* host_environment(Host& host);

// The show's work, counted where it is done so that the machine can take the time a PC of
// the period took for it. A routine charges its whole call at its entry (a page, a triangle,
// a list of vertices), never a pixel at a time. The machine passes the time charged before
// the next moment that can see time (the retrace wait, a port, interrupts disabled), with
// the timer interrupts at their own clocks on the way; a machine of today takes none. An
// interrupt handler charges its own time the same way: an interrupt that falls inside the
// show's work makes that work end later by as much, one that falls in the retrace wait takes
// time the processor had to spare.
enum class WorkKind : uint8_t {
    tunnel_pixel,         // a texel fetched through a tunnel table and a pixel written
    span_pixel,           // a pixel a triangle's span writes
    span_row,             // a row of a triangle walked: its two ends, u and v at the left one
    triangle,             // a triangle set up: corners sorted, three edges, the texel steps
    face,                 // a face's corners fetched and its winding tested
    vertex,               // a vertex turned and projected
    matrix,               // a rotation matrix built from its three angles
    blend_pixel,          // a pixel of a page added to another with saturation
    invert_pixel,         // a pixel inverted or copied by a span player
    text_pixel,           // a font cell looked at by a text writer
    clear_byte,           // a byte of main memory cleared
    copy_byte,            // a byte of main memory copied
    present_byte,         // a byte written into video memory through the display card's bus
    bank_switch_bios,     // a bank window switched through the display BIOS's interrupt
    bank_switch_function, // a bank window switched through its protected-mode function
    upload_byte,          // a byte of samples written to the sound card through its ports
    trig_value,           // a sine, cosine, arctangent or square root, rounded to an integer
    table_entry,          // a table entry or texel made with a few integer steps and stored
    height_cell,          // a cell of one pass of the fractal height map
    blur_texel,           // a texel of one blur pass (eight neighbours, three fields)
    scan_pixel,           // a pixel of a page looked at for the span recorder
    stencil_pixel,        // a mask pixel tested and, where set, a page pixel copied or inverted
    zoom_pixel,           // a strip pixel sampled at a fixed-point step, a page pixel inverted
    grey_pixel,           // a page pixel added to a grey through the saturation tables
    picture_pixel,        // a 4-bit picture pixel decoded and, if opaque, added through the tables
    timer_interrupt,      // the music's timer interrupt: in and out, end of interrupt, the timer
    music_channel,        // a channel of a player tick: its row and effects, its voice's registers
    count
};
inline constexpr int work_kinds = static_cast<int>(WorkKind::count);
void host_charge(Host& host, WorkKind kind, uint32_t units);

} // namespace retrace
