/*
 * Keys each note by the run's node number and passes the run's fixed day, so the nodes' notes are
 * kept apart in one file.
 */
#include "app/said_today.h"

#include <string>

#include "app/run_state.h"
#include "platform/once_a_day.h"

namespace app {

bool FirstTodayForNode(std::string_view note) {
  const RunState& run = TheRun();
  platform::OnceADay memory{std::string(kSaidTodayFile)};
  return memory.FirstToday("node " + std::to_string(run.site.nodeNumber) + ": " + std::string(note),
                           run.day);
}

}  // namespace app
