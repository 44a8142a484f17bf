#include "frontends/session/timeline.h"

#include <memory>

#include "frontends/session/program.h"
#include "pc/machine.h"
#include "runner/show.h"

namespace retrace::frontends {

namespace {

struct StepWatch {
    ShowTimeline* timeline = nullptr;
    static void on_step(Show& s, int step, void* self) {
        ShowTimeline& t = *static_cast<StepWatch*>(self)->timeline;
        const auto i = static_cast<size_t>(step);
        if (t.reached[i]) return;
        // The step begins once the work before it has taken its time (a PC of the period's
        // table building between two scenes), as the seeker counts it too.
        pc::catch_up_with_work(s.host);
        t.reached[i] = true;
        t.step_retrace[i] = s.host.retraces_done;
        t.step_frames[i] = t.frames;
        t.step_ticks[i] = t.ticks;
    }
    static void on_present(Show& s, void* self) {
        ShowTimeline& t = *static_cast<StepWatch*>(self)->timeline;
        ++t.frames;
        t.ticks += s.observe.last_tick_count;
    }
};

} // namespace

ShowTimeline measure_timeline(const RunOptions& options, uint64_t until) {
    RunOptions once = options;
    once.mode = RunMode::show;
    once.loop = false;
    once.seconds = 0;
    once.from_scene = 0;
    once.from_retrace = 0;
    ShowTimeline timeline;
    auto machine = std::make_unique<Host>(once.machine);
    machine->print_sink = [](const std::string&) {};
    // Nobody listens: the chip runs its voices on without making samples, as in a headless
    // run without sound output, on the same timeline.
    machine->gf1.make_samples = false;
    bool stopped = false;
    machine->on_retrace = [&](Host& m) {
        if (m.retraces_done > until) {
            stopped = true;
            throw StopRequested{};
        }
    };
    std::unique_ptr<Show> show;
    StepWatch watch{&timeline};
    timeline.exit_code = run_program(*machine, once, [&]() -> Show& {
        show = std::make_unique<Show>(*machine);
        show->observe.on_script_step = StepWatch::on_step;
        show->observe.on_script_step_context = &watch;
        show->observe.on_present = StepWatch::on_present;
        show->observe.on_present_context = &watch;
        return *show;
    });
    timeline.ended = !stopped;
    timeline.last_retrace = machine->retraces_done;
    return timeline;
}

} // namespace retrace::frontends
