#pragma once

#include "platform/application.h"
#include "platform/exception.h"
#include "window_model/host.h"

// The model's host in the window program: DrawSite paints on Form1, pending
// messages are Application's, Sleep flushes painting while it waits, runs
// last MaxSteps steps.
ModelHost WindowHost();

// The entry's guarded block for the main form class Form, stored in `form`:
// initialise the application, create the form, run the message loop. An
// Exception that escapes is shown with its message, anything else as an
// empty error box; the result is 0 either way. Application must exist.
template <class Form>
int RunEntry(Form*& form) {
  try {
    Application->Initialize();
    Application->CreateForm(form);
    Application->Run();
  } catch (const Exception& error) {
    Application->ShowException(error);
  } catch (...) {
    try {
      throw Exception("");
    } catch (const Exception& error) {
      Application->ShowException(error);
    }
  }
  return 0;
}

// The program's entry once the platform is up: fills Host, then runs the
// main window until it is closed. Returns 0.
int ProgramEntry();
