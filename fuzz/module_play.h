// A module played by the show's player on a machine of its own, as the show plays it: loaded
// (delta decoding, the upload to the card), started on the timer interrupt, and the machine's
// time moved on, so that the interrupt runs the voice driver and the player at their clocks
// and the wavetable chip mixes every frame of that time (its loops, ramps and 16-bit reads).
// A fresh machine for each module, so that a finding reproduces from its file alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

#include "music/player.h"
#include "pc/machine.h"
#include "runner/show.h"

namespace retrace::fuzzing {

inline constexpr uint16_t card_port = 0x240;

class ModulePlay {
  public:
    // Loads the module (which the checker has passed; a load that fails is a fault) and
    // starts it from its first order.
    explicit ModulePlay(std::span<const uint8_t> bytes) : module_(bytes.begin(), bytes.end()) {
        s_.music = new (area_.data()) MusicState{};
        if (load_module(s_, module_.data(), card_port, 65536) != 1) {
            std::fprintf(stderr, "a module that passed the checker did not load\n");
            std::abort();
        }
        music_start(s_, 0);
    }
    ModulePlay(const ModulePlay&) = delete;
    ModulePlay& operator=(const ModulePlay&) = delete;
    ~ModulePlay() {
        music_stop(s_);
        (void)pc::gf1_take_output(machine_.gf1);
        s_.music->~MusicState();
        s_.music = nullptr;
    }

    // Moves the machine's time on by `seconds`, a 60th of a second at a time, the chip's
    // output rendered and dropped as it goes.
    void run_machine(double seconds) {
        const uint64_t end = machine_.now + static_cast<uint64_t>(seconds * pc::timer_clock_hz);
        while (machine_.now < end) {
            machine_.advance_to(std::min(end, machine_.now + pc::timer_clock_hz / 60));
            pc::gf1_render_until(machine_.gf1, machine_.now);
            (void)pc::gf1_take_output(machine_.gf1);
        }
    }

    Show& show() { return s_; }
    Host& machine() { return machine_; }

  private:
    Host machine_{[] {
        pc::MachineConfig config;
        config.card_port = card_port;
        return config;
    }()};
    Show s_{machine_};
    std::vector<uint8_t> area_ = std::vector<uint8_t>(music_work_area_bytes);
    std::vector<uint8_t> module_;
};

} // namespace retrace::fuzzing
