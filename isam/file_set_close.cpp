// Closing file sets: DbCloseFileSet and the closing of all at engine stop and program exit.
#include <algorithm>

#include "isam/change_group.h"
#include "isam/data_file_date.h"
#include "isam/data_header.h"
#include "isam/engine_state.h"
#include "isam/network.h"
#include "isam/records.h"

namespace isam {

FileSetImpl::FileSetImpl() = default;
FileSetImpl::~FileSetImpl() = default;

bool FileSetImpl::SharedMultiUser() const {
  return lockState != nullptr && engine != nullptr && engine->netKind != kNetKindNone;
}

int EngineState::CloseFileSet(FileSetImpl& f) {
  if (!IsOpen(&f)) return kDbErrNotInOpenList;
  // A change group left open is committed: each of its operations reported success, and
  // the close is the program's word that it is done.
  const int groupErr = EndAnyGroup(f);
  if (f.lockState && f.lockState->writeLockHeld) {
    if (ReleaseLocks(f) != 0) return kDbErrReleaseLocks;
  }
  if ((f.lockState == nullptr || netKind == kNetKindNone) && !f.saveMode && !f.readOnly) {
    if (f.keyCount > 0) {
      if (int err = cache.FlushFileSetWithHeaders(f, true)) return err;
    }
    // W4: changes on disk first, then the header that clears the in-use byte, then that too.
    if (f.modified) {
      if (int err = MakeChangesDurable(f)) return err;
    }
    if (int err = WriteDataHeader(f)) return err;
    f.Data().headerDirty = false;
    if (f.modified) {
      if (int err = FlushDataFile(f)) return err;
    }
  }
  KeepDataFileOnDay(f);
  bool closeFailed = false;
  bool dialogInUse = f.lockState ? !f.lockState->noLocksMode : f.saveMode;
  if (dialogInUse && f.dialog.IsOpen() && FsClose(f.dialog) != 0) closeFailed = true;
  f.lockState.reset();
  cache.DiscardFileSet(f);
  if (f.keyCount > 0 && f.index.IsOpen() && FsClose(f.index) != 0) closeFailed = true;
  if (f.data.IsOpen() && FsClose(f.data) != 0) closeFailed = true;
  f.id = 0;
  auto it = std::find_if(openList.begin(), openList.end(),
                         [&](const auto& entry) { return entry.get() == &f; });
  openList.erase(it);  // frees the file set, its descriptors and its list entry
  if (closeFailed) return kDbErrCloseFailed;
  return groupErr;
}

void Engine::DbCloseFileSet(FileSet& fileSet) {
  EngineState& e = *state_;
  FileSetImpl* f = nullptr;
  if (e.EnterOperation(fileSet, true, 0, f)) {
    int err = e.CloseFileSet(*f);
    e.SetStatus(err);
    if (err == 0 || err == kDbErrCloseFailed) fileSet = FileSet();
    f = nullptr;  // gone (no LockState to leave)
  }
  e.LeaveOperation(f);
}

}  // namespace isam
