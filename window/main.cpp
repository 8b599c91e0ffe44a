/*
 * Returns 1 before any platform object is built when no display is found; otherwise ProgramEntry's
 * result is the exit status.
 */
#include <cstdio>

#include "platform/application.h"
#include "platform/platform_session.h"
#include "window/program.h"

int main(int argc, char** argv) {
  if (const auto missing = MissingDisplay()) {
    std::fprintf(stderr, "coordgame: %s\n", missing->c_str());
    return 1;
  }
  PlatformSession platform(argc, argv);
  TApplication application;
  return ProgramEntry();
}
