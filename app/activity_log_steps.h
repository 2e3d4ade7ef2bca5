#pragma once
// The run's two steps around the node's activity log: opened for backward reading before the
// database stage, closed after it.
#include <string_view>

#include "app/activity_log.h"

namespace app {

// The run's reader over the node's activity log.
ActivityLog& TheActivityLog();

// Where the node's log lives: the master path (ending in "\") and the activity file name, as
// the configuration gives them. Set before OpenActivityLog.
void SetActivityLogPlace(std::string_view masterPath, std::string_view activityFileName);

// Opens the log at its end and consumes the line end that closes the file, so the first
// LogReadLine gives the last line. A missing or unopenable log ends the run (FatalError).
void OpenActivityLog();
void CloseActivityLog();

}  // namespace app
