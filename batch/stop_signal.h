#pragma once

#include <csignal>

namespace coordgame {

// The number of the first SIGINT or SIGTERM received, 0 before that. Written
// only by the signal handler; the run reads it between steps.
extern volatile std::sig_atomic_t StopSignal;

// Routes SIGINT and SIGTERM to StopSignal. The handler stays for one signal
// only: a second Ctrl-C ends the process at once, the way the user expects.
void InstallStopHandlers();

}  // namespace coordgame
