/*
 * Gives the run one reader over the node's activity log and the steps that open and close it.
 * SetActivityLogPlace stores the master path and file name in the run state, and OpenActivityLog
 * later joins them into the file's path. Opening puts the reader at the file's end with a 128-byte
 * buffer and consumes the closing line end. Any failure noted in the reader's status ends the run
 * through FatalError.
 */
#include "app/activity_log_steps.h"

#include <string>

#include "app/run_state.h"
#include "console/activity.h"
#include "console/error_paths.h"
#include "platform/dos_file.h"
#include "platform/file_problem.h"
#include "platform/heap_budget.h"

namespace app {
namespace {

constexpr std::uint16_t kLogBufferSize = 128;

}  // namespace

ActivityLog& TheActivityLog() {
  // The heap budget must outlive the reader, which gives its buffer back when destroyed.
  platform::TheHeap();
  static ActivityLog log;
  return log;
}

void SetActivityLogPlace(std::string_view masterPath, std::string_view activityFileName) {
  TheRun().activityLog = ActivityLogPlace{std::string(masterPath), std::string(activityFileName)};
}

void OpenActivityLog() {
  const ActivityLogPlace& place = TheRun().activityLog;
  const std::string name = place.masterPath + place.fileName;
  ActivityLog& log = TheActivityLog();
  LogAssign(log, name);
  LogOpen(log, kLogBufferSize);
  // Only nothing at the name is "not found"; anything else there fails the open.
  if (platform::OpenFoundNothing(LogStatus(), name)) {
    console::SetErrorDetail(platform::DescribeFileProblem(name, 0));
    console::FatalError("ERROR! " + place.fileName +
                        " not found in the Master Path.  Program Halted!");
  }
  // Stops the run on any open failure other than nothing at the name, before a read is tried.
  EndRunIfLogUnread();
  console::ShowActivity("Opening the ACTIVITY LOG...", console::kStatusLine);
  LogLine closingLineEnd;
  // For a log ending "A\r\nB\r\n", this read meets the final line feed first, so it gives an empty
  // line and eats the CR before it; the next read gives "B".
  LogReadLine(log, closingLineEnd);
  EndRunIfLogUnread();
}

void EndRunIfLogUnread() {
  if (LogStatus() == 0) return;
  const ActivityLogPlace& place = TheRun().activityLog;
  console::SetErrorDetail(platform::DescribeReadProblem(
      place.masterPath + place.fileName, LogFailureOffset(), LogFailureSystemError()));
  console::FatalError("ERROR!  Opening " + place.fileName + ".  Program Halted!");
}

void CloseActivityLog() {
  console::ShowActivity("Closing the ACTIVITY LOG...", console::kStatusLine);
  LogClose(TheActivityLog());
}

}  // namespace app
