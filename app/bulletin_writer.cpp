// The display file is written from the callers database; until it exists this is an empty step.
#include "app/bulletin_writer.h"

namespace app {

void WriteBulletin() {}

}  // namespace app
