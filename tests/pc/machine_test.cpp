// The machine ending a program: what the program took is given back, as the system does
// when a program exits, and the next program finds the machine as the first one did.
#include <gtest/gtest.h>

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

} // namespace
} // namespace retrace::testing
