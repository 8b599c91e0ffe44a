#pragma once

#include <csignal>

namespace coordgame {

// The number of the first SIGINT, SIGTERM, SIGHUP or SIGUSR1 received, 0 before that.
// Written only by the signal handler; the run reads it between steps.
extern volatile std::sig_atomic_t StopSignal;

// Routes SIGINT, SIGTERM, SIGHUP (the terminal closed) and SIGUSR1 to StopSignal. The
// handler stays for one signal only: a second Ctrl-C ends the process at once,
// the way the user expects. SIGPIPE is ignored: a write to a pipe whose reader
// has gone fails with EPIPE, which the run takes as a quiet stop (`--csv - |
// head`), and a closed stderr pipe no longer kills a run that writes files.
void InstallStopHandlers();

}  // namespace coordgame
