#include "frontends/stop_signals.h"

#include <csignal>

namespace retrace::frontends {

namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void note_stop_signal(int signal_number) {
    received = 1;
    std::signal(signal_number, SIG_DFL);
}

} // namespace

void install_stop_signals() {
    received = 0;
    std::signal(SIGINT, note_stop_signal);
    std::signal(SIGTERM, note_stop_signal);
}

bool stop_signal_received() { return received != 0; }

} // namespace retrace::frontends
