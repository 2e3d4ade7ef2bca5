// Shows the console as a run draws it, then raises the error window through the fatal path, so
// that the windows, the shadow and the countdown can be looked at in a terminal:
//   build/console_showcase ["error message"]
// It writes its error-log entry to KESTREL.ERR in the current directory.
#include <string>

#include "app/run.h"
#include "app/site_config.h"
#include "console/activity.h"
#include "console/error_paths.h"
#include "platform/clock.h"
#include "platform/dates.h"
#include "platform/screen_kit.h"

int main(int argc, char** argv) {
  std::string message = argc > 1 ? argv[1] : "ERROR!  Opening ACTIVITY.003.  Program Halted!";
  platform::KitStart();
  platform::DateUnitStart();
  console::SetErrorLogPlace("", 3);
  console::RegisterReleaseSteps({nullptr, [] { return true; }, nullptr});
  if (!console::OpenConsole()) return 1;
  console::ShowStartDisplay(app::StartBanner(), app::kCreditLine);
  console::ShowActivity("Opening ACTIVITY.003", console::kStatusLine);
  console::ShowActivity("Adding JOHN SMITH", console::kCallerLine);
  console::ShowActivity("Retry 1", console::kRetryLine);
  platform::TheClock().Sleep(1500);
  console::FatalError(message);
}
