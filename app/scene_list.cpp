/*
 * Turns retrace counts into show times and, from a measured timeline of the run, lists the
 * thirteen scenes or tells whether a --from time falls inside the show. The timeline's arrays are
 * indexed by script step, not by scene, so each scene number goes through script_step_of_scene
 * first. The listing measures without a target and needs scene 13 to have been reached; the check
 * measures with the wanted retrace as its target. Start and end times in both pass through the
 * same rounding.
 */
#include "app/scene_list.h"

#include <cstdio>
#include <iostream>

#include "frontends/session/seeker.h"
#include "frontends/session/timeline.h"
#include "runner/script/script.h"

namespace retrace::app {

namespace {

// Hundredths (or thousandths) of a second, as m:ss.ss.
std::string clock_text(uint64_t units, int decimals) {
    const uint64_t per_second = decimals == 2 ? 100 : 1000;
    char text[48];
    // The fraction is padded to the number of decimals, so 6503 hundredths give 1:05.03 and not
    // 1:05.3.
    std::snprintf(text, sizeof text, "%llu:%02llu.%0*llu",
                  static_cast<unsigned long long>(units / per_second / 60),
                  static_cast<unsigned long long>(units / per_second % 60), decimals,
                  static_cast<unsigned long long>(units % per_second));
    return text;
}

std::string show_end_text(const frontends::ShowTimeline& timeline, uint32_t hz) {
    return show_time_of_retrace(timeline.last_retrace, hz);
}

} // namespace

std::string show_time_of_retrace(uint64_t retrace, uint32_t retrace_hz) {
    // A rate of 0 counts as 60 Hz, which keeps the division below defined.
    const uint32_t hz = retrace_hz ? retrace_hz : 60;
    // Rounded up by less than a retrace's period: two decimals up to 100 Hz, three above.
    const int decimals = hz <= 100 ? 2 : 3;
    const uint64_t per_second = decimals == 2 ? 100 : 1000;
    // Adding hz - 1 before the division rounds up: retrace 100 at 60 Hz gives 10059 / 60 = 167,
    // shown as 0:01.67. Rounded down, 1.66 s would fall before retrace 100, at 99.6.
    const uint64_t units = (retrace * per_second + hz - 1) / hz;
    return clock_text(units, decimals);
}

int list_scenes(const CommandLine& command) {
    const frontends::ShowTimeline timeline = frontends::measure_timeline(command.run);
    const uint32_t hz = command.fps;
    const auto& steps = script_steps();
    // The table reads the entries of every scene's step, so a show that stopped before scene 13
    // gets a message in its place.
    if (!timeline.reached[static_cast<size_t>(script_step_of_scene(13))]) {
        std::cerr << "retrace: the show stopped at " << show_end_text(timeline, hz)
                  << ", before its last scene (exit code " << timeline.exit_code
                  << "); run it with these options to see why\n";
        return 1;
    }
    std::cout << "The scenes at " << hz << " Hz on " << command.run.machine.profile->name
              << ", as a headless run with these options has them (--from takes the times):\n";
    for (int scene = 1; scene <= 13; ++scene) {
        const auto step = static_cast<size_t>(script_step_of_scene(scene));
        const uint64_t start = timeline.step_retrace[step];
        // Scene 13 has no successor: the 0 is only a filler, since its end is then taken from
        // last_retrace.
        const size_t next = scene < 13 ? static_cast<size_t>(script_step_of_scene(scene + 1)) : 0;
        const uint64_t end = scene < 13 ? timeline.step_retrace[next] : timeline.last_retrace;
        // The frame rate over the scene's own step: a step that builds tables may follow it
        // before the next scene (its time is in the scene's length, not in its frames).
        const uint64_t own_end = step + 1 < timeline.step_retrace.size()
                                     ? timeline.step_retrace[step + 1]
                                     : timeline.last_retrace;
        // The counts are running totals at each step's start, so a difference gives the step's own
        // share; the last step is measured against the show's totals.
        const uint64_t frames =
            (step + 1 < timeline.step_frames.size() ? timeline.step_frames[step + 1]
                                                    : timeline.frames) -
            timeline.step_frames[step];
        const uint64_t ticks =
            (step + 1 < timeline.step_ticks.size() ? timeline.step_ticks[step + 1]
                                                   : timeline.ticks) -
            timeline.step_ticks[step];
        const double own_seconds = static_cast<double>(own_end - start) / hz;
        char line[96];
        // A step that took no time or drew no frames prints 0 instead of dividing by zero. 300
        // frames over 600 retraces at 60 Hz print as 30.0 fps.
        std::snprintf(line, sizeof line, "  S%-3d %9s %7.2f s %5.1f fps %5.2f ticks a frame  ",
                      scene, show_time_of_retrace(start, hz).c_str(),
                      static_cast<double>(end - start) / hz,
                      own_seconds > 0 ? static_cast<double>(frames) / own_seconds : 0.0,
                      frames ? static_cast<double>(ticks) / static_cast<double>(frames) : 0.0);
        std::cout << line << steps[step].about << "\n";
    }
    std::cout << "The show ends at " << show_end_text(timeline, hz) << ".\n";
    return 0;
}

bool from_time_within_show(const CommandLine& command, std::string& error) {
    const uint64_t target = command.run.from_retrace;
    // Retrace 0 is the show's start, so no measuring run is needed.
    if (target == 0) return true;
    const frontends::ShowTimeline timeline = frontends::measure_timeline(command.run, target);
    // A show that stops with an error, or before its scenes (with no display BIOS, say), says
    // why itself when it runs.
    if (!timeline.ended || timeline.exit_code != 0 || !timeline.reached[0] ||
        timeline.last_retrace > target)
        return true;
    // Only a show that ended normally at or before the target gets here: with its last retrace at
    // 6900, a target of 6899 passes and 6900 is refused.
    error = "--from " + command.from + " is beyond the show's end at " +
            show_end_text(timeline, command.fps) + " (see retrace --list-scenes)";
    return false;
}

} // namespace retrace::app
