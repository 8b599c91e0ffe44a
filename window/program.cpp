#include "program.h"

#include "lattice_view.h"
#include "run_control.h"
#include "sleep.h"
#include "unit1.h"

ModelHost WindowHost() {
  return ModelHost{DrawSite, [] { Application->ProcessMessages(); }, Sleep, MaxSteps};
}

int ProgramEntry() {
  Host = WindowHost();
  return RunEntry(Form1);
}
