#include "window/unit1.h"

#include "model/run_control.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(TComponent* Owner)
    : TForm(Owner, "TForm1", StoredFormDescription("TForm1"),
            {{"StartClick", [this](TObject* sender) { StartClick(sender); }},
             {"StopContinueClick", [this](TObject* sender) { StopContinueClick(sender); }},
             {"ExitClick", [this](TObject* sender) { ExitClick(sender); }}}),
      Start(Published<TButton>("Start")),
      StopContinue(Published<TButton>("StopContinue")),
      Exit(Published<TButton>("Exit")) {}

void TForm1::StartClick(TObject*) { StartRun(); }

void TForm1::StopContinueClick(TObject*) { ToggleRunning(); }

void TForm1::ExitClick(TObject*) { RequestExit(); }
