#include "frontends/session/timeline.h"

#include <memory>

#include "frontends/session/program.h"
#include "pc/machine.h"
#include "runner/show.h"

namespace retrace::frontends {

namespace {

struct StepWatch {
    ShowTimeline& t;
    void on_step(Show& s, int step) {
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
    void on_present(const Show& s) {
        ++t.frames;
        t.ticks += s.observe.last_tick_count;
    }
};

} // namespace

ShowTimeline measure_timeline(const RunOptions& options, uint64_t until,
                              const std::atomic<bool>* cancel) {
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
    const auto stop = machine->on_retrace.add([&](Host& m) {
        if (m.retraces_done > until || (cancel && cancel->load())) {
            stopped = true;
            throw StopRequested{};
        }
    });
    std::unique_ptr<Show> show;
    StepWatch watch{timeline};
    Watchers<Show&, int>::Registration steps;
    Watchers<Show&>::Registration presents;
    timeline.exit_code = run_program(*machine, once, [&]() -> Show& {
        show = std::make_unique<Show>(*machine);
        steps = show->observe.script_steps.add([&](Show& s, int step) { watch.on_step(s, step); });
        presents = show->observe.presents.add([&](Show& s) { watch.on_present(s); });
        return *show;
    });
    timeline.ended = !stopped;
    timeline.last_retrace = machine->retraces_done;
    return timeline;
}

} // namespace retrace::frontends
