/*
 * Connects the form's event names to handlers that forward to run control; a Start refused for
 * depth becomes an exception worded for the user.
 */
#include "window/unit1.h"

#include "platform/exception.h"
#include "window_model/run_control.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(TComponent* Owner)
    : TForm(Owner, "TForm1", StoredFormDescription("TForm1"),
            {{"StartClick", [this](TObject* sender) { StartClick(sender); }},
             {"StopContinueClick", [this](TObject* sender) { StopContinueClick(sender); }},
             {"ExitClick", [this](TObject* sender) { ExitClick(sender); }}}),
      Start(Published<TButton>("Start")),
      StopContinue(Published<TButton>("StopContinue")),
      Exit(Published<TButton>("Exit")) {}

std::string RunDepthMessage() {
  return "Start was ignored: " + std::to_string(MaxRunDepth) +
         " runs are already running inside one another. Click Exit or let a run end first.";
}

// StartRun returns only when its run has ended, so later clicks are handled while this call is
// still on the stack. A second Start therefore nests inside the first.
void TForm1::StartClick(TObject*) {
  try {
    StartRun();
  } catch (const RunDepthError&) {
    // Only the refused Start ends here; the run it interrupted goes on.
    throw Exception(RunDepthMessage());
  }
}

void TForm1::StopContinueClick(TObject*) { ToggleRunning(); }

void TForm1::ExitClick(TObject*) { RequestExit(); }
