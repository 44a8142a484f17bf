// The virtual PC: one emulated timeline counted in timer clocks (1193180 per second), the
// interrupt vector table with IRQ 0 delivered from the interval timer, the interrupt flag,
// the port bus that routes in/out to the chips, 1 MiB of conventional memory, the program's
// environment block and its memory limit. The host services of the show (runner/host.h) are
// implemented on top of it (pc/host.cpp).
//
// Time moves only when a front end advances it: headless, the retrace wait advances it to
// the next virtual retrace; in a window, the audio callback advances it by the samples the
// sound device asks for. Every timer interrupt and chip frame that falls in between runs at
// its exact clock. "Interrupts disabled" is the machine's lock: whoever advances time takes
// it while an interrupt runs, and the show takes it for the length of a disabled section.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pc/gf1.h"
#include "pc/keyboard.h"
#include "pc/pit.h"
#include "pc/profiles.h"
#include "pc/vga.h"
#include "pc/zeroed_bytes.h"
#include "runner/host.h"
#include "runner/watchers.h"

namespace retrace::pc {

struct MachineConfig {
    uint64_t memory_limit_bytes = 64u << 20; // what host_alloc may hand out in all (up to 4 GiB)
    std::vector<std::string> environment;    // NAME=value strings, in order
    VideoCard video_card = VideoCard::lfb;
    bool keystroke_waiting = false; // a key typed before the show started
    uint16_t card_port = 0x240;     // where the wavetable card answers; 0 = none
    uint32_t retrace_hz = 60;
    // The PC of the period whose time the show's work takes (pc/profiles.h); never null.
    const MachineProfile* profile = &today_profile();
};

// The PC the show runs on unless told otherwise (the command line's defaults and the page's
// machine): 16 MiB for the program to allocate, and the wavetable card at its default port,
// named in the program's environment.
inline constexpr uint32_t standard_memory_bytes = 16u << 20;
inline constexpr const char* standard_card_setting = "ULTRASND=240,3,3,7,7";
// An environment entry that configures the card, as standard_card_setting does: the front
// ends look for one to know whether a card is asked for, and take it out to run silent.
inline constexpr std::string_view card_setting_prefix = "ULTRASND=";
inline bool is_card_setting(std::string_view entry) {
    return entry.starts_with(card_setting_prefix);
}
inline MachineConfig standard_machine() {
    MachineConfig config;
    config.memory_limit_bytes = standard_memory_bytes;
    config.environment = {standard_card_setting};
    return config;
}

// What host_alloc takes of the memory limit for a block: whole pages of 4 KiB.
inline constexpr uint32_t allocation_page_bytes = 4096;
inline constexpr uint64_t allocation_bytes(uint32_t size_bytes) {
    return (uint64_t{size_bytes} + allocation_page_bytes - 1) / allocation_page_bytes *
           allocation_page_bytes;
}

// What the front end does when the show waits for the vertical retrace (the session, which
// runs it unseen in virtual time or hands it to its platform: the headless one advances
// virtual time to the next retrace, the window presents and waits for its sound and vsync).
struct RetraceDriver {
    virtual ~RetraceDriver() = default;
    virtual void wait_retrace(Host& machine) = 0;
    // The show's processor is busy with work until `clock`: returns once the machine's time
    // has reached it (or the front end gave up waiting). By default in virtual time, passing
    // the retraces on the way (pass_virtual_time).
    virtual void pass_busy_time(Host& machine, uint64_t clock);
};

// The standard timer rate, 18.2 Hz: a count of 65536.
inline constexpr uint32_t standard_timer_count = 65536;

// The machine's interrupt lock: recursive, and it knows its holder, so that a run of port
// accesses from the thread that holds it already (a disabled section such as the sample
// upload, or an interrupt handler) costs a comparison each instead of a lock and an unlock.
// The holder is read by other threads too: a thread only ever finds its own id there when it
// stored it itself, so relaxed order is enough for that comparison.
//
// A browser build without threads has one thread only, which always holds the lock: there
// it is empty. That matters more than the lock's own cost: a scope with nothing to undo
// leaves the compiler no cleanup to run when an exception passes, so every port access
// stays a plain call instead of a round trip through the page's exception glue.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
class InterruptLock {
  public:
    void lock() noexcept {}
    void unlock() noexcept {}
    bool held_here() const noexcept { return true; }
};

class InterruptLockScope {
  public:
    explicit InterruptLockScope(InterruptLock&) noexcept {}
    InterruptLockScope(const InterruptLockScope&) = delete;
    InterruptLockScope& operator=(const InterruptLockScope&) = delete;
};
#else
class InterruptLock {
  public:
    void lock() {
        const void* me = this_thread_token();
        if (holder_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        mutex_.lock();
        holder_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }
    void unlock() {
        if (--depth_ > 0) return;
        holder_.store(nullptr, std::memory_order_relaxed);
        mutex_.unlock();
    }
    bool held_here() const noexcept {
        return holder_.load(std::memory_order_relaxed) == this_thread_token();
    }

  private:
    // An address of each running thread's own: as unique as its id while it runs, and
    // taken from the thread pointer instead of a call into the thread library.
    static const void* this_thread_token() noexcept {
        static thread_local const char token = 0;
        return &token;
    }
    std::mutex mutex_;
    std::atomic<const void*> holder_{nullptr};
    uint32_t depth_ = 0; // touched only by the holder
};

// Takes the lock for a scope unless this thread holds it already.
class InterruptLockScope {
  public:
    explicit InterruptLockScope(InterruptLock& lock) : lock_(lock.held_here() ? nullptr : &lock) {
        if (lock_) lock_->lock();
    }
    InterruptLockScope(const InterruptLockScope&) = delete;
    InterruptLockScope& operator=(const InterruptLockScope&) = delete;
    ~InterruptLockScope() {
        if (lock_) lock_->unlock();
    }

  private:
    InterruptLock* lock_;
};

#endif

// Where a loaded program's low memory (host_low_memory) begins.
inline constexpr uint32_t program_low_memory_start = 0x10000;

} // namespace retrace::pc

namespace retrace {

struct Host {
    explicit Host(pc::MachineConfig config);
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host();

    pc::MachineConfig config;

    // --- timeline -------------------------------------------------------------------------
    uint64_t now = 0; // timer clocks since power-on
    // Advances time to `target`, running every timer interrupt on the way at its own clock.
    // Takes the interrupt lock itself.
    void advance_to(uint64_t target);
    // The clock of the n-th virtual retrace at config.retrace_hz (exact, no drift).
    uint64_t retrace_clock(uint64_t n) const;
    uint64_t retraces_done = 0;

    // --- interrupts -------------------------------------------------------------------------
    std::array<InterruptVector, 256> vectors{};
    bool interrupts_enabled = true;
    bool irq0_pending = false;
    pc::InterruptLock interrupt_lock; // held by whoever runs interrupts or disables them
    // Disabled sections of the show's thread that hold interrupt_lock.
    uint32_t disabled_sections = 0;
    // The thread running an interrupt handler now (none otherwise). A handler disables and
    // enables interrupts without touching the lock: its thread holds it already.
    std::atomic<std::thread::id> interrupt_thread{};
    bool in_interrupt_context() const {
        return interrupt_thread.load() == std::this_thread::get_id();
    }
    void raise_irq0();

    // --- chips ------------------------------------------------------------------------------
    pc::Pit pit;
    pc::Vga vga;
    pc::Keyboard keyboard;
    pc::Gf1 gf1;
    // The card's data ports are answered here, inline, while this thread holds the lock
    // already (a disabled section such as the sample upload, which writes a byte and an
    // address through them for every byte of the samples); everything else goes through the
    // bus, which takes the lock itself.
    void port_write8(uint16_t port, uint8_t value) {
        if (config.card_port != 0 && interrupt_lock.held_here()) {
            if (port == config.card_port + gf1_port::memory_data) {
                pc::gf1_write_memory_data(gf1, value, now);
                return;
            }
            if (port == config.card_port + gf1_port::register_select) {
                pc::gf1_select_register(gf1, value, now);
                return;
            }
        }
        bus_write8(port, value);
    }
    void port_write16(uint16_t port, uint16_t value) {
        if (config.card_port != 0 && port == config.card_port + gf1_port::data_16 &&
            interrupt_lock.held_here()) {
            pc::gf1_write_data16(gf1, value, now);
            return;
        }
        bus_write16(port, value);
    }
    void bus_write8(uint16_t port, uint8_t value);
    void bus_write16(uint16_t port, uint16_t value);
    uint8_t port_read8(uint16_t port);
    uint16_t port_read16(uint16_t port);

    // --- memory -----------------------------------------------------------------------------
    pc::ZeroedBytes conventional = pc::ZeroedBytes(1u << 20);
    uint32_t low_memory_next = pc::program_low_memory_start; // next free byte for host_low_memory
    // Zeroed by calloc: a large block comes as fresh pages from the system, already zero,
    // and only the pages the program touches cost anything.
    struct FreeBlock {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    struct Allocation {
        std::unique_ptr<uint8_t[], FreeBlock> bytes;
        size_t size = 0;
    };
    std::vector<Allocation> allocations; // in the order host_alloc handed them out
    uint64_t allocated_bytes = 0;
    std::vector<uint8_t> environment_block;

    // --- host services state ----------------------------------------------------------------
    bool timer_hooked = false;
    uint32_t host_ticks = 0;            // ticks counted since the last retrace wait
    uint32_t host_tick_divisor = 65536; // timer clocks per host tick at the programmed rate
    uint32_t host_tick_accumulator = 0; // clocks towards the next host tick
    uint32_t host_bios_accumulator = 0; // clocks towards the next chained BIOS tick
    uint32_t bios_ticks = 0;            // the BIOS time of day, in 18.2 Hz ticks
    char last_printed = '\n'; // the last character printed (a line left open gets ended at exit)
    bool exited = false;
    int exit_code = 0;

    // --- the show's work on a PC of the period (host_charge) ------------------------------------
    pc::WorkCosts work_costs{}; // from config.profile: timer clocks per unit, 32.32
    uint64_t charged = 0;       // 32.32 clocks of work not yet passed on the timeline
    // Where the show's processor stood when its work last caught up with the timeline (the
    // end of its last retrace wait or busy time): its charged work runs on from there.
    uint64_t processor_clock = 0;
    // What interrupt handlers charged while the show's work passed (their time is taken from
    // that work, which ends later by as much), 32.32 clocks not yet passed; and, while the
    // work passes, the clock it ends at so far (0 otherwise: an interrupt then falls in the
    // retrace wait, on time the processor had to spare). Both under the interrupt lock.
    uint64_t interrupt_charged = 0;
    uint64_t busy_until = 0;
    void set_profile(const pc::MachineProfile& profile);

    // --- the program ------------------------------------------------------------------------
    // Ends the program as the system does when a program exits or is stopped: its timer and
    // keyboard handlers are taken out, the interrupt vectors it found when it was loaded come
    // back, and all its memory (host_alloc and low memory) is given back. Time, the chips and
    // the front end's connections stay as they are, so the next program runs on from here.
    // The caller makes the next program's Show; the old one must no longer run.
    void end_program();
    std::array<InterruptVector, 256> vectors_at_load{}; // the table when the program was loaded

    // --- front-end connections --------------------------------------------------------------
    pc::RetraceDriver* retrace_driver = nullptr; // nullptr: advance virtual time only
    // Receives everything the program prints, as UTF-8.
    std::function<void(const std::string&)> print_sink;
    // Watchers called before every retrace wait moves time on, and after each retrace with
    // the time it fell at (the session, tests); on the show's thread.
    Watchers<Host&> before_retrace;
    Watchers<Host&> on_retrace;
};

namespace pc {
using Machine = Host;
// Advances virtual time to the next retrace (what the headless front end's retrace is).
void advance_to_next_retrace(Machine& machine);
// The retraces a front end's own clock (a sound device) passed without counting them are
// counted, as the next retrace wait would count them, so that retraces_done names the retrace
// the machine's time stands at. Takes the interrupt lock.
void count_passed_retraces(Machine& machine);
// Busy time in virtual time: advances to `clock`, passing every retrace on the way (each
// counted in retraces_done, with on_retrace run at its clock, as the retrace wait does),
// so that the pictures of a slow frame's retraces go on to the front end. The step passes
// at most one retrace and says whether `clock` has been reached.
bool pass_virtual_time_step(Machine& machine, uint64_t clock);
void pass_virtual_time(Machine& machine, uint64_t clock);
// The show's processor catches up with the work charged since it last did: the whole
// clocks of it pass through the retrace driver's pass_busy_time (virtual time without one),
// from processor_clock on, and then the time the interrupts that fell inside took, until
// none more falls inside. Only on the show's thread, outside interrupt context and outside
// a section with interrupts disabled (time must be able to move there).
void catch_up_with_work(Machine& machine);
} // namespace pc

} // namespace retrace
