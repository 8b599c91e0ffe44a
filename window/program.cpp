#include "window/program.h"

#include "model/run_control.h"
#include "platform/sleep.h"
#include "window/lattice_view.h"
#include "window/unit1.h"

ModelHost WindowHost() {
  return ModelHost{DrawSite, [] { Application->ProcessMessages(); }, Sleep, MaxSteps};
}

int ProgramEntry() {
  Host = WindowHost();
  return RunEntry(Form1);
}
