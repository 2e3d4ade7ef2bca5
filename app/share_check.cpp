/*
 * Judges, from the mount that holds the callers database directory, whether the database can be
 * shared between nodes, and explains a refusal. Each function resolves the directory afresh from
 * the run's options and looks up its mount. CheckDatabaseShare acts only for the DOS-share network
 * kind: it returns, writes a once-a-day note, or halts the run.
 */
#include "app/share_check.h"

#include <optional>
#include <string>

#include "app/run_state.h"
#include "app/said_today.h"
#include "console/error_paths.h"
#include "isam/isam.h"
#include "platform/dos_name.h"
#include "platform/share_kind.h"

namespace app {

namespace {

std::string DatabaseDirectory() {
  const std::string_view given = TheRun().options.databaseDirectory.view();
  // An empty directory option stands for the current directory; a path that cannot be mapped to
  // Linux is used as given.
  const std::string_view directory = given.empty() ? std::string_view(".") : given;
  std::string linuxDirectory = platform::ToLinuxPath(directory).value_or(std::string(directory));
  while (linuxDirectory.size() > 1 && linuxDirectory.back() == '/') linuxDirectory.pop_back();
  return linuxDirectory;
}

}  // namespace

bool FilesOutOfStepAreDamage() {
  const std::optional<platform::MountEntry> mount = platform::MountHolding(DatabaseDirectory());
  // False when no mount is found, as well as when the mount's client may serve old copies; only a
  // known mount whose client cannot serve them counts as damage.
  return mount && !platform::ClientMayServeOldCopies(*mount);
}

void RefuseFilesOutOfStep() {
  const std::string directory = DatabaseDirectory();
  const std::optional<platform::MountEntry> mount = platform::MountHolding(directory);
  const std::string share =
      mount ? mount->fileSystem + " at " + mount->mountPoint : "the share holding " + directory;
  console::SetErrorDetail(
      {share + ": the database files read after the lock are not the ones the last writer left "
               "(code 10365): the share's client served an older copy of some of them",
       "nothing was changed; run kestrel-check --probe-share in " + directory +
           " on two machines: it names the mount options that keep a client from serving old "
           "copies"});
  // Only the node's first refusal of the day gets a full error log entry; later ones are passed as
  // already said today.
  const bool first = FirstTodayForNode("served old data");
  console::FatalError(kFilesOutOfStepMessage,
                      first ? console::LogEntry::kWrite : console::LogEntry::kSaidToday);
}

void CheckDatabaseShare() {
  const RunState& run = TheRun();
  if (run.host.NetworkKind() != isam::kNetKindDosShare) return;
  const std::string linuxDirectory = DatabaseDirectory();
  const platform::ShareCheck check = platform::CheckShareForNodes(linuxDirectory);
  switch (check.result) {
    case platform::ShareCheck::Result::kShared:
      return;
    case platform::ShareCheck::Result::kOneMachine:
      // Once a node and day: a busy day's runs would fill the log with it.
      if (FirstTodayForNode("nodes on one machine")) {
        console::LogError(platform::OneMachineNoteText(check));
      }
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
