#include "frontends/stop_signals.h"

#include <csignal>

namespace retrace::frontends {

namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void note_stop_signal(int signal_number) {
    received = 1;
    std::signal(signal_number, SIG_DFL);
}

// A signal the program was started with ignored (a background job of a script ignores
// SIGINT) stays ignored, as the window front end's library also leaves it.
void catch_unless_ignored(int signal_number) {
    if (std::signal(signal_number, note_stop_signal) == SIG_IGN)
        std::signal(signal_number, SIG_IGN);
}

} // namespace

void install_stop_signals() {
    received = 0;
    catch_unless_ignored(SIGINT);
    catch_unless_ignored(SIGTERM);
}

bool stop_signal_received() {
    return received != 0;
}

} // namespace retrace::frontends
