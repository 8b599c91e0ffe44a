/*
 * Keeps one application object reachable through a global pointer, pumps Qt's events until a flag
 * is set, and turns whatever an event handler throws into a message. Handlers run inside
 * CallEventHandler, which passes the text to the application's error box, or to stderr while no
 * application exists.
 */
#include "platform/application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>

#include "platform/form.h"

TApplication* Application = nullptr;

namespace {

void ShowModalErrorBox(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                  QString::fromStdString(message), QMessageBox::Ok);
  box.exec();
}

}  // namespace

TApplication::TApplication() : TComponent(nullptr), errorBox_(ShowModalErrorBox) {
  Application = this;
  if (QFile::exists(IconResource)) QApplication::setWindowIcon(QIcon(IconResource));
}

TApplication::~TApplication() {
  // Forms go while Application and errorBox_ are still usable; the base destructor would reach
  // them only after errorBox_ is gone.
  DestroyOwned();
  if (Application == this) Application = nullptr;
}

void TApplication::Run() {
  if (mainForm_ == nullptr) return;
  mainForm_->Show();
  while (!terminated_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::ShowException(const Exception& error) { errorBox_(error.Message); }

void CallEventHandler(const std::function<void()>& handler) {
  std::string message;
  try {
    handler();
    return;
  } catch (const Exception& error) {
    message = error.Message;
  } catch (const std::exception& error) {
    message = error.what();
  } catch (...) {
  }
  // Reached only after an error; the catch blocks have ended, so just the copied text is used.
  if (Application != nullptr) {
    Application->ShowException(Exception(message));
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}
