// A network or FUSE client may keep pages of the database files across locks and across
// opens, and serve them after another machine wrote: on such a mount the engine drops them
// when it opens the files and after every lock; on a local disk it leaves the pages alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "isam/file_layer.h"
#include "platform/share_kind.h"
#include "tests/isam/stations.h"

namespace {

using namespace isam;
using isam_test::CallerRecord;
using isam_test::Station;

class ClientPages : public isam_test::CallersFileSetTest {
 protected:
  void TearDown() override { platform::SetMountTableForTests(""); }

  // The scratch tree mounted with the file system given.
  void MountTreeAs(const std::string& fileSystem) {
    tree_.WriteFile("mountinfo",
                    "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                    "61 28 0:51 / " +
                        std::filesystem::canonical(tree_.Path(".")).string() + " rw,relatime - " +
                        fileSystem + " server:/bbs rw\n");
    platform::SetMountTableForTests(tree_.Path("mountinfo"));
  }
};

TEST_F(ClientPages, AreDroppedAtOpenAndAfterEveryLockOnlyOnANetworkMount) {
  struct Case {
    const char* fileSystem;
    bool drops;
  };
  const Case cases[] = {
      {"fuse.glusterfs", true}, {"nfs4", true}, {"cifs", true}, {"ext4", false}, {"xfs", false}};
  int seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileSystem);
    MountTreeAs(c.fileSystem);
    Station s(1);
    const std::uint64_t beforeOpen = FsCallCounters().pageDrops;
    FileSet fs = s.Open(Base());
    const std::uint64_t atOpen = FsCallCounters().pageDrops - beforeOpen;
    // The write lock: a record added under it; then a read under the temporary read lock.
    for (int turn = 0; turn < 2; ++turn) {
      const std::uint64_t before = FsCallCounters().pageDrops;
      s.e.DbLockAll();
      ASSERT_TRUE(s.e.DbOk()) << s.e.DbErrorCode();
      std::int32_t n = 0;
      s.e.DbAddRec(fs, n, CallerRecord(++seed));
      ASSERT_TRUE(s.e.DbOk()) << s.e.DbErrorCode();
      s.e.DbUnlockAll();
      const std::uint64_t underLock = FsCallCounters().pageDrops - before;
      // The dialog, data and index files, and the guard's side file once it is there.
      if (c.drops) {
        EXPECT_GE(underLock, 3u) << "turn " << turn;
      } else {
        EXPECT_EQ(underLock, 0u) << "turn " << turn;
      }
    }
    const std::uint64_t beforeRead = FsCallCounters().pageDrops;
    EXPECT_EQ(s.e.DbUsedRecs(fs), seed);
    EXPECT_EQ(FsCallCounters().pageDrops > beforeRead, c.drops);
    EXPECT_EQ(atOpen, c.drops ? 3u : 0u);
    s.e.DbCloseFileSet(fs);
  }
}

}  // namespace
