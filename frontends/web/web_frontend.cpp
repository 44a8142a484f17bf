// The web front end: the show in a browser page. The show runs on the page's main thread;
// its retrace wait hands the scanned-out picture to the page and suspends (Asyncify) until
// the next animation frame. Time: once the page's sound runs, the audio worklet's
// consumption is the clock. At every animation frame the machine moves on by whole retraces
// (one a frame, frame_pacing.h) towards what the worklet has played by then (as the page
// estimates it, between the worklet's reports) plus a lead that keeps its queue from running
// dry until the next frame (the page's, larger after stalls), and the sound of that time goes
// to the worklet; the page shows each picture when the sound of its time reaches the
// loudspeaker. Without sound the page's clock moves time. Page side (canvas, keys, the
// worklet, dropped modules): page.js.
//
// A module the visitor drops onto the page (or picks) is put by the page into the in-memory
// file system and read, converted and checked by the command line's own code; it never leaves
// the browser. A module that passes ends the program running (Host::end_program, as the system
// ends a program that is stopped) and starts it again on the same machine, whose time and
// sound run on; one that does not is refused with the command line's one-line message and the
// show goes on.
//
// The page is the platform of one session a run of the program (frontends/session/session.h):
// the session runs the program, its Show and its seeker; the page moves time and shows and
// sounds what the machine makes.
//
// Seeking (the page's keys, its seek bar, #t= in the address): the page asks for a show time;
// the next retrace wait, once the script has begun, hands it to the session, which does not
// return there: the show lands on that retrace exactly as a run from the start has it. At the
// landing the pictures and the sound queued for the timeline left behind are dropped, and the
// sound path starts again from the machine's time there (its resampler afresh: the picture
// and the machine are exact, the first milliseconds of the resampled sound need not be). The
// snapshots ahead of the viewer are taken in the gaps between the frames (ahead_gap), so
// that a first seek into a part of the show lands as fast as a repeated one.
//
// The PC the show runs as (the bar's choice, pc/profiles.h): a choice ends the program running
// and starts it again as that PC, as a module does. On a PC of the period the show's busy time
// passes over the page's animation frames, by the page's time source; before the first retrace
// wait (the start-up) in virtual time at the page's clock's pace, as the window does, so that
// the seeker's first snapshot lies on the timeline of a headless run.
#include <emscripten.h>
#include <wasm_simd128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontends/files/rgb.h"
#include "frontends/session/session.h"
#include "frontends/viewer/viewer.h"
#include "frontends/web/chip_sound.h"
#include "frontends/web/frame_pacing.h"
#include "module_tools/module_file.h"
#include "pc/machine.h"
#include "runner/show.h"

// clang-format off
EM_ASYNC_JS(int, web_wait_start, (), { return await Module.retraceWeb.waitStart(); });
EM_ASYNC_JS(int, web_wait_module, (), { return await Module.retraceWeb.waitModule(); });
EM_JS(void, web_set_scenes, (const char* json), { Module.retraceWeb.setScenes(UTF8ToString(json)); });
EM_JS(void, web_set_machines, (const char* json), { Module.retraceWeb.setMachines(UTF8ToString(json)); });
EM_JS(int, web_take_machine, (char* name, int capacity), { return Module.retraceWeb.takeMachine(name, capacity); });
EM_JS(void, web_machine_started, (const char* name), { Module.retraceWeb.machineStarted(name); });
EM_JS(void, web_set_rate, (double fps), { Module.retraceWeb.setRate(fps); });
EM_JS(int, web_paused, (), { return Module.retraceWeb.paused(); });
EM_JS(int, web_take_step, (), { return Module.retraceWeb.takeStep(); });
EM_JS(int, web_take_module, (char* name, int capacity), { return Module.retraceWeb.takeModule(name, capacity); });
EM_JS(void, web_module_checked, (int accepted, const char* error), {
    Module.retraceWeb.moduleChecked(accepted !== 0, UTF8ToString(error));
});
EM_JS(void, web_run_started, (), { Module.retraceWeb.runStarted(); });
EM_ASYNC_JS(void, web_next_frame, (), { await Module.retraceWeb.nextFrame(); });
EM_JS(int, web_free_picture, (), { return Module.retraceWeb.freePicture(); });
EM_JS(int, web_pictures_packed, (), { return Module.retraceWeb.picturesPacked(); });
EM_JS(void, web_present, (int slot, const uint8_t* rgba, int width, int height, double show_seconds, double due_seconds), {
    Module.retraceWeb.present(slot, rgba, width, height, show_seconds, due_seconds);
});
EM_JS(int, web_take_key, (), { return Module.retraceWeb.takeKey(); });
EM_JS(double, web_take_seek, (), { return Module.retraceWeb.takeSeek(); });
EM_JS(void, web_seek_landed, (double show_seconds), { Module.retraceWeb.seekLanded(show_seconds); });
EM_JS(double, web_audio_consumed, (), { return Module.retraceWeb.audioConsumed(); });
EM_JS(double, web_audio_lead_frames, (), { return Module.retraceWeb.audioLeadFrames(); });
EM_JS(void, web_audio_push, (const float* samples, int frames), { Module.retraceWeb.audioPush(samples, frames); });
EM_JS(void, web_frame_done, (double show_ms, double present_ms, double advance_ms), {
    Module.retraceWeb.frameDone(show_ms, present_ms, advance_ms);
});
EM_JS(void, web_show_ended, (int code), { Module.retraceWeb.showEnded(code); });
// clang-format on

namespace retrace::frontends::web {

namespace {

// What web_wait_start gives back when a module arrived before the start (else the audio rate).
constexpr int module_waiting = -1;
// What web_wait_module gives back after the end: a module arrived, or "play again".
constexpr int play_again = 2;
// Room for the file name; the page names a file "module" when its own name is longer.
constexpr int module_name_capacity = 256;

// Takes the module waiting on the page, if there is one: read and checked as --module reads
// a file, under the file's own name, so that a refusal reads as it would on the command line.
// Returns true with it in `module` when it passed.
bool take_module(std::vector<uint8_t>& module) {
    char name[module_name_capacity];
    if (!web_take_module(name, module_name_capacity)) return false;
    std::vector<uint8_t> checked;
    std::string error;
    const bool accepted = read_module_file(name, checked, error);
    std::remove(name);
    web_module_checked(accepted, error.c_str());
    if (accepted) module = std::move(checked);
    return accepted;
}

// What the page's canvas takes: the show's RGB565 (its WebGL texture), or RGBA bytes.
enum class PictureFormat : uint8_t { rgb565, rgba };

// Room for a machine's name from the page.
constexpr int machine_name_capacity = 64;

// What the snapshots ahead may take of each animation frame's gap (16.7 ms at 60 Hz), in
// whole pieces of their run (a frame, or a step's set-up, which may run over).
constexpr std::chrono::microseconds ahead_gap{4000};

class Page final : public Platform {
  public:
    Page(uint32_t audio_rate_hz, std::vector<uint8_t>& module)
        : audio_rate_hz_(audio_rate_hz), module_(module) {}
    PlatformTime time() const override { return PlatformTime::own_clock; }
    void wait_retrace(Host& machine) override;
    void pass_busy_time(Host& machine, uint64_t clock) override;
    // The seeker's landing: the page's clock and sound go on from the machine's time.
    void landed(Host& machine) override;
    // The PC the next run is to be: true when the page chose another than `current`.
    bool take_machine(const pc::MachineProfile*& current);
    const pc::MachineProfile& profile() const { return *profile_; }

    // The program begins at the machine's present time, run by `session`; and it has ended.
    void begin(Host& machine, Session* session);
    void end() { session_ = nullptr; }
    // True once: the run ended because a dropped module passed its check.
    bool take_restart() { return std::exchange(restart_, false); }

  private:
    void present(const Host& machine);
    void take_keys(Host& machine);
    void advance(Host& machine);
    void take_seek();

    void note_rate();

    uint32_t audio_rate_hz_;
    std::vector<uint8_t>& module_; // what the next run plays; empty: the embedded module
    const pc::MachineProfile* profile_ = &pc::today_profile();
    Session* session_ = nullptr;
    Viewer rate_; // only for its frame rate of the machine
    double shown_fps_ = -1;
    bool waited_ = false; // a retrace wait of this run has moved time by the page's clock
    bool restart_ = false;
    std::unique_ptr<ChipSound> sound_;
    std::vector<Pixel> picture_ = std::vector<Pixel>(page_pixels);
    PictureFormat picture_format_ =
        web_pictures_packed() ? PictureFormat::rgb565 : PictureFormat::rgba;
    // The canvas's pictures, each queued on the page (which draws straight from here) until
    // its sound is heard; the page says which it is done with.
    std::vector<std::unique_ptr<uint32_t[]>> rgba_;
    std::vector<float> samples_;
    uint64_t frames_sent_ = 0; // to the worklet: the sound of the machine's time from 0
    double resumed_ms_ = -1;   // when the show got control back from the last wait
    bool clock_started_ = false;
    double clock_origin_ms_ = 0;
    uint64_t machine_origin_ = 0;
};

void Page::begin(Host& machine, Session* session) {
    // The page passes no keys on while no show runs (the Esc that ended the last one is let
    // go unseen), so none is down when the next run begins.
    for (uint8_t scan = 0; scan < machine.keyboard.held.size(); ++scan)
        if (machine.keyboard.held[scan]) pc::keyboard_event(machine.keyboard, scan, false);
    session_ = session;
    waited_ = false;
    rate_ = Viewer{};
    shown_fps_ = -1;
    resumed_ms_ = -1;
    clock_started_ = false;
}

// RGB565 to the canvas's RGBA bytes (red first in memory), opaque: widen_rgb565, eight
// pixels at a time (the compiler leaves the per-pixel form scalar).
void to_rgba(const Pixel* in, uint32_t* out) {
    static_assert(page_pixels % 8 == 0 && sizeof(Pixel) == 2);
    const v128_t low6 = wasm_i16x8_splat(63), low5 = wasm_i16x8_splat(31);
    const v128_t opaque = wasm_i16x8_splat(static_cast<int16_t>(0xFF00));
    for (size_t i = 0; i < page_pixels; i += 8) {
        const v128_t p = wasm_v128_load(in + i);
        const v128_t r = wasm_u16x8_shr(p, 11);
        const v128_t g = wasm_v128_and(wasm_u16x8_shr(p, 5), low6);
        const v128_t b = wasm_v128_and(p, low5);
        const v128_t r8 = wasm_v128_or(wasm_i16x8_shl(r, 3), wasm_u16x8_shr(r, 2));
        const v128_t g8 = wasm_v128_or(wasm_i16x8_shl(g, 2), wasm_u16x8_shr(g, 4));
        const v128_t b8 = wasm_v128_or(wasm_i16x8_shl(b, 3), wasm_u16x8_shr(b, 2));
        // Per pixel the bytes r, g, then b, 0xFF: two 16-bit halves, interleaved.
        const v128_t rg = wasm_v128_or(r8, wasm_i16x8_shl(g8, 8));
        const v128_t ba = wasm_v128_or(b8, opaque);
        wasm_v128_store(out + i, wasm_i16x8_shuffle(rg, ba, 0, 8, 1, 9, 2, 10, 3, 11));
        wasm_v128_store(out + i + 4, wasm_i16x8_shuffle(rg, ba, 4, 12, 5, 13, 6, 14, 7, 15));
    }
}

void Page::present(const Host& machine) {
    int slot = web_free_picture();
    if (slot < 0) {
        slot = static_cast<int>(rgba_.size());
        rgba_.push_back(std::make_unique<uint32_t[]>(page_pixels));
    }
    uint32_t* rgba = rgba_[static_cast<size_t>(slot)].get();
    // The page's WebGL canvas takes the picture as it is (RGB565, the first half of the
    // slot); its 2D canvas takes RGBA bytes.
    if (picture_format_ == PictureFormat::rgb565) {
        pc::vga_scanout(machine.vga, reinterpret_cast<Pixel*>(rgba));
    } else {
        pc::vga_scanout(machine.vga, picture_.data());
        to_rgba(picture_.data(), rgba);
    }
    // The show's time counts from the run's start; the picture is due when the sound of the
    // machine's time has been heard.
    const double show_seconds = session_->show_seconds();
    // Due in the worklet's frames, which run on over seeks while the machine's time jumps.
    const double due_seconds =
        sound_ ? static_cast<double>(sound_->frames_until(machine.now)) / sound_->rate_hz()
               : static_cast<double>(machine.now) / pc::timer_clock_hz;
    web_present(slot, reinterpret_cast<const uint8_t*>(rgba), page_width, page_height, show_seconds,
                due_seconds);
}

// A seek the page asked for, once the script has begun (before that the seeker has nothing
// to go back to, and the request waits). Does not return when there is one.
void Page::take_seek() {
    if (!session_->can_seek()) return;
    const double seconds = web_take_seek();
    if (seconds < 0) return;
    session_->seek_to(seconds);
}

void Page::landed(Host& machine) {
    {
        std::lock_guard lock(machine.interrupt_lock);
        // A seek from the first retrace wait (a start time in the address) lands before the
        // sound path was made: made now, it counts from the landing, not from the run's start
        // (which would hold the machine, and the picture, until 0 reached the landing's time).
        if (audio_rate_hz_ != 0 && !sound_)
            sound_ = std::make_unique<ChipSound>(machine, audio_rate_hz_);
        if (sound_) sound_->restart_at(machine.now);
    }
    clock_started_ = false; // without sound the page's clock goes on from the landing
    resumed_ms_ = -1;
    web_seek_landed(session_->show_seconds());
}

void Page::take_keys(Host& machine) {
    for (int key = web_take_key(); key >= 0; key = web_take_key()) {
        std::lock_guard lock(machine.interrupt_lock);
        pc::keyboard_event(machine.keyboard, static_cast<uint8_t>(key & 0x7F), (key & 0x100) != 0);
    }
}

void Page::advance(Host& machine) {
    if (audio_rate_hz_ == 0) {
        // No sound: the page's clock is the timeline; paused, it stands still (a step moves
        // it one retrace on) and starts again from there.
        if (web_paused()) {
            clock_started_ = false;
            if (web_take_step())
                machine.advance_to(machine.now +
                                   pc::timer_clock_hz /
                                       std::max<uint32_t>(1, machine.config.retrace_hz));
            return;
        }
        const double now = emscripten_get_now();
        if (!clock_started_) {
            clock_started_ = true;
            clock_origin_ms_ = now;
            machine_origin_ = machine.now;
        }
        machine.advance_to(machine_origin_ + static_cast<uint64_t>((now - clock_origin_ms_) /
                                                                   1000.0 * pc::timer_clock_hz));
        return;
    }
    if (!sound_) sound_ = std::make_unique<ChipSound>(machine, audio_rate_hz_);
    // What the worklet has played by now, plus the lead, plus the retrace this frame moves
    // on: the time the timeline owns at this frame's end.
    const uint64_t hz = std::max<uint32_t>(1, machine.config.retrace_hz);
    const double wanted_frames =
        std::max(0.0, web_audio_consumed() + web_audio_lead_frames() +
                          static_cast<double>(sound_->rate_hz()) / static_cast<double>(hz));
    const uint64_t wanted = sound_->clock_for(static_cast<uint64_t>(wanted_frames));
    // Time moves by whole retraces (frame_pacing.h).
    uint64_t last = machine.now * hz / pc::timer_clock_hz; // the last retrace at or before now
    while (machine.retrace_clock(last + 1) <= machine.now) ++last;
    while (last > 0 && machine.retrace_clock(last) > machine.now) --last;
    const double period = static_cast<double>(pc::timer_clock_hz) / static_cast<double>(hz);
    const double ahead =
        (static_cast<double>(wanted) - static_cast<double>(machine.retrace_clock(last))) / period;
    const uint64_t target = machine.retrace_clock(last + retraces_to_move(ahead));
    if (target > machine.now) machine.advance_to(target);
    // The sound owned by then, up to the wanted time: a machine that ran ahead of the sound
    // (through the start-up, or a slow frame's busy time) waits until its sound has been
    // sent a lead at a time.
    const uint64_t owned =
        std::min(sound_->frames_until(machine.now), static_cast<uint64_t>(wanted_frames));
    if (owned <= frames_sent_) return;
    // The lead and what was played since the last retrace: far within 32 bits.
    const size_t frames = static_cast<size_t>(owned - frames_sent_);
    samples_.resize(2 * frames);
    sound_->pull(samples_.data(), frames);
    web_audio_push(samples_.data(), static_cast<int>(frames));
    frames_sent_ += frames;
}

bool Page::take_machine(const pc::MachineProfile*& current) {
    char name[machine_name_capacity];
    if (!web_take_machine(name, machine_name_capacity)) return false;
    const pc::MachineProfile* asked = pc::find_machine_profile(name);
    if (asked == nullptr || asked == current) return false;
    current = asked;
    return true;
}

// The machine's frames per second over show time, to the page's bar when its tenth changes.
void Page::note_rate() {
    const Show* s = session_->show();
    if (!s) return;
    rate_.note_frames(session_->show_seconds(), s->observe.frames_presented);
    const double fps = std::round(rate_.frames_per_second() * 10) / 10;
    if (fps == shown_fps_) return;
    shown_fps_ = fps;
    web_set_rate(fps);
}

void Page::pass_busy_time(Host& machine, uint64_t clock) {
    const double begun = emscripten_get_now();
    const uint64_t from = machine.now;
    // Time moves on at animation frames. Work that ends before the next one would have moved
    // the machine on anyway passes at once, within the frame it was drawn in (the sound is
    // taken from the machine later, frame for frame as ever).
    if (waited_) {
        const uint32_t hz = std::max<uint32_t>(1, machine.config.retrace_hz);
        const uint64_t next_frame = sound_
                                        ? sound_->clock_for(frames_sent_ + sound_->rate_hz() / hz)
                                        : machine.now + pc::timer_clock_hz / hz;
        if (clock <= next_frame) {
            machine.advance_to(clock);
            return;
        }
    }
    while (machine.now < clock) {
        web_next_frame();
        if (take_module(module_) || take_machine(profile_)) {
            restart_ = true;
            throw StopRequested{};
        }
        take_keys(machine);
        take_seek();
        if (waited_) {
            advance(machine);
        } else {
            const double elapsed_s = (emscripten_get_now() - begun) / 1000.0;
            pc::pass_virtual_time(
                machine,
                std::min(clock, from + static_cast<uint64_t>(elapsed_s * pc::timer_clock_hz)));
        }
    }
}

void Page::wait_retrace(Host& machine) {
    const double entered = emscripten_get_now();
    note_rate();
    present(machine);
    const double presented = emscripten_get_now();
    // The snapshots ahead, in the gap until the next frame: the show's own work takes a
    // fraction of a millisecond of each, so a few more leave the next picture and the
    // sound's lead on time.
    session_->run_ahead_for(ahead_gap);
    web_next_frame();
    const double woken = emscripten_get_now();
    if (take_module(module_) || take_machine(profile_)) {
        restart_ = true;
        throw StopRequested{};
    }
    waited_ = true;
    take_keys(machine);
    take_seek();
    advance(machine);
    const double advanced = emscripten_get_now();
    // The show's own drawing; the scanout, conversion and hand-over of the picture; running
    // the machine over the frame's time (interrupts, the chip, the resampler, the worklet's
    // message).
    if (resumed_ms_ >= 0)
        web_frame_done(entered - resumed_ms_, presented - entered, advanced - woken);
    resumed_ms_ = emscripten_get_now();
}

// One run of the program until it ends or a new module stops it; then the machine ends it.
int run_show(Page& page, Host& machine, const std::vector<uint8_t>& module) {
    machine.set_profile(page.profile());
    web_machine_started(std::string(page.profile().name).c_str());
    RunOptions options;
    options.module = module;
    Session session(machine, options, page, Seeking::on);
    page.begin(machine, &session);
    web_run_started();
    const int code = session.run();
    page.end();
    machine.end_program();
    return code;
}

// The PCs the show can run as, for the page's choice, as JSON.
std::string machines_json() {
    std::string json = "[";
    for (const pc::MachineProfile& p : pc::machine_profiles()) {
        if (json.size() > 1) json += ",";
        json +=
            "{\"name\":\"" + std::string(p.name) + "\",\"title\":\"" + std::string(p.title) + "\"}";
    }
    return json + "]";
}

// The scenes' start times and names for the page's seek bar, as JSON.
std::string scenes_json() {
    const SceneTable& table = show_scenes();
    std::string json = "{\"scenes\":[";
    char number[32];
    for (size_t i = 0; i < table.scenes.size(); ++i) {
        const SceneMark& m = table.scenes[i];
        std::snprintf(number, sizeof number, "%.4f", m.start_seconds);
        json += std::string(i ? "," : "") + "{\"label\":\"" + m.label + "\",\"name\":\"" + m.name +
                "\",\"start\":" + number + "}";
    }
    std::snprintf(number, sizeof number, "%.4f", table.end_seconds);
    return json + "],\"end\":" + number + "}";
}

} // namespace

} // namespace retrace::frontends::web

int main() {
    using namespace retrace::frontends::web;
    web_set_scenes(scenes_json().c_str());
    web_set_machines(machines_json().c_str());
    std::vector<uint8_t> module;
    // Before the start a dropped module is checked at once; it plays when the show starts.
    int audio_rate = web_wait_start();
    for (; audio_rate == module_waiting; audio_rate = web_wait_start()) take_module(module);
    Page page(static_cast<uint32_t>(std::max(0, audio_rate)), module);
    retrace::Host machine(retrace::pc::standard_machine());
    while (true) {
        const int code = run_show(page, machine, module);
        if (page.take_restart()) continue;
        web_show_ended(code);
        // After the end, "play again" or a module that passes starts the show again.
        while (web_wait_module() != play_again && !take_module(module)) {
        }
    }
}
