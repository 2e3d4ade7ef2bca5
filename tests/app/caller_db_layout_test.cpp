// The callers database's shape as kestrel-check expects it is the shape the callers database
// layer creates, and every key text of a caller fits its index exactly.
#include "app/caller_db_layout.h"

#include <gtest/gtest.h>

#include "app/caller_db.h"
#include "isam/file_set_shape.h"
#include "tests/app/caller_db_fixture.h"

namespace app_test {
namespace {

class CallerDbLayoutTest : public CallerDbFixture {
 protected:
  CallerDbLayoutTest() : CallerDbFixture(platform::LocalDateTime{2026, 3, 2, 12, 0, 0, 0}) {}
};

TEST_F(CallerDbLayoutTest, TheLayerCreatesTheLayoutsShape) {
  bool created = false;
  ASSERT_TRUE(app::CreateCallerDb(created));
  EXPECT_TRUE(created);
  isam::FileSet db;
  isam::DbOpenFileSet(db, app::CallerDbName(), true, false, false, false);
  ASSERT_TRUE(isam::DbOk()) << isam::DbErrorCode();
  isam::FileSetShape shape;
  ASSERT_TRUE(isam::DescribeFileSet(isam::DefaultEngine(), db, shape));
  isam::DbCloseFileSet(db);

  EXPECT_EQ(shape.recordLength, app::kCallerRecordLength);
  EXPECT_EQ(shape.usedRecords, 0);
  ASSERT_EQ(shape.keyCount, app::kCallerKeyCount);
  const isam::KeyDescs expected = app::CallerKeyDescs();
  app::CallerRec rec;
  app::ClearCaller(rec, 3);
  rec.name = "JOHN Q SMITH";
  for (std::uint16_t k = 1; k <= app::kCallerKeyCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(shape.keys[k - 1u].length, expected[k - 1u].length);
    EXPECT_EQ(shape.keys[k - 1u].duplicates != 0, expected[k - 1u].duplicates != 0);
    EXPECT_EQ(shape.keyEntries[k - 1u], 0);
    EXPECT_EQ(app::CallerKey(rec, k).size(), expected[k - 1u].length);
  }
}

}  // namespace
}  // namespace app_test
