#pragma once

#include <memory>
#include <optional>
#include <string>

class QApplication;

// Why no window can be opened here, judged from the environment before Qt
// is started: neither QT_QPA_PLATFORM nor a display (DISPLAY,
// WAYLAND_DISPLAY) is set. Empty when a window system may be reachable.
std::optional<std::string> MissingDisplay();

// Brings the window system up for the life of the object and takes it down
// afterwards. If Qt cannot start it (a display that does not answer, no
// usable platform plugin), prints one line saying so on stderr and ends the
// process with exit code 1, instead of Qt's abort.
class PlatformSession {
 public:
  PlatformSession(int& argc, char** argv);
  ~PlatformSession();
  PlatformSession(const PlatformSession&) = delete;
  PlatformSession& operator=(const PlatformSession&) = delete;

 private:
  std::unique_ptr<QApplication> application_;
};

// The hint printed with every failure to open a window.
inline constexpr const char* DisplayHint =
    "QT_QPA_PLATFORM=offscreen or a virtual X server such as Xvfb can stand in for a display";
