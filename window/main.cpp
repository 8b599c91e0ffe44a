#include <cstdio>

#include "application.h"
#include "platform_session.h"
#include "program.h"

int main(int argc, char** argv) {
  if (const auto missing = MissingDisplay()) {
    std::fprintf(stderr, "coordgame: %s\n", missing->c_str());
    return 1;
  }
  PlatformSession platform(argc, argv);
  TApplication application;
  return ProgramEntry();
}
