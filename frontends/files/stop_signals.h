// The signals that end a headless run or an export from outside, caught so that no output is
// left half-written under its own or a temporary name. The handlers only note the signal; the
// front end acts on it at its next retrace (or between two files of an export):
//
// - SIGINT, SIGTERM and SIGHUP (Ctrl+C, a stop asked for, the terminal closed) end the show
//   the way ESC does (exit code 0, every output finished). A render stopped so writes nothing
//   and exits with interrupted_exit_code, the shell's code for a program ended by Ctrl+C.
// - Those whose default ends the program at once (SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
//   SIGVTALRM, SIGPROF, SIGXCPU) end the run with nothing kept; the program then ends by the
//   same signal, as it would have by default (SIGQUIT with its core dump, where the system
//   writes one), so that whoever sent it sees it.
// - SIGPIPE and SIGXFSZ (a reader gone, a file size limit) are caught and do nothing: the
//   write that met them fails and is reported as any failed write is.
//
// A second signal of the same kind is not caught: it ends the program at once, for a run that
// no longer reaches a retrace. A signal the program was started with ignored (a background
// job of a script ignores SIGINT), or that something else already handles, is left as it is.
// SIGKILL and SIGSTOP cannot be caught: a run killed so leaves its temporary files.
#pragma once

namespace retrace::frontends {

inline constexpr int interrupted_exit_code = 130;

void install_stop_signals();
// A signal has asked the run to end (either kind).
bool stop_signal_received();
// The signal that asked the run to end with nothing kept; 0 when none did.
int discarding_signal_received();
// Says that the run stopped on `signal_number` with nothing written and ends the program by
// that signal's default action. The caller has taken its files back first.
[[noreturn]] void end_by_signal(int signal_number);

} // namespace retrace::frontends
