/*
 * Checks the engine's start and stop rules: the class of each error code, calls made before start,
 * a second start, the network kinds and station range, and how the buffer pool's size follows the
 * spec and the heap budget. The buffer pool tests shrink the shared heap budget or inject
 * allocation failures. Their fixture restores the limit and clears failures afterwards so that
 * later tests see the normal heap. Each test builds its own Engine, except the last, which drives
 * the free functions on the default engine.
 */
#include <gtest/gtest.h>

#include "isam/engine_internals.h"
#include "isam/engine_state.h"
#include "isam/isam.h"
#include "platform/heap_budget.h"

namespace {

using namespace isam;

// Each row pairs a code with its expected class. Code 0 is the only row in class 0, and the named
// constants all fall in class 4.
TEST(ErrorClass, EveryListedClass) {
  struct Case {
    std::int16_t code;
    std::uint16_t cls;
  };
  const Case cases[] = {
      {0, 0},
      {9900, 1},
      {9903, 1},
      {10200, 1},
      {10210, 1},
      {10230, 1},
      {10299, 1},
      {10410, 1},
      {10110, 2},
      {10305, 2},
      {10330, 2},
      {10332, 2},
      {10335, 2},
      {10355, 2},
      {10397, 2},
      {10399, 2},
      {10001, 3},
      {10003, 3},
      {10009, 3},
      {9901, 4},
      {9904, 4},
      {10000, 4},
      {10010, 4},
      {10140, 4},
      {10199, 4},
      {10300, 4},
      {10398, 4},
      {10445, 4},
      {10455, 4},
      {kDbErrPageDamaged, 4},
      {kDbErrChainDamaged, 4},
      {kDbErrBufferSize, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorClassOf(c.code), c.cls) << c.code;
}

TEST(EngineFrame, OperationsBeforeStartFailWith10455) {
  Engine e;
  FileSet none;
  // A default FileSet handle is enough, because the not-started check comes first. Even
  // DbExitEngine reports kDbErrNotStarted, and that code's class is 4.
  e.DbCloseFileSet(none);
  EXPECT_FALSE(e.DbOk());
  EXPECT_EQ(e.DbErrorCode(), kDbErrNotStarted);
  e.DbDeleteFileSet("X");
  EXPECT_EQ(e.DbErrorCode(), kDbErrNotStarted);
  e.DbExitEngine();
  EXPECT_EQ(e.DbErrorCode(), kDbErrNotStarted);
  EXPECT_EQ(e.DbErrorClass(), 4);
}

TEST(EngineFrame, SecondStartFailsWith10450AndChangesNothing) {
  Engine e;
  EXPECT_EQ(e.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 0), 8);
  EXPECT_TRUE(e.DbOk());
  EXPECT_EQ(e.DbErrorClass(), 0);
  // Spec 0 would size the pool differently. SlotCount staying at 8 shows the refused start changed
  // nothing.
  e.DbInitEngine(kNetKindNone, 0, 0);
  EXPECT_EQ(e.DbErrorCode(), kDbErrStarted);
  EXPECT_EQ(isam::StateOf(e).cache.SlotCount(), 8);
  e.DbExitEngine();
  EXPECT_TRUE(e.DbOk());
  // The first exit stopped the engine, so a second exit is refused like any call made before
  // start.
  e.DbExitEngine();
  EXPECT_EQ(e.DbErrorCode(), kDbErrNotStarted);
}

// For DOS sharing, stations 1 and 250 are accepted and 0 and 251 refused, and the maximum reported
// is 250. The NetWare kind and kind 3 are refused outright. With no network, station 7 is read
// back as 0.
TEST(EngineFrame, NetworkKinds) {
  struct Case {
    std::uint8_t kind;
    std::uint16_t station;
    std::int16_t code;
    std::uint16_t maxStations;
  };
  const Case cases[] = {
      {kNetKindNone, 7, 0, 0},
      {kNetKindNetWare, 1, kDbErrNetKind, 0},
      {kNetKindDosShare, 0, kDbErrNetKind, 0},
      {kNetKindDosShare, 251, kDbErrNetKind, 0},
      {kNetKindDosShare, 1, 0, 250},
      {kNetKindDosShare, 250, 0, 250},
      {3, 1, kDbErrNetKind, 0},
  };
  for (const Case& c : cases) {
    Engine e;
    e.SetDbStationNumber(c.station);
    e.DbInitEngine(c.kind, kBufferSpecMinimum, 0);
    EXPECT_EQ(e.DbErrorCode(), c.code) << int(c.kind) << " " << c.station;
    if (c.code == 0) {
      EXPECT_EQ(e.DbMaxStations(), c.maxStations);
      if (c.kind == kNetKindNone) {
        EXPECT_EQ(e.DbStationNumber(), 0);
      }
    } else {
      EXPECT_EQ(isam::StateOf(e).cache.SlotCount(), 0);  // a failed start holds no buffers
    }
  }
}

class BufferPool : public ::testing::Test {
 protected:
  // The heap budget is process-wide, so its limit is saved here and restored in TearDown.
  void SetUp() override { saved_ = platform::TheHeap().Limit(); }
  void TearDown() override {
    platform::TheHeap().SetLimitForTests(saved_);
    platform::TheHeap().ClearFailuresForTests();
  }
  std::size_t saved_ = 0;
};

constexpr std::size_t kPerBuffer = 2440 + 32;  // buffer and slot, each rounded up to 8

TEST_F(BufferPool, MinimumSpecGivesExactlyEightHoweverMuchIsFree) {
  Engine e;
  EXPECT_EQ(e.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 0), 8);
}

TEST_F(BufferPool, SpecZeroTakesBuffersUntilTheBudgetIsSpent) {
  auto& heap = platform::TheHeap();
  // The budget leaves 40*2472+100 = 98,980 bytes. Spec 0 takes 40 buffers and leaves 100 bytes,
  // which is less than one more buffer. Exit then returns all of them.
  heap.SetLimitForTests(heap.InUse() + 40 * kPerBuffer + 100);
  Engine e;
  EXPECT_EQ(e.DbInitEngine(kNetKindNone, 0, 0), 40);
  EXPECT_LT(heap.MemAvail(), kPerBuffer);
  e.DbExitEngine();
  EXPECT_EQ(heap.MemAvail(), 40 * kPerBuffer + 100);
}

TEST_F(BufferPool, SpecLeavesTheAskedBytesFree) {
  auto& heap = platform::TheHeap();
  heap.SetLimitForTests(heap.InUse() + 20 * kPerBuffer);
  Engine e;
  // The spec asks for 24,720 bytes to stay free out of 49,440, which leaves room for exactly 10
  // buffers.
  EXPECT_EQ(e.DbInitEngine(kNetKindNone, static_cast<std::int32_t>(10 * kPerBuffer), 0), 10);
}

TEST_F(BufferPool, APoolBeyond65535BuffersIsCountedWhole) {
  auto& heap = platform::TheHeap();
  constexpr std::size_t kBuffers = 65540;
  heap.SetLimitForTests(heap.InUse() + kBuffers * kPerBuffer + 100);
  Engine e;
  // DbBufferCount is 0 before start and after exit, and reports all 65540 buffers while started.
  EXPECT_EQ(e.DbBufferCount(), 0);
  // The packed result keeps its halves apart: the ordinary count does not spill into the
  // expanded one.
  EXPECT_EQ(e.DbInitEngine(kNetKindNone, 0, 0), 0xFFFF);
  EXPECT_EQ(e.DbBufferCount(), static_cast<std::int64_t>(kBuffers));
  e.DbExitEngine();
  EXPECT_EQ(e.DbBufferCount(), 0);
}

TEST_F(BufferPool, FewerThanEightFailWith10000AndHoldNothing) {
  auto& heap = platform::TheHeap();
  // The budget fits only seven buffers plus 10 bytes, one short of the required eight. MemAvail is
  // unchanged afterwards, so the buffers taken before the failure were given back.
  heap.SetLimitForTests(heap.InUse() + 7 * kPerBuffer + 10);
  Engine e;
  e.DbInitEngine(kNetKindNone, 0, 0);
  EXPECT_EQ(e.DbErrorCode(), kDbErrTooFewBuffers);
  EXPECT_EQ(heap.MemAvail(), 7 * kPerBuffer + 10);
  // The engine is not started.
  e.DbExitEngine();
  EXPECT_EQ(e.DbErrorCode(), kDbErrNotStarted);
}

TEST_F(BufferPool, AnInjectedAllocationFailureEndsThePool) {
  platform::TheHeap().InjectFailureForTests(1, 9);  // the fifth buffer's slot is refused
  Engine e;
  e.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 0);
  EXPECT_EQ(e.DbErrorCode(), kDbErrTooFewBuffers);
}

TEST(DefaultEngine, FreeFunctionsActOnIt) {
  // The free functions share one default engine, so a second start through them is refused just as
  // it is on an explicit Engine.
  DbInitEngine(kNetKindNone, kBufferSpecMinimum, 0);
  EXPECT_TRUE(DbOk());
  DbInitEngine(kNetKindNone, kBufferSpecMinimum, 0);
  EXPECT_EQ(DbErrorCode(), kDbErrStarted);
  DbExitEngine();
  EXPECT_TRUE(DbOk());
}

}  // namespace
