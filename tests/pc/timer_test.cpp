// The interval timer and IRQ 0 on the machine's timeline, and the host's tick counter.
#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "runner/host.h"
#include "runner/pit_registers.h"

namespace retrace {
namespace {

struct Recorder {
    Host* machine = nullptr;
    std::vector<uint64_t> clocks;
};
void record_interrupt(void* context) {
    auto* r = static_cast<Recorder*>(context);
    r->clocks.push_back(r->machine->now);
}

// Channel 0 in a mode, its count written low byte then high byte.
void program_channel0(Host& m, uint8_t mode, uint32_t count) {
    host_out8(m, pit_port::control, pit_control_word(0, pit_access::low_high, mode));
    host_out8(m, pit_port::counter0, static_cast<uint8_t>(count));
    host_out8(m, pit_port::counter0, static_cast<uint8_t>(count >> 8));
}

uint16_t latch_count(Host& m) {
    host_out8(m, pit_port::control, pit_control_word(0, pit_access::latch, 0));
    const uint8_t low = host_in8(m, pit_port::counter0);
    return static_cast<uint16_t>(low | (host_in8(m, pit_port::counter0) << 8));
}

TEST(Timer, InterruptsFallAtExactClocksAfterTheCountIsWritten) {
    Host m({});
    Recorder r{&m, {}};
    host_set_vector(m, 8, {record_interrupt, &r});
    m.advance_to(1000);
    program_channel0(m, pit_mode::rate_generator, 23868);
    m.advance_to(1000 + 3 * 23868);
    EXPECT_EQ(r.clocks, (std::vector<uint64_t>{1000 + 23868, 1000 + 2 * 23868, 1000 + 3 * 23868}));
}

// The control word's access field says which bytes of the count the next writes are.
TEST(Timer, EachAccessModeLoadsTheBytesItNames) {
    const struct {
        uint8_t access;
        std::vector<uint8_t> bytes;
        uint64_t count;
    } cases[] = {
        {pit_access::low, {0x34}, 0x0034},
        {pit_access::high, {0x12}, 0x1200},
        {pit_access::low_high, {0x34, 0x12}, 0x1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.access));
        Host m({});
        Recorder r{&m, {}};
        host_set_vector(m, 8, {record_interrupt, &r});
        host_out8(m, pit_port::control, pit_control_word(0, c.access, pit_mode::square_wave));
        for (uint8_t b : c.bytes) host_out8(m, pit_port::counter0, b);
        m.advance_to(2 * c.count);
        EXPECT_EQ(r.clocks, (std::vector<uint64_t>{c.count, 2 * c.count}));
    }
}

TEST(Timer, CountZeroIs65536AndTheLatchReadsTheCurrentCount) {
    Host m({});
    program_channel0(m, pit_mode::rate_generator, 0);
    m.advance_to(100);
    EXPECT_EQ(latch_count(m), 65536 - 100);
    m.advance_to(65536);          // the reload: the counter starts again from the top
    EXPECT_EQ(latch_count(m), 0); // 65536 reads as 0 in 16 bits
    m.advance_to(65536 + 1);
    EXPECT_EQ(latch_count(m), 65535);
}

TEST(Timer, DisabledInterruptsWaitAndArriveWhenEnabled) {
    Host m({});
    Recorder r{&m, {}};
    host_set_vector(m, 8, {record_interrupt, &r});
    program_channel0(m, pit_mode::rate_generator, 1000);
    const bool were = host_disable_interrupts(m);
    m.advance_to(1500);
    EXPECT_TRUE(r.clocks.empty());
    host_restore_interrupts(m, were);
    ASSERT_EQ(r.clocks.size(), 1u);
    EXPECT_EQ(r.clocks[0], 1500u); // delivered late, at the moment interrupts came back
}

TEST(HostTimer, CountsTicksAtTheProgrammedRateAndKeepsTheBiosCadence) {
    // 12 and 13 Hz need divisors above the timer's 65536: they are counted in parts.
    for (uint32_t rate : {60u, 20u, 13u, 12u}) {
        SCOPED_TRACE(rate);
        Host m({});
        host_timer_hook(m, true);
        host_set_timer_rate(m, rate);
        m.advance_to(10 * pc::timer_clock_hz);
        EXPECT_NEAR(host_take_ticks(m), 10 * rate, 1);
        // The BIOS time of day still advances at about 18.2 Hz.
        EXPECT_NEAR(m.bios_ticks, 182, 1);
        host_timer_hook(m, false);
        EXPECT_EQ(m.pit.reload, 65536u);
    }
}

TEST(HostTimer, RetraceWaitReturnsAtLeastOneAndResetsTheCount) {
    Host m({});
    EXPECT_EQ(host_wait_retrace(m), 1u); // nothing counted yet: still 1
    host_timer_hook(m, true);            // 70 Hz
    m.advance_to(pc::timer_clock_hz);
    host_take_ticks(m);
    uint32_t total = 0;
    for (int i = 0; i < 60; ++i) total += host_wait_retrace(m);
    EXPECT_GE(total, 70u); // every tick of the second is counted, some frames add a floor of 1
    EXPECT_EQ(m.now, m.retrace_clock(m.retraces_done)); // time stands on a retrace
}

TEST(Host, PrintsCodePage437AsUtf8UpToTheEndMark) {
    Host m({});
    std::string out;
    m.print_sink = [&](const std::string& text) { out += text; };
    const uint8_t text[] = {' ', 0xFE, ' ', 'o', 'k', '$', 'x', 0};
    host_print(m, text);
    EXPECT_EQ(out, " \u25A0 ok");
}

TEST(Host, AllocationRespectsTheMemoryLimitInWholePages) {
    pc::MachineConfig config;
    config.memory_limit_bytes = 3 * 4096;
    Host m(config);
    EXPECT_NE(host_alloc(m, 4097), nullptr); // two pages
    EXPECT_NE(host_alloc(m, 1), nullptr);    // the third
    EXPECT_EQ(host_alloc(m, 1), nullptr);
}

TEST(Host, EnvironmentBlockEndsWithAnEmptyString) {
    pc::MachineConfig config;
    config.environment = {"A=1", "ULTRASND=240,3,3,7,7"};
    Host m(config);
    const uint8_t* e = host_environment(m);
    EXPECT_STREQ(reinterpret_cast<const char*>(e), "A=1");
    EXPECT_STREQ(reinterpret_cast<const char*>(e + 4), "ULTRASND=240,3,3,7,7");
    EXPECT_EQ(e[4 + 21], 0);
}

TEST(Host, KeystrokeStatusThroughTheKeyboardBios) {
    for (bool waiting : {false, true}) {
        pc::MachineConfig config;
        config.keystroke_waiting = waiting;
        Host m(config);
        RealModeRegisters r;
        r.eax = 0x0100;
        host_real_mode_int(m, 0x16, r);
        EXPECT_EQ((r.flags & cpu_flag_zero) == 0, waiting);
        host_real_mode_int(m, 0x16, r); // the key is not taken
        EXPECT_EQ((r.flags & cpu_flag_zero) == 0, waiting);
    }
}

} // namespace
} // namespace retrace
