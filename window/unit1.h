#pragma once

#include "platform/button.h"
#include "platform/form.h"

// The main window: the lattice picture and the three buttons that drive a
// run. Built from its stored description (unit1.form); it handles nothing but
// the three clicks.
class TForm1 : public TForm {
 public:
  explicit TForm1(TComponent* Owner);

  TButton* const Start;
  TButton* const StopContinue;
  TButton* const Exit;

  // Starts a run and returns when it has ended.
  void StartClick(TObject* Sender);
  // Pauses a running run, resumes a paused one.
  void StopContinueClick(TObject* Sender);
  // Ends the current run and every later one; the window stays open.
  void ExitClick(TObject* Sender);
};

// The one main window; null until it has been created, and again if its
// creation failed.
extern TForm1* Form1;
