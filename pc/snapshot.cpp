/*
 * Copies a machine's state into a MachineSnapshot and puts it back, into the same machine or into
 * another one. Large memories are cut into pages held by shared pointers, and a page equal to the
 * one at the same place in an earlier snapshot is shared with it, so a series of snapshots costs
 * little more than what changed. Going back on the same machine needs only restore_snapshot, which
 * insists on the same blocks at the same addresses. For a fresh machine the order is
 * allocate_like, then address_map, then restore_snapshot with that map. Taking, allocating and
 * restoring each hold the machine's interrupt_lock throughout.
 */
#include "pc/snapshot.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace retrace::pc {

// Cuts the bytes into pages, the last one shorter if the size is no multiple of page_bytes: two
// and a half pages' worth makes three pages. `previous` only saves memory; the bytes recorded are
// the same without it. Pages are compared by position, so data that has moved within the area is
// stored anew.
void PagedBytes::capture(const uint8_t* bytes, size_t size, const PagedBytes* previous) {
    size_ = size;
    pages_.clear();
    pages_.reserve((size + page_bytes - 1) / page_bytes);
    for (size_t at = 0, index = 0; at < size; at += page_bytes, ++index) {
        const size_t n = std::min(page_bytes, size - at);
        if (previous && index < previous->pages_.size()) {
            const auto& old = previous->pages_[index];
            // The lengths are compared first: where the area has changed size, one of the two
            // pages may be a short last page, and memcmp must not read past its end.
            if (old->size() == n && std::memcmp(old->data(), bytes + at, n) == 0) {
                // Only the pointer is copied. A page's bytes are const, so no snapshot can change
                // them under another, and the page lives until the last snapshot holding it is
                // gone.
                pages_.push_back(old);
                continue;
            }
        }
        pages_.push_back(std::make_shared<const std::vector<uint8_t>>(bytes + at, bytes + at + n));
    }
}

// Writes size() bytes in all and has no way to check the room at `bytes`; the callers have to make
// sure of it beforehand.
void PagedBytes::restore(uint8_t* bytes) const {
    // Only the pages that differ are written: most are the same as where the machine stands
    // (the tables, the textures, the card's samples), and a page of the machine's memory
    // never written yet then stays unwritten (a calloc'd page costs once it is written).
    size_t at = 0;
    for (const auto& page : pages_) {
        if (std::memcmp(bytes + at, page->data(), page->size()) != 0)
            std::memcpy(bytes + at, page->data(), page->size());
        at += page->size();
    }
}

// Bytes this snapshot holds beyond those of `previous`. Pages count as shared when they are the
// same object, not when their contents agree, since only then is the memory saved. Without a
// `previous` every page counts.
size_t PagedBytes::own_bytes(const PagedBytes* previous) const {
    size_t n = 0;
    for (size_t i = 0; i < pages_.size(); ++i) {
        const bool shared =
            previous && i < previous->pages_.size() && previous->pages_[i] == pages_[i];
        if (!shared) n += pages_[i]->size();
    }
    return n;
}

// insert reports true only the first time a page's address is seen, so a page shared by several
// snapshots is counted once as long as they are all given the same set. The addresses identify
// pages only while the snapshots counted stay alive, as a freed page's address can be used again.
size_t PagedBytes::uncounted_bytes(std::unordered_set<const void*>& counted) const {
    size_t n = 0;
    for (const auto& page : pages_)
        if (counted.insert(page.get()).second) n += page->size();
    return n;
}

// The pointers are compared first, so shared pages cost no look at their bytes; only pages stored
// separately are compared in full.
bool PagedBytes::same_bytes(const PagedBytes& other) const {
    if (size_ != other.size_ || pages_.size() != other.pages_.size()) return false;
    for (size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i] != other.pages_[i] && *pages_[i] != *other.pages_[i]) return false;
    return true;
}

namespace {

// The chip's and the adapter's registers are copied as a whole; their large memories are
// moved aside for that and kept as pages.
template <typename Chip, typename... Big> Chip copy_without(Chip& chip, Big Chip::*... big) {
    // The large members wait in the tuple while the rest of the chip is copied, so the copy does
    // not duplicate them. The chip is incomplete until they are moved back, which is why it is
    // taken by non-const reference.
    auto aside = std::make_tuple(std::move(chip.*big)...);
    Chip copy = chip;
    // Both packs run in the same order, so each memory returns to the member it came from.
    std::apply([&](auto&... kept) { ((chip.*big = std::move(kept)), ...); }, aside);
    return copy;
}

// Takes the elements as raw bytes, padding included, so it suits only element types that can be
// copied that way. An empty vector gives no pages; v[0] inside sizeof is never evaluated.
template <typename Vector>
void capture_vector(PagedBytes& into, const Vector& v, const PagedBytes* previous) {
    into.capture(reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(v[0]), previous);
}

// The vector is written in place and never resized, so its storage keeps its address. Its size
// must therefore match already, and a mismatch throws before any byte of it is written.
template <typename Vector> void restore_vector(const PagedBytes& from, Vector& v) {
    if (from.size() != v.size() * sizeof(v[0]))
        throw std::logic_error("snapshot of another machine");
    from.restore(reinterpret_cast<uint8_t*>(v.data()));
}

} // namespace

// The order of adding matters if ranges overlap, as map takes the first that fits.
void AddressMap::add(const void* from, const void* to, size_t size) {
    ranges_.push_back({reinterpret_cast<uintptr_t>(from), reinterpret_cast<uintptr_t>(to), size});
}

// Keeps the offset within the range: with 0x200 bytes moved from 0x1000 to 0x5000, 0x1010 becomes
// 0x5010, while 0x1200 is just past the end and no longer matches. Subtracting before comparing
// avoids an overflow of from + size. An address in none of the ranges comes back unchanged.
void* AddressMap::map(void* address) const {
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (const Range& r : ranges_)
        if (at >= r.from && at - r.from < r.size)
            return reinterpret_cast<void*>(r.to + (at - r.from));
    return address;
}

// Pairs the places recorded in the snapshot with the matching places in `onto`. It reads the
// addresses of the blocks `onto` has now, so it has to be made after allocate_like, and made again
// if those blocks change.
AddressMap address_map(const MachineSnapshot& s, const Host& onto) {
    AddressMap map;
    map.add(s.machine_at, &onto, sizeof(Host));
    map.add(s.conventional_at, onto.conventional.data(), onto.conventional.size());
    map.add(s.video_memory_at, onto.vga.video_memory.data(), onto.vga.video_memory.size());
    map.add(s.gf1_memory_at, onto.gf1.memory.data(), onto.gf1.memory.size());
    // Blocks are paired by their order of allocation. Taking the smaller count, and below the
    // smaller size, keeps a mapped address within a block that exists on both sides.
    const size_t blocks = std::min(s.allocation_addresses.size(), onto.allocations.size());
    for (size_t i = 0; i < blocks; ++i)
        map.add(s.allocation_addresses[i], onto.allocations[i].bytes.get(),
                std::min(s.allocations[i].size(), onto.allocations[i].size));
    return map;
}

// Gives a machine without blocks the same number of them, in the same order and sizes, as
// restore_snapshot with an address map demands. They start zeroed; their contents arrive with the
// restore.
void allocate_like(Host& m, const MachineSnapshot& s) {
    std::lock_guard lock(m.interrupt_lock);
    if (!m.allocations.empty()) throw std::logic_error("a machine alike starts without blocks");
    for (const PagedBytes& block : s.allocations) {
        auto* p = static_cast<uint8_t*>(std::calloc(block.size(), 1));
        if (p == nullptr) throw std::bad_alloc();
        m.allocations.push_back({std::unique_ptr<uint8_t[], Host::FreeBlock>(p), block.size()});
    }
    m.allocated_bytes = s.allocated_bytes;
}

// `previous` may be null, or a snapshot of this machine or of one like it; it serves only to share
// pages. The machine ends as it began, but is not const because copy_without moves its large
// memories out and back.
MachineSnapshot take_snapshot(Host& m, const MachineSnapshot* previous) {
    std::lock_guard lock(m.interrupt_lock);
    MachineSnapshot s;
    // These addresses are kept as values for address_map to translate from.
    s.machine_at = &m;
    s.video_memory_at = m.vga.video_memory.data();
    s.gf1_memory_at = m.gf1.memory.data();
    s.conventional_at = m.conventional.data();
    s.now = m.now;
    s.retraces_done = m.retraces_done;
    s.vectors = m.vectors;
    s.interrupts_enabled = m.interrupts_enabled;
    s.irq0_pending = m.irq0_pending;
    s.pit = m.pit;
    // The registers are copied here without the large memories, which are captured as pages
    // further down, once they are back in place.
    s.vga = copy_without(m.vga, &Vga::video_memory);
    s.gf1 = copy_without(m.gf1, &Gf1::memory, &Gf1::samples_8, &Gf1::samples_16);
    s.key_state = m.keyboard.key_state;
    s.keyboard_hooked = m.keyboard.hooked;
    s.keystrokes_waiting = m.keyboard.keystrokes_waiting;
    capture_vector(s.video_memory, m.vga.video_memory,
                   previous ? &previous->video_memory : nullptr);
    capture_vector(s.gf1_memory, m.gf1.memory, previous ? &previous->gf1_memory : nullptr);
    capture_vector(s.gf1_samples_8, m.gf1.samples_8, previous ? &previous->gf1_samples_8 : nullptr);
    capture_vector(s.gf1_samples_16, m.gf1.samples_16,
                   previous ? &previous->gf1_samples_16 : nullptr);
    capture_vector(s.conventional, m.conventional, previous ? &previous->conventional : nullptr);
    s.low_memory_next = m.low_memory_next;
    s.allocations.resize(m.allocations.size());
    for (size_t i = 0; i < m.allocations.size(); ++i) {
        const Host::Allocation& a = m.allocations[i];
        // Kept at the same index as the block's pages: restoring on the same machine compares this
        // address to tell whether the block is still the one captured.
        s.allocation_addresses.push_back(a.bytes.get());
        // The block of the same place in the order of allocation: the same block, or its
        // like on another machine (a page is shared only where its bytes are the same).
        s.allocations[i].capture(
            a.bytes.get(), a.size,
            previous && i < previous->allocations.size() ? &previous->allocations[i] : nullptr);
    }
    s.allocated_bytes = m.allocated_bytes;
    s.environment_block = m.environment_block;
    s.timer_hooked = m.timer_hooked;
    s.host_ticks = m.host_ticks;
    s.host_tick_divisor = m.host_tick_divisor;
    s.host_tick_accumulator = m.host_tick_accumulator;
    s.host_bios_accumulator = m.host_bios_accumulator;
    s.bios_ticks = m.bios_ticks;
    s.last_printed = m.last_printed;
    s.exited = m.exited;
    s.exit_code = m.exit_code;
    s.charged = m.charged;
    s.interrupt_charged = m.interrupt_charged;
    s.processor_clock = m.processor_clock;
    return s;
}

namespace {

// Everything but the check of the blocks, under the machine's lock; `from_other` moves the
// addresses of a snapshot of another machine (null: of this one).
void put_back(Host& m, const MachineSnapshot& s, const AddressMap* from_other) {
    // Blocks allocated since the snapshot are dropped: with five now and three in the snapshot,
    // the last two go. The callers have made sure there are not fewer, so this never adds an entry
    // without memory.
    m.allocations.resize(s.allocation_addresses.size());
    for (size_t i = 0; i < s.allocations.size(); ++i)
        s.allocations[i].restore(m.allocations[i].bytes.get());
    m.allocated_bytes = s.allocated_bytes;
    m.now = s.now;
    m.retraces_done = s.retraces_done;
    m.vectors = s.vectors;
    // A handler's context may point into the machine the snapshot came from, so it is moved to the
    // same place in this one. Contexts outside the mapped ranges stay as they are.
    if (from_other)
        for (InterruptVector& v : m.vectors) v.context = (*from_other)(v.context);
    m.interrupts_enabled = s.interrupts_enabled;
    m.irq0_pending = s.irq0_pending;
    m.pit = s.pit;
    {
        // The snapshot's copy of the chip has no video memory of its own, so plain assignment
        // would lose this machine's. The memory is moved out, put back after the registers are
        // assigned, and only then filled from the pages, since restore_vector needs it at its full
        // size.
        ZeroedBytes video = std::move(m.vga.video_memory);
        uint8_t* const conventional = m.vga.conventional; // this machine's own first MiB
        m.vga = s.vga;
        m.vga.video_memory = std::move(video);
        // The assignment brought in the pointer recorded with the snapshot, which may belong to
        // another machine.
        m.vga.conventional = conventional;
        restore_vector(s.video_memory, m.vga.video_memory);
    }
    {
        // The same exchange as for the display adapter, for the card's memory and both sample
        // tables: all three were left out of the copied registers and have their own pages.
        ZeroedBytes memory = std::move(m.gf1.memory);
        Gf1SampleTable samples_8 = std::move(m.gf1.samples_8);
        Gf1SampleTable samples_16 = std::move(m.gf1.samples_16);
        m.gf1 = s.gf1;
        m.gf1.memory = std::move(memory);
        m.gf1.samples_8 = std::move(samples_8);
        m.gf1.samples_16 = std::move(samples_16);
        restore_vector(s.gf1_memory, m.gf1.memory);
        restore_vector(s.gf1_samples_8, m.gf1.samples_8);
        restore_vector(s.gf1_samples_16, m.gf1.samples_16);
    }
    m.keyboard.key_state = s.key_state;
    m.keyboard.hooked = s.keyboard_hooked;
    m.keyboard.keystrokes_waiting = s.keystrokes_waiting;
    restore_vector(s.conventional, m.conventional);
    m.low_memory_next = s.low_memory_next;
    m.environment_block = s.environment_block;
    m.timer_hooked = s.timer_hooked;
    m.host_ticks = s.host_ticks;
    m.host_tick_divisor = s.host_tick_divisor;
    m.host_tick_accumulator = s.host_tick_accumulator;
    m.host_bios_accumulator = s.host_bios_accumulator;
    m.bios_ticks = s.bios_ticks;
    m.last_printed = s.last_printed;
    m.exited = s.exited;
    m.exit_code = s.exit_code;
    m.charged = s.charged;
    m.interrupt_charged = s.interrupt_charged;
    m.busy_until = 0; // taken between frames, never inside the work
    m.processor_clock = s.processor_clock;
}

} // namespace

// For the machine the snapshot was taken from. It may have gained blocks since, but those of the
// snapshot must still be first and at the same addresses, because pointers to them are put back
// untranslated. The blocks are checked before anything is written, so a failed check leaves the
// machine as it was.
void restore_snapshot(Host& m, const MachineSnapshot& s) {
    std::lock_guard lock(m.interrupt_lock);
    if (m.allocations.size() < s.allocation_addresses.size())
        throw std::logic_error("snapshot of blocks the machine no longer has");
    for (size_t i = 0; i < s.allocation_addresses.size(); ++i)
        if (m.allocations[i].bytes.get() != s.allocation_addresses[i])
            throw std::logic_error("snapshot of blocks the machine no longer has");
    put_back(m, s, nullptr);
}

// For another machine, whose blocks may lie elsewhere but must agree exactly in number and size.
// `from_other` must have been made for this machine with its present blocks.
void restore_snapshot(Host& m, const MachineSnapshot& s, const AddressMap& from_other) {
    std::lock_guard lock(m.interrupt_lock);
    if (m.allocations.size() != s.allocations.size())
        throw std::logic_error("snapshot of a machine with other blocks");
    // PagedBytes::restore writes each block without a check of its own, so a smaller block has to
    // be refused here.
    for (size_t i = 0; i < s.allocations.size(); ++i)
        if (m.allocations[i].size != s.allocations[i].size())
            throw std::logic_error("snapshot of a machine with other blocks");
    put_back(m, s, &from_other);
}

// Memory the snapshot adds when `p` is kept as well; with a null `p` it is counted in full. The
// containers' own bookkeeping on the heap is left out.
size_t snapshot_bytes(const MachineSnapshot& s, const MachineSnapshot* p) {
    size_t n = sizeof s + s.environment_block.size();
    n += s.video_memory.own_bytes(p ? &p->video_memory : nullptr);
    n += s.gf1_memory.own_bytes(p ? &p->gf1_memory : nullptr);
    n += s.gf1_samples_8.own_bytes(p ? &p->gf1_samples_8 : nullptr);
    n += s.gf1_samples_16.own_bytes(p ? &p->gf1_samples_16 : nullptr);
    n += s.conventional.own_bytes(p ? &p->conventional : nullptr);
    // A block beyond the number `p` has is compared with nothing and counts in full.
    for (size_t i = 0; i < s.allocations.size(); ++i)
        n += s.allocations[i].own_bytes(p && i < p->allocations.size() ? &p->allocations[i]
                                                                       : nullptr);
    // The output samples are not kept as pages but copied with the chip, so they count in full
    // even when `p` holds the same ones.
    for (const Gf1OutputBlock& b : s.gf1.output) n += b.samples.size() * sizeof(float);
    return n;
}

// For a total over several snapshots: pass the same set to each call and add the results. A page
// held by three of them counts in the first call and adds nothing in the other two, while the
// fixed part, the environment block and the output samples count every time.
size_t snapshot_bytes(const MachineSnapshot& s, std::unordered_set<const void*>& counted) {
    size_t n = sizeof s + s.environment_block.size();
    for (const PagedBytes* area :
         {&s.video_memory, &s.gf1_memory, &s.gf1_samples_8, &s.gf1_samples_16, &s.conventional})
        n += area->uncounted_bytes(counted);
    for (const PagedBytes& block : s.allocations) n += block.uncounted_bytes(counted);
    for (const Gf1OutputBlock& b : s.gf1.output) n += b.samples.size() * sizeof(float);
    return n;
}

} // namespace retrace::pc
