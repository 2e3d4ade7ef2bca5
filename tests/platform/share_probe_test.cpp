#include "platform/share_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/platform/temp_tree.h"

namespace {

using platform::ProbeRole;
using platform::ProbeTiming;
using platform::ProbeVerdict;
using Result = ProbeVerdict::Result;

// One file on a simulated server and its locks, seen by two machines.
struct Server {
  std::mutex mutex;
  std::vector<std::uint8_t> bytes;
  std::map<std::int64_t, int> lockOwner;  // byte -> side
};

// What a machine's client does wrong.
struct ClientFault {
  bool locksStayLocal = false;  // locks are granted here and never reach the server
  bool cachesReads = false;     // reads are served from what this client read or wrote last
};

class SimulatedClient : public platform::ProbeIo {
 public:
  SimulatedClient(Server& server, int side, ClientFault fault)
      : server_(server), side_(side), fault_(fault) {}

  bool Lock(std::int64_t byte) override {
    std::lock_guard guard(server_.mutex);
    auto& owners = fault_.locksStayLocal ? localOwner_ : server_.lockOwner;
    auto it = owners.find(byte);
    if (it != owners.end() && it->second != side_) return false;
    owners[byte] = side_;
    return true;
  }
  void Unlock(std::int64_t byte) override {
    std::lock_guard guard(server_.mutex);
    auto& owners = fault_.locksStayLocal ? localOwner_ : server_.lockOwner;
    if (auto it = owners.find(byte); it != owners.end() && it->second == side_) owners.erase(it);
  }
  bool HeldElsewhere(std::int64_t byte) override {
    std::lock_guard guard(server_.mutex);
    if (fault_.locksStayLocal) return false;
    auto it = server_.lockOwner.find(byte);
    return it != server_.lockOwner.end() && it->second != side_;
  }
  bool Write(std::int64_t offset, std::span<const std::uint8_t> bytes) override {
    std::lock_guard guard(server_.mutex);
    for (std::vector<std::uint8_t>* file : {&server_.bytes, cache_ ? &*cache_ : nullptr}) {
      if (file == nullptr) continue;
      const auto end = static_cast<std::size_t>(offset) + bytes.size();
      if (file->size() < end) file->resize(end);
      std::copy(bytes.begin(), bytes.end(), file->begin() + offset);
    }
    return true;
  }
  bool Flush() override { return true; }
  bool Read(bool, std::int64_t offset, std::span<std::uint8_t> out, std::size_t& got,
            std::int64_t& size) override {
    std::lock_guard guard(server_.mutex);
    if (fault_.cachesReads && !cache_) cache_ = server_.bytes;
    const std::vector<std::uint8_t>& file = cache_ ? *cache_ : server_.bytes;
    size = static_cast<std::int64_t>(file.size());
    got = file.size() > static_cast<std::size_t>(offset)
              ? std::min(out.size(), file.size() - static_cast<std::size_t>(offset))
              : 0;
    std::copy_n(file.begin() + offset, got, out.begin());
    return true;
  }
  void Pause() override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
  std::int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  Server& server_;
  int side_;
  ClientFault fault_;
  std::map<std::int64_t, int> localOwner_;
  std::optional<std::vector<std::uint8_t>> cache_;
};

ProbeTiming ShortTiming() {
  ProbeTiming timing;
  timing.partnerWaitMs = 3000;  // longer than the tester's wait, as in the program
  timing.holderLockWaitMs = 1000;
  timing.stepWaitMs = 1500;
  return timing;
}

// Holder and tester at once, each through its own client of one server.
std::pair<ProbeVerdict, ProbeVerdict> RunBoth(ClientFault holderFault, ClientFault testerFault) {
  Server server;
  SimulatedClient holder(server, 1, holderFault);
  SimulatedClient tester(server, 2, testerFault);
  const ProbeTiming timing = ShortTiming();
  ProbeVerdict held;
  std::thread holding([&] { held = RunShareProbe(ProbeRole::kHold, holder, timing); });
  // The tester starts once the holder has made the file, as the real one waits for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const ProbeVerdict tested = RunShareProbe(ProbeRole::kTest, tester, timing);
  holding.join();
  return {held, tested};
}

TEST(ShareProbeTest, TellsWhatTheClientsDoWrong) {
  const ClientFault sound;
  const ClientFault local{.locksStayLocal = true};
  const ClientFault caching{.cachesReads = true};
  struct Case {
    const char* name;
    ClientFault holder, tester;
    Result holderResult, testerResult;
    int minTurnsRead;  // by the side that read most
  };
  const Case cases[] = {
      {"sound share", sound, sound, Result::kSafe, Result::kSafe, 10},
      // The tester tells the holder through the file's bytes.
      {"locks stay on each machine", local, local, Result::kLocksLocal, Result::kLocksLocal, 0},
      {"only the tester's locks stay local", sound, local, Result::kLocksLocal, Result::kLocksLocal,
       0},
      // Each client serves what it read or wrote last: the holder reads its own turn 1 back
      // where the tester wrote turn 2.
      {"both clients cache", caching, caching, Result::kStaleRead, Result::kPartnerFailed, 0},
      {"the tester's client caches", sound, caching, Result::kPartnerFailed, Result::kStaleRead, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [held, tested] = RunBoth(c.holder, c.tester);
    EXPECT_EQ(held.result, c.holderResult) << held.detail;
    EXPECT_EQ(tested.result, c.testerResult) << tested.detail;
    EXPECT_GE(std::max(held.turnsRead, tested.turnsRead), c.minTurnsRead);
    if (held.result == Result::kStaleRead || tested.result == Result::kStaleRead) {
      const std::string& detail = held.result == Result::kStaleRead ? held.detail : tested.detail;
      EXPECT_NE(detail.find("still holds turn"), std::string::npos) << detail;
    }
  }
}

// The real file: two programs on one machine share its locks through the kernel.
TEST(ShareProbeTest, PassesOnALocalDirectoryAndRemovesItsFile) {
  platform_test::TempTree tree;
  std::string error;
  std::unique_ptr<platform::ProbeIo> holder =
      platform::OpenProbeFile(ProbeRole::kHold, tree.Root(), 0, error);
  ASSERT_TRUE(holder) << error;
  // A second holder finds the file there and leaves it alone.
  EXPECT_FALSE(platform::OpenProbeFile(ProbeRole::kHold, tree.Root(), 0, error));
  EXPECT_NE(error.find("is there already"), std::string::npos) << error;
  std::unique_ptr<platform::ProbeIo> tester =
      platform::OpenProbeFile(ProbeRole::kTest, tree.Root(), 1000, error);
  ASSERT_TRUE(tester) << error;
  ProbeVerdict held;
  std::thread holding([&] { held = RunShareProbe(ProbeRole::kHold, *holder, ShortTiming()); });
  const ProbeVerdict tested = RunShareProbe(ProbeRole::kTest, *tester, ShortTiming());
  holding.join();
  EXPECT_EQ(held.result, Result::kSafe) << held.detail;
  EXPECT_EQ(tested.result, Result::kSafe) << tested.detail;
  EXPECT_EQ(held.turnsRead + tested.turnsRead, ShortTiming().rounds);
  holder.reset();
  tester.reset();
  EXPECT_NE(access(tree.Path(platform::kProbeFileName).c_str(), F_OK), 0);
}

TEST(ShareProbeTest, TheTesterWithoutAHolderSaysWhatToStartFirst) {
  platform_test::TempTree tree;
  std::string error;
  EXPECT_FALSE(platform::OpenProbeFile(ProbeRole::kTest, tree.Root(), 100, error));
  EXPECT_NE(error.find("--hold on the other machine"), std::string::npos) << error;
  // A link in the probe file's place is not followed.
  ASSERT_EQ(symlink(tree.Path("elsewhere").c_str(), tree.Path(platform::kProbeFileName).c_str()),
            0);
  EXPECT_FALSE(platform::OpenProbeFile(ProbeRole::kHold, tree.Root(), 0, error));
  EXPECT_FALSE(platform::OpenProbeFile(ProbeRole::kTest, tree.Root(), 0, error));
  EXPECT_NE(access(tree.Path("elsewhere").c_str(), F_OK), 0);
}

}  // namespace
