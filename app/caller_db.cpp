// Engine and database stages of a run. The callers database does not exist yet: each stage is
// an empty step that succeeds.
#include "app/caller_db.h"

namespace app {

bool StartEngine() {
  return true;
}
bool StopEngine() {
  return true;
}
void DeleteCallerDb() {}
void OpenCallerDb() {}
void CloseCallerDb() {}
void ReleaseCallerDb() {}

}  // namespace app
