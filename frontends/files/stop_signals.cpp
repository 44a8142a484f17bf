#include "frontends/files/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

namespace retrace::frontends {

namespace {

struct CaughtSignal {
    int number;
    const char* name;
};
constexpr CaughtSignal finishing[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
constexpr CaughtSignal discarding[] = {
    {SIGQUIT, "SIGQUIT"},     {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"}};
constexpr int failing_writes[] = {SIGPIPE, SIGXFSZ};

volatile std::sig_atomic_t finish_received = 0;
volatile std::sig_atomic_t discard_received = 0;

// Only notes the signal; the next of its kind ends the program at once.
extern "C" void note_finishing_signal(int signal_number) {
    finish_received = 1;
    std::signal(signal_number, SIG_DFL);
}
extern "C" void note_discarding_signal(int signal_number) {
    discard_received = signal_number;
    std::signal(signal_number, SIG_DFL);
}
extern "C" void let_the_write_fail(int) {}

// A signal is caught only where it would take its default action: one the program was
// started with ignored stays ignored, and one another part of the process handles (a
// profiler's SIGPROF) stays with it. This file's own handlers are installed again by a
// later run in the same process.
void catch_signal(int signal_number, void (*handler)(int)) {
    struct sigaction now {};
    if (::sigaction(signal_number, nullptr, &now) != 0) return;
    const bool ours = now.sa_handler == note_finishing_signal ||
                      now.sa_handler == note_discarding_signal ||
                      now.sa_handler == let_the_write_fail;
    if ((now.sa_flags & SA_SIGINFO) != 0 || (now.sa_handler != SIG_DFL && !ours)) return;
    struct sigaction caught {};
    caught.sa_handler = handler;
    sigemptyset(&caught.sa_mask);
    caught.sa_flags = SA_RESTART;
    ::sigaction(signal_number, &caught, nullptr);
}

} // namespace

void install_stop_signals() {
    finish_received = 0;
    discard_received = 0;
    for (const CaughtSignal& s : finishing) catch_signal(s.number, note_finishing_signal);
    for (const CaughtSignal& s : discarding) catch_signal(s.number, note_discarding_signal);
    for (const int number : failing_writes) catch_signal(number, let_the_write_fail);
}

bool stop_signal_received() {
    return finish_received != 0 || discard_received != 0;
}

int discarding_signal_received() {
    return discard_received;
}

void end_by_signal(int signal_number) {
    const char* name = "a signal";
    for (const CaughtSignal& s : discarding)
        if (s.number == signal_number) name = s.name;
    std::cerr << "retrace: stopped by " << name << "; nothing written" << std::endl;
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal_number, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    // Not reached for a signal whose default ends the program.
    std::_Exit(128 + signal_number);
}

} // namespace retrace::frontends
