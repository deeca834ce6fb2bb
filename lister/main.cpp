/*
 * Sets up memory reuse and installs the environment's settings, exiting with status 2 and the
 * message when one fails, then hands the arguments to Program::Main.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "lister/MemoryReuse.h"
#include "lister/Program.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
  eplist::ReuseFreedMemory();
  try {
    eplist::settings::Install(eplist::settings::ReadFromEnvironment());
  } catch (const eplist::settings::SettingsError& e) {
    std::fprintf(stderr, "eplist: %s\n", e.what());
    return 2;
  }
  eplist::Program::Main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
