/*
 * Installs the window's callbacks in Host before RunEntry creates the form, since a run started
 * there paints through them.
 */
#include "window/program.h"

#include "platform/sleep.h"
#include "window/lattice_view.h"
#include "window/unit1.h"
#include "window_model/run_control.h"

ModelHost WindowHost() {
  return ModelHost{DrawSite, [] { Application->ProcessMessages(); }, Sleep, MaxSteps};
}

int ProgramEntry() {
  Host = WindowHost();
  return RunEntry(Form1);
}
