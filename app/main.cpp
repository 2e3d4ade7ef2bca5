#include <string>
#include <vector>

#include "app/run.h"
#include "platform/crash_points.h"

int main(int argc, char** argv) {
  platform::ArmCrashPointsFromEnvironment();  // only in a build made for tests
  return app::RunKestrel(std::vector<std::string>(argv + 1, argv + argc));
}
