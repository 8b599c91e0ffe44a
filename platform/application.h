#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/component.h"
#include "platform/exception.h"

class TForm;

// The application object: owns the forms, runs the message loop and shows
// errors. One exists while the program runs, reachable as Application; it
// needs the window system to be up (PlatformSession).
class TApplication : public TComponent {
 public:
  // The program's icon, for the application and its windows, when the
  // program carries one at this resource path.
  static constexpr const char* IconResource = ":/application/icon.png";

  TApplication();
  ~TApplication() override;

  // Runs the registered initialisation steps; there are none.
  void Initialize() {}

  // Constructs a T owned by the application and stores it in `reference`;
  // the first form created is the main form. If the construction throws,
  // `reference` is null and the error passes on.
  template <class T>
  void CreateForm(T*& reference) {
    reference = nullptr;
    reference = Own(std::make_unique<T>(this));
    if (mainForm_ == nullptr) mainForm_ = reference;
  }

  // Shows the main form, then handles messages until Terminated. Returns at
  // once when there is no main form.
  void Run();
  // Handles every pending message, then returns. A close of the main form
  // met here only marks the application as terminating.
  void ProcessMessages();
  // Marks the application as terminating: the main message loop ends as soon
  // as it regains control.
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }

  TForm* MainForm() const { return mainForm_; }

  // Shows the error box with the exception's message and returns when it has
  // been dismissed.
  void ShowException(const Exception& error);
  // What ShowException shows the message with; by default a modal message
  // box. Tests replace it to see errors without a person at the screen.
  using ErrorBox = std::function<void(const std::string& message)>;
  void SetErrorBox(ErrorBox box) { errorBox_ = std::move(box); }

 private:
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  ErrorBox errorBox_;
};

extern TApplication* Application;

// The boundary around every event handler: runs `handler`; an Exception is
// shown with its message, another std::exception with what(), anything else
// as an empty message. Nothing escapes, so no error crosses Qt's dispatch.
void CallEventHandler(const std::function<void()>& handler);
