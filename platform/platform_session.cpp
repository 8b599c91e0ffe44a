/*
 * Starts Qt with a temporary message handler, so that a fatal startup error ends in one readable
 * line. The handler and the constructor share the two file-level variables below.
 */
#include "platform/platform_session.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace {

std::string firstWarning;
QtMessageHandler previousHandler = nullptr;

// While Qt starts: keep the first complaint, and turn a fatal error into one
// clear line and exit code 1.
void StartupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) {
    // The earliest complaint is preferred to the fatal message itself.
    const std::string reason = firstWarning.empty() ? message.toStdString() : firstWarning;
    std::fprintf(stderr, "coordgame: cannot open a window: %s (%s)\n", reason.c_str(), DisplayHint);
    std::fflush(stderr);
    // Must not return, as Qt aborts after a fatal message; _Exit also skips static destructors.
    std::_Exit(1);
  }
  if (type != QtDebugMsg && firstWarning.empty()) firstWarning = message.toStdString();
}

// A variable set to an empty string counts as unset.
bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

std::optional<std::string> MissingDisplay() {
  if (IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return {};
  return std::string("cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); ") +
         DisplayHint;
}

PlatformSession::PlatformSession(int& argc, char** argv) {
  previousHandler = qInstallMessageHandler(StartupMessageHandler);
  application_ = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(previousHandler);
  QApplication::setQuitOnLastWindowClosed(false);
}

// Defined here because unique_ptr needs the complete QApplication to delete it.
PlatformSession::~PlatformSession() = default;
