#include "app/share_check.h"

#include <string>

#include "app/run_state.h"
#include "console/error_paths.h"
#include "isam/isam.h"
#include "platform/dos_name.h"
#include "platform/share_kind.h"

namespace app {

void CheckDatabaseShare() {
  const RunState& run = TheRun();
  if (run.host.NetworkKind() != isam::kNetKindDosShare) return;
  const std::string_view given = run.options.databaseDirectory.view();
  const std::string_view directory = given.empty() ? std::string_view(".") : given;
  std::string linuxDirectory = platform::ToLinuxPath(directory).value_or(std::string(directory));
  while (linuxDirectory.size() > 1 && linuxDirectory.back() == '/') linuxDirectory.pop_back();
  const platform::ShareCheck check = platform::CheckShareForNodes(linuxDirectory);
  switch (check.result) {
    case platform::ShareCheck::Result::kShared:
      return;
    case platform::ShareCheck::Result::kOneMachine:
      console::LogError(platform::OneMachineNoteText(check));
      return;
    case platform::ShareCheck::Result::kRefused:
      console::SetErrorDetail({platform::ShareRefusalText(linuxDirectory, check)});
      std::string message = "ERROR!  Database on ";
      message += check.fileSystem;
      message += ", whose locks stay on this machine: use GlusterFS, NFS or SMB.  Program Halted!";
      console::EarlyHalt(message);
  }
}

}  // namespace app
