#include "batch/stop_signal.h"

#include <signal.h>

volatile std::sig_atomic_t StopSignal = 0;

namespace {
void RecordStop(int signal) { StopSignal = signal; }
}  // namespace

void InstallStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = RecordStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}
