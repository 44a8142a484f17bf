// The seeker (frontends/session/seeker.h), through a session on a headless machine running
// the show with its sound path, against a straight run from the start. An input is a byte of
// settings and a short sequence of operations, two bytes each: a seek to a retrace within the
// show's first seconds, a run of a few retraces seen, or a pause (nothing, on a headless machine:
// only the show moves its time). Every retrace the show is seen at must be the straight run's: its
// picture, the show's and the machine's state (state_digest), and the sound the stream hands
// out up to it (which takes the stream's marks put back and its skips); and a seek lands
// where it was asked to.
//
// The settings' lowest bit stands a sound device in, as a window has one: started at the
// script's first step, it is held by the seeker while a snapshot is taken or put back, and
// once let go it runs at once, one callback: the machine moved on by a buffer of sound and
// the buffer taken from the stream. From then on the show runs in the device's time, as a
// window's does, so what is compared is each landing at a retrace before the device runs
// again (picture, state, where the sound stream stands), where a landing is, and that the
// seeker never drops a snapshot of the run.
//
// The straight run is made once in the process; every input runs on a fresh machine from
// power-on, so that a finding reproduces from its file alone. Targets stay within the first
// seconds and the sequences short, so that an input takes about a second.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "frontends/session/program.h"
#include "frontends/session/seeker.h"
#include "frontends/session/session.h"
#include "frontends/sound/audio_out.h"
#include "music/music_state.h"
#include "pc/machine.h"
#include "runner/show.h"

namespace {

using namespace retrace;
using namespace retrace::frontends;

// Seek targets are retraces 0 to this (10 s at 60 Hz); the straight run goes on far enough
// for the longest sequence of runs after the last seek.
constexpr uint64_t last_target = 600;
constexpr size_t max_operations = 6; // an input of 13 bytes
constexpr uint64_t max_run = 30;
constexpr uint64_t retraces_after = 3; // seen after the last operation
constexpr size_t device_frames = 256;  // a window's sound buffer
constexpr uint64_t reference_retraces = last_target + max_operations * max_run + 2 * retraces_after;

// 64-bit FNV-1a.
struct Digest {
    uint64_t value = 1469598103934665603ull;
    void bytes(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) value = (value ^ p[i]) * 1099511628211ull;
    }
    template <typename T> void add(T v) {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>);
        bytes(&v, sizeof v);
    }
};

uint64_t picture_digest(Host& m) {
    static std::vector<Pixel> picture(page_pixels);
    pc::vga_scanout(m.vga, picture.data());
    Digest d;
    d.bytes(picture.data(), picture.size() * sizeof(Pixel));
    return d.value;
}

// What the show and the machine hold at a retrace, pointers left out (they are the same
// blocks in every run, but this is read field by field).
uint64_t state_digest(const Show& s, const Host& m) {
    Digest d;
    d.add(m.now);
    d.add(m.retraces_done);
    const Anim& a = s.anim;
    for (const int32_t v :
         {a.scene_clock, a.fx_phase, a.anim_frame_a, a.anim_frame_b, a.shape_param_a,
          a.shape_param_b, a.shape_param_c, a.greeting_timer, a.fade_step, a.title_slide})
        d.add(v);
    d.add(a.s3_timer);
    d.add(s.text.text_x);
    d.add(s.text.text_y);
    d.add(s.pacer.tick_rate);
    d.add(s.pacer.programmed_rate);
    d.add(s.pacer.music_clock_last);
    d.add(s.pacer.music_plays);
    d.add(s.random.random_seed);
    d.add(s.random.displacement_range);
    d.add(s.random.blur_passes);
    const Observation& o = s.observe;
    d.add(o.scene_number);
    d.add(o.text.kind);
    d.add(o.text.index);
    d.add(o.last_tick_count);
    d.add(o.music_clock.value_or(~0u));
    d.add(o.frames_presented);
    if (s.music) {
        const PlayerState& p = s.music->player;
        for (const uint32_t v : {p.order_position, p.row, p.pattern_rows, p.tick_period,
                                 p.timer_interval, p.timer_remaining, p.clock_base})
            d.add(v);
        d.add(p.speed);
        d.add(p.tick_in_row);
        d.add(s.music->tick_number);
        for (const ChannelState& c : s.music->channels) {
            d.add(c.active);
            d.add(c.frequency_control);
            d.add(c.card_volume);
            d.add(c.card_pan);
            d.add(c.pitch);
            d.add(c.volume);
            d.add(c.envelope_point);
            d.add(c.envelope_tick);
            d.add(c.fade_level);
        }
    }
    d.add(m.gf1.active_voices);
    for (const pc::Gf1Voice& v : m.gf1.voices) {
        d.add(v.control);
        d.add(v.frequency);
        d.add(v.loop_start);
        d.add(v.loop_end);
        d.add(v.position);
        d.add(v.volume);
        d.add(v.ramp_rate);
        d.add(v.ramp_control);
        d.add(v.ramp_wait);
        d.add(v.pan);
    }
    return d.value;
}

[[noreturn]] void fault(const std::string& what) {
    std::fprintf(stderr, "fuzz_seek: %s\n", what.c_str());
    std::abort();
}

struct Machine {
    std::unique_ptr<Host> host;
    std::unique_ptr<AudioOut> audio;
    RunOptions options;
    Machine() {
        host = std::make_unique<Host>(pc::standard_machine());
        host->print_sink = [](const std::string&) {};
        audio = std::make_unique<AudioOut>(*host);
        options.machine = host->config;
    }
};

// The straight run: by retrace, what is seen there, and the whole stream.
struct Reference {
    std::vector<uint64_t> pictures, states;
    std::vector<int16_t> stream;
    uint64_t first_step_retrace = 0; // where the script's first step (the first snapshot) is
};

const Reference& reference() {
    static const Reference r = [] {
        Reference out;
        Machine m;
        Show show(*m.host);
        const auto steps = show.observe.script_steps.add([&out](Show& s, int step) {
            if (step == 0) out.first_step_retrace = s.host.retraces_done;
        });
        const auto retraces = m.host->on_retrace.add([&out, &m, &show](Host& h) {
            // The sound first: taking it runs the chip on to the retrace, as a landing does.
            m.audio->take_until(h.now, out.stream);
            out.pictures.resize(h.retraces_done + 1);
            out.states.resize(h.retraces_done + 1);
            out.pictures[h.retraces_done] = picture_digest(h);
            out.states[h.retraces_done] = state_digest(show, h);
            if (h.retraces_done >= reference_retraces) throw StopRequested{};
        });
        if (run_program(*m.host, m.options, [&show]() -> Show& { return show; }) != 0)
            fault("the straight run did not end well");
        return out;
    }();
    return r;
}

struct Operation {
    enum class Kind : uint8_t { seek, run, pause } kind = Kind::pause;
    uint64_t value = 0; // the target retrace, or the retraces to run
};

enum class Device : uint8_t { none, stands_in };

struct Input {
    Device device = Device::none;
    std::vector<Operation> operations;
};

Input decode(const uint8_t* data, size_t size) {
    Input input;
    if (size == 0) return input;
    input.device = (data[0] & 1) != 0 ? Device::stands_in : Device::none;
    std::vector<Operation>& out = input.operations;
    for (size_t i = 1; i + 1 < size && out.size() < max_operations; i += 2) {
        const uint8_t a = data[i], b = data[i + 1];
        switch (a % 4) {
        case 0:
        case 1: // seeks, twice as often as the others
            out.push_back(
                {Operation::Kind::seek, (uint64_t{a} / 4 + uint64_t{b} * 64) % (last_target + 1)});
            break;
        case 2:
            out.push_back({Operation::Kind::run, 1 + uint64_t{b} % max_run});
            break;
        default:
            out.push_back({Operation::Kind::pause, 0});
            break;
        }
    }
    return input;
}

// The input's operations against the session's seeker, from the show's first retrace seen:
// the session's platform.
struct SeekingRun final : Platform {
    const Reference& ref;
    std::vector<Operation> operations;
    Device device;
    Machine m;
    size_t next = 0;
    uint64_t running = 0;    // retraces of a run still to see
    uint64_t after = 0;      // retraces seen after the last operation
    uint64_t landing_at = 0; // the first retrace a seek must be seen at again; 0: none due
    std::vector<int16_t> samples;
    // The sound device's stand-in: started at the script's first step; once it has moved the
    // machine on, the show runs in its time, not the straight run's.
    bool device_started = false;
    bool device_moved = false;
    // Inside a retrace's watchers (a landing there is at a retrace; one made as the script
    // starts a step again is not): set by the first of them, cleared by the last.
    bool in_retrace = false;
    Watchers<Host&>::Registration retrace_begins;
    std::unique_ptr<Session> session;
    Watchers<Host&>::Registration retrace_ends;
    size_t snapshots = 0; // the most the seeker has held

    SeekingRun(const Reference& reference_run, Input input)
        : ref(reference_run), operations(std::move(input.operations)), device(input.device) {
        retrace_begins = m.host->on_retrace.add([this](Host&) { in_retrace = true; });
        session = std::make_unique<Session>(*m.host, m.options, *this, Seeking::on);
        retrace_ends = m.host->on_retrace.add([this](Host&) { in_retrace = false; });
    }
    const Seeker& seeker() const { return *session->seeker(); }

    // A window's device moves the machine itself; without one the platform's time is virtual.
    PlatformTime time() const override {
        return device == Device::stands_in ? PlatformTime::own_clock : PlatformTime::virtual_time;
    }
    void wait_retrace(Host& h) override { pc::advance_to_next_retrace(h); }
    AudioOut* sound_stream() override { return m.audio.get(); }
    // As a window starts its device: at the script's first step, after the seeker's snapshot
    // there.
    void script_step(Show&, int step) override {
        if (device == Device::stands_in && step == 0) device_started = true;
    }
    void hold_sound(bool hold) override {
        if (hold || !device_started) return;
        // One callback: the machine on by a buffer, and the buffer taken from the stream (its
        // resampler fed in the device's pieces).
        std::vector<int16_t> buffer(2 * device_frames);
        m.host->advance_to(AudioOut::clock_after(0, m.audio->frames_out() + device_frames));
        m.audio->pull(buffer.data(), device_frames);
        device_moved = true;
    }
    void landed(Host&) override { landed(); }
    void retrace(Host& h) override { seen(h); }

    void count_snapshots() {
        if (seeker().snapshot_count() < snapshots)
            fault("the seeker dropped snapshots (" + std::to_string(snapshots) + " to " +
                  std::to_string(seeker().snapshot_count()) + ")");
        snapshots = seeker().snapshot_count();
    }

    // Before the device may run again: a landing at a retrace stands as the straight run
    // there (the seeker has run the chip on to it, as taking the sound does), the sound stream
    // at that retrace's clock.
    void landed() {
        count_snapshots();
        if (!in_retrace) return;
        Host& h = *m.host;
        const uint64_t n = h.retraces_done;
        if (n + 1 != landing_at)
            fault("a seek landed at retrace " + std::to_string(n) + ", not at " +
                  std::to_string(landing_at - 1));
        if (picture_digest(h) != ref.pictures[n])
            fault("the picture at the landing on retrace " + std::to_string(n) + " differs");
        if (state_digest(*session->show(), h) != ref.states[n])
            fault("the state at the landing on retrace " + std::to_string(n) + " differs");
        if (m.audio->frames_out() != AudioOut::frames_until(h.retrace_clock(n)))
            fault("the sound stream stands elsewhere than the landing on retrace " +
                  std::to_string(n));
    }

    void seen(Host& h) {
        const uint64_t n = h.retraces_done;
        if (landing_at != 0 && n != landing_at)
            fault("a seek landed at retrace " + std::to_string(n - 1) + ", not at " +
                  std::to_string(landing_at - 1));
        landing_at = 0;
        count_snapshots();
        if (n >= ref.pictures.size()) fault("the run went past the straight run");
        const uint64_t first = m.audio->frames_out();
        samples.clear();
        m.audio->take_until(h.now, samples);
        if (!device_moved) {
            if (picture_digest(h) != ref.pictures[n])
                fault("the picture of retrace " + std::to_string(n) + " differs");
            if (state_digest(*session->show(), h) != ref.states[n])
                fault("the state at retrace " + std::to_string(n) + " differs");
            if (2 * first + samples.size() > ref.stream.size() ||
                !std::equal(samples.begin(), samples.end(),
                            ref.stream.begin() + static_cast<std::ptrdiff_t>(2 * first)))
                fault("the sound up to retrace " + std::to_string(n) + " differs");
        }
        if (running > 0 && --running > 0) return;
        while (next < operations.size()) {
            const Operation op = operations[next++];
            if (op.kind == Operation::Kind::run) {
                running = op.value;
                return;
            }
            if (op.kind == Operation::Kind::seek) {
                landing_at = std::max(op.value, ref.first_step_retrace) + 1;
                in_retrace = false; // the seek leaves this retrace's watchers
                session->seek_to(static_cast<double>(op.value) / 60);
            }
            // A pause: a headless machine stands still anyway; the next operation follows.
        }
        if (++after >= retraces_after) throw StopRequested{};
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Reference& ref = reference();
    SeekingRun run(ref, decode(data, size));
    if (run.session->run() != 0) fault("the seeking run did not end well");
    return 0;
}
