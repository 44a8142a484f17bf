// SIGINT and SIGTERM for the headless front end: the handler only notes the signal, and the
// front end ends the show at its next retrace the way ESC does (exit code 0, every output
// finished). A second signal is not caught: it ends the program at once, for a run that
// no longer reaches a retrace. A render stopped so writes nothing and exits with
// interrupted_exit_code, the shell's code for a program ended by Ctrl+C.
#pragma once

namespace retrace::frontends {

inline constexpr int interrupted_exit_code = 130;

void install_stop_signals();
bool stop_signal_received();

} // namespace retrace::frontends
