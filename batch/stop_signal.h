#pragma once

#include <csignal>

// The number of the first SIGINT, SIGTERM or SIGHUP received, 0 before that.
// Written only by the signal handler; the run reads it between steps.
extern volatile std::sig_atomic_t StopSignal;

// Routes SIGINT, SIGTERM and SIGHUP (the terminal closed) to StopSignal. The
// handler stays for one signal only: a second Ctrl-C ends the process at once,
// the way the user expects. SIGPIPE keeps its default: `--csv - | head` ends
// the run quietly once the reader has gone.
void InstallStopHandlers();
