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

// Ends the run when a read of the node's log failed (LogStatus): with the failed open's
// message, and the file, the offset and the reason on standard error. Nothing read from a log
// whose reading failed is ever recorded: a failed read is not the log's start.
void EndRunIfLogUnread();

}  // namespace app
