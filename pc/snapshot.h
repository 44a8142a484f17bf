// A snapshot of the virtual PC: everything a program running on it can see or leave behind,
// taken between two instructions of the program and put back later on the same machine. It
// holds the timeline and the retrace count, the interrupt vectors and flag, the timer, the
// display adapter (its registers and its 2 MiB of video memory), the keyboard's key table,
// the wavetable chip (registers, voices, 1 MiB of sample memory and the output not taken yet),
// the first MiB, the contents of every block host_alloc handed out, the host services'
// counters, and the show's work charged but not yet passed.
//
// Not in it: the configuration, the front end's connections (print sink, retrace driver and
// hooks), the interrupt lock, and the keys physically held down now (`Keyboard::held`).
//
// Memory: the large areas are kept in 4 KiB pages, and a page that equals the same page of
// the snapshot taken before shares its bytes, so a row of snapshots of one run costs the
// pages that changed between them (the chip's sample memory and its float copies once).
//
// Restoring needs the machine that took the snapshot with the same blocks allocated (the
// program's blocks stay where they are; only their contents go back): a block allocated
// after the snapshot is given back, and a block the snapshot knows that is gone is an error.
// A snapshot can also be put back onto another machine alike (the same configuration and
// blocks of the same sizes, allocate_like), with an AddressMap from the first machine's
// addresses to the second's: the interrupt vectors' contexts are moved over by it; what
// the program keeps of addresses elsewhere (its own state, outside pc/) its caller moves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "pc/machine.h"

namespace retrace::pc {

// Bytes kept as shared 4 KiB pages.
class PagedBytes {
  public:
    static constexpr size_t page_bytes = 4096;
    // Copies `size` bytes, sharing every page equal to the same page of `previous`.
    void capture(const uint8_t* bytes, size_t size, const PagedBytes* previous);
    void restore(uint8_t* bytes) const;
    size_t size() const { return size_; }
    // Pages held that `previous` does not share, in bytes.
    size_t own_bytes(const PagedBytes* previous) const;
    // The same bytes, however they are shared.
    bool same_bytes(const PagedBytes& other) const;
    // The bytes of the pages not in `counted`, which gets them.
    size_t uncounted_bytes(std::unordered_set<const void*>& counted) const;

  private:
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> pages_;
    size_t size_ = 0;
};

struct MachineSnapshot {
    // Where the machine and its memories stood (for an AddressMap onto another machine).
    const Host* machine_at = nullptr;
    const uint8_t* video_memory_at = nullptr;
    const uint8_t* gf1_memory_at = nullptr;
    const uint8_t* conventional_at = nullptr;
    uint64_t now = 0;
    uint64_t retraces_done = 0;
    std::array<InterruptVector, 256> vectors{};
    bool interrupts_enabled = true;
    bool irq0_pending = false;
    Pit pit;
    Vga vga; // without its video memory (in video_memory)
    Gf1 gf1; // without its sample memory and the float copies
    std::array<uint8_t, 128> key_state{};
    bool keyboard_hooked = false;
    uint32_t keystrokes_waiting = 0;
    PagedBytes video_memory, gf1_memory, gf1_samples_8, gf1_samples_16, conventional;
    uint32_t low_memory_next = 0;
    std::vector<const uint8_t*> allocation_addresses;
    std::vector<PagedBytes> allocations;
    uint64_t allocated_bytes = 0;
    std::vector<uint8_t> environment_block;
    bool timer_hooked = false;
    uint32_t host_ticks = 0, host_tick_divisor = 0, host_tick_accumulator = 0,
             host_bios_accumulator = 0, bios_ticks = 0;
    char last_printed = '\n';
    bool exited = false;
    int exit_code = 0;
    uint64_t charged = 0, interrupt_charged = 0, processor_clock = 0;
};

// Addresses of one machine's memory turned into those of the same bytes on another: each
// range added maps [from, from + size) onto [to, to + size); an address in none stays as it
// is (the program's code, its embedded data).
class AddressMap {
  public:
    void add(const void* from, const void* to, size_t size);
    template <typename T> T* operator()(T* address) const {
        return static_cast<T*>(map(const_cast<void*>(static_cast<const void*>(address))));
    }
    void* map(void* address) const;

  private:
    struct Range {
        uintptr_t from = 0, to = 0;
        size_t size = 0;
    };
    std::vector<Range> ranges_;
};

// The map from the machine `snapshot` was taken on to `onto`: the machine itself, its first
// MiB, its video and card memory, and each program block onto the block of the same place in
// the order of allocation.
AddressMap address_map(const MachineSnapshot& snapshot, const Host& onto);
// Gives `machine` (one without program blocks) blocks of the sizes the snapshot's had, in
// their order, so that the snapshot can be put back onto it.
void allocate_like(Host& machine, const MachineSnapshot& snapshot);

// Takes the snapshot under the machine's interrupt lock. `previous` (may be null) is the
// snapshot whose equal pages are shared: of this machine or of one alike (each program block
// against the block of the same place in the order of allocation).
MachineSnapshot take_snapshot(Host& machine, const MachineSnapshot* previous);
// Puts the machine back, under its interrupt lock. Throws std::logic_error when the machine's
// blocks are not the ones the snapshot was taken with.
void restore_snapshot(Host& machine, const MachineSnapshot& snapshot);
// Puts a snapshot of another machine alike back onto `machine`, its addresses moved by
// `from_other` (address_map). Throws std::logic_error unless the machine has blocks of
// the snapshot's sizes, as many.
void restore_snapshot(Host& machine, const MachineSnapshot& snapshot, const AddressMap& from_other);
// The bytes the snapshot holds beyond the pages it shares with `previous`.
size_t snapshot_bytes(const MachineSnapshot& snapshot, const MachineSnapshot* previous);
// The bytes the snapshot holds beyond the pages in `counted` (of snapshots counted before),
// which gets its pages.
size_t snapshot_bytes(const MachineSnapshot& snapshot, std::unordered_set<const void*>& counted);

} // namespace retrace::pc
