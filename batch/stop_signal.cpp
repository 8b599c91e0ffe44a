#include "batch/stop_signal.h"

#include <signal.h>

#include "run/output_file.h"

namespace coordgame {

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
  // A closed terminal: the run stops as for Ctrl-C and keeps what it reached.
  sigaction(SIGHUP, &action, nullptr);
  // A scheduler's warning before a time limit (sbatch --signal=B:USR1@120):
  // the run stops the same way, and checkpoints when asked to.
  sigaction(SIGUSR1, &action, nullptr);
  // A reader that goes away is seen as EPIPE at the write, not as a signal
  // that would end the process with every row of a CSV file lost.
  std::signal(SIGPIPE, SIG_IGN);
  // A write blocked on a reader that never reads ends at the stop instead
  // of keeping the process past it.
  StopWaitingWhen(&StopSignal);
}

}  // namespace coordgame
