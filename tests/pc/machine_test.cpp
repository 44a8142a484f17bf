// The machine ending a program: what the program took is given back, as the system does
// when a program exits, and the next program finds the machine as the first one did.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pc/machine.h"

namespace retrace::testing {
namespace {

void count_ticks(void* context) {
    ++*static_cast<int*>(context);
}

TEST(Machine, EndProgramGivesBackMemoryAndHandlers) {
    pc::MachineConfig config;
    config.memory_limit_bytes = 1u << 20;
    Host machine(config);
    const std::array<InterruptVector, 256> loaded = machine.vectors;
    // What a program takes: all its memory, low memory, the timer and the keyboard, a vector.
    ASSERT_NE(host_alloc(machine, 1u << 20), nullptr);
    EXPECT_EQ(host_alloc(machine, 1), nullptr) << "the limit is reached";
    uint8_t* low = host_low_memory(machine, 512);
    ASSERT_NE(low, nullptr);
    host_timer_hook(machine, true);
    host_keyboard_hook(machine, true);
    int ticks = 0;
    host_set_vector(machine, 0x1C, {count_ticks, &ticks});
    machine.advance_to(pc::timer_clock_hz / 10);

    machine.end_program();
    const uint64_t now = machine.now;
    EXPECT_EQ(machine.allocated_bytes, 0u);
    EXPECT_TRUE(machine.allocations.empty());
    EXPECT_EQ(host_low_memory(machine, 512), low) << "low memory from its start again";
    EXPECT_FALSE(machine.timer_hooked);
    EXPECT_FALSE(machine.keyboard.hooked);
    for (size_t v = 0; v < loaded.size(); ++v)
        EXPECT_TRUE(machine.vectors[v] == loaded[v]) << "vector " << v;
    EXPECT_EQ(machine.now, now) << "time runs on";
    EXPECT_NE(host_alloc(machine, 1u << 20), nullptr) << "the next program has all the memory";
    const uint32_t bios_ticks = machine.bios_ticks;
    machine.advance_to(now + pc::timer_clock_hz);
    EXPECT_EQ(machine.bios_ticks - bios_ticks, 18u) << "the BIOS keeps the time of day";
}

namespace card_ports {

namespace port = retrace::gf1_port;
namespace reg = retrace::gf1_register;

// What the sample upload does for a run of bytes: the address's high part, then for each
// byte its low half and the byte, with a playing voice's sound due between the writes.
void upload(Host& m, uint16_t base, uint32_t address, const std::vector<uint8_t>& bytes) {
    host_out8(m, static_cast<uint16_t>(base + port::register_select), reg::memory_address_high);
    host_out8(m, static_cast<uint16_t>(base + port::data_8), static_cast<uint8_t>(address >> 16));
    host_out8(m, static_cast<uint16_t>(base + port::register_select), reg::memory_address_low);
    for (uint8_t b : bytes) {
        m.now += 40; // a few output frames each
        host_out16(m, static_cast<uint16_t>(base + port::data_16), static_cast<uint16_t>(address));
        host_out8(m, static_cast<uint16_t>(base + port::memory_data), b);
        ++address;
    }
    // A register other than the address through the 16-bit port: the voice's frequency.
    host_out8(m, static_cast<uint16_t>(base + port::register_select), reg::frequency_control);
    host_out16(m, static_cast<uint16_t>(base + port::data_16), 0x1234);
}

} // namespace card_ports

// The card's data ports answer inline when the writing thread holds the machine's lock; the
// result must be what the bus makes of the same writes: the bytes where the address says,
// the address registers, the other registers, and the output rendered up to each write.
TEST(Machine, CardDataPortsInADisabledSectionWriteWhatTheBusWrites) {
    using namespace card_ports;
    const std::vector<uint8_t> bytes{0x11, 0x80, 0x7F, 0x00, 0xFF, 0x5A};
    struct Run {
        std::unique_ptr<Host> m;
        explicit Run(uint16_t card) {
            pc::MachineConfig config;
            config.card_port = card;
            m = std::make_unique<Host>(config);
            m->gf1.reset = gf1_reset_running | gf1_reset_output;
            m->gf1.voices[0].control = 0; // running, from address 0
            m->gf1.voices[0].frequency = 1024;
            m->gf1.voices[0].loop_end = 0x7FFFF << 9;
        }
    };
    for (const uint16_t card : {uint16_t{0x240}, uint16_t{0x220}}) {
        SCOPED_TRACE(card);
        Run locked(card), bus(card);
        const bool were = host_disable_interrupts(*locked.m);
        ASSERT_TRUE(locked.m->interrupt_lock.held_here());
        upload(*locked.m, card, 0x3FFFE, bytes); // across the 64 KiB step of the high part
        host_restore_interrupts(*locked.m, were);
        ASSERT_FALSE(bus.m->interrupt_lock.held_here());
        upload(*bus.m, card, 0x3FFFE, bytes);

        const pc::Gf1& a = locked.m->gf1;
        const pc::Gf1& b = bus.m->gf1;
        // The low half wraps inside the 64 KiB the high part chose, as the registers do.
        for (size_t i = 0; i < bytes.size(); ++i) {
            const uint32_t at = 0x30000 | ((0xFFFE + i) & 0xFFFF);
            EXPECT_EQ(a.memory[at], bytes[i]) << i;
        }
        EXPECT_EQ(a.memory, b.memory);
        EXPECT_EQ(a.memory_address, b.memory_address);
        EXPECT_EQ(a.memory_address, 0x30003u);
        EXPECT_EQ(a.voices[0].frequency, 0x1234);
        EXPECT_EQ(b.voices[0].frequency, 0x1234);
        EXPECT_GT(a.frames_made, 0u);
        EXPECT_EQ(a.frames_made, b.frames_made);
        EXPECT_EQ(a.voices[0].position, b.voices[0].position);
    }
    // No card: the card's usual ports are nobody's.
    pc::MachineConfig none;
    none.card_port = 0;
    Host m(none);
    const bool were = host_disable_interrupts(m);
    upload(m, 0x240, 0x10000, bytes);
    host_restore_interrupts(m, were);
    EXPECT_EQ(m.gf1.memory[0x10000], 0);
    EXPECT_EQ(m.gf1.memory_address, 0u);
}

} // namespace
} // namespace retrace::testing
