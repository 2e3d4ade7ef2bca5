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
  // The pages read or written are kept across descriptors and dropped only when the client
  // sees the file's size change (a FUSE mount without direct I/O, the size always fresh).
  bool keepsPagesUntilSizeChanges = false;
  // ... kept by the client program rather than the kernel, so that dropping the kernel's
  // pages of the file (DropCachedPages) does not reach them.
  bool keptBeyondDrops = false;
};

class SimulatedClient : public platform::ProbeIo {
 public:
  SimulatedClient(Server& server, int side, ClientFault fault, std::string identity = {})
      : server_(server),
        side_(side),
        fault_(fault),
        identity_(identity.empty()
                      ? "machine-" + std::to_string(side) + "|0:" + std::to_string(side)
                      : std::move(identity)) {}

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
  void DropCachedPages() override {
    std::lock_guard guard(server_.mutex);
    if (fault_.keepsPagesUntilSizeChanges && !fault_.keptBeyondDrops) cache_.reset();
  }
  bool Read(bool, std::int64_t offset, std::span<std::uint8_t> out, std::size_t& got,
            std::int64_t& size) override {
    std::lock_guard guard(server_.mutex);
    if (fault_.keepsPagesUntilSizeChanges && cache_ && cache_->size() != server_.bytes.size()) {
      cache_.reset();
    }
    if ((fault_.cachesReads || fault_.keepsPagesUntilSizeChanges) && !cache_) {
      cache_ = server_.bytes;
    }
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
  std::string Identity() override { return identity_; }

 private:
  Server& server_;
  int side_;
  ClientFault fault_;
  std::string identity_;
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
std::pair<ProbeVerdict, ProbeVerdict> RunBoth(ClientFault holderFault, ClientFault testerFault,
                                              std::string holderId = {},
                                              std::string testerId = {}) {
  Server server;
  SimulatedClient holder(server, 1, holderFault, holderId);
  SimulatedClient tester(server, 2, testerFault, testerId);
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
  const ClientFault keepsPages{.keepsPagesUntilSizeChanges = true};
  const ClientFault keptBeyond{.keepsPagesUntilSizeChanges = true, .keptBeyondDrops = true};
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
      // Each client serves what it read first: the tester read the holder's identity before
      // turn 1 and reads turn 0 back where the holder wrote turn 1.
      {"both clients cache", caching, caching, Result::kPartnerFailed, Result::kStaleRead, 0},
      {"the tester's client caches", sound, caching, Result::kPartnerFailed, Result::kStaleRead, 0},
      // The kernel's pages: dropped after each lock, as the runs drop them.
      {"clients keep pages until the size changes", keepsPages, keepsPages, Result::kSafe,
       Result::kSafe, 10},
      // Turns 1 and 2 grow the file and are read back; the holder's turn 3 leaves the size as
      // it was, and the tester's client program serves its old page.
      {"client programs keep pages until the size changes", keptBeyond, keptBeyond,
       Result::kPartnerFailed, Result::kStaleRead, 1},
      {"only the holder's client program keeps pages", keptBeyond, sound, Result::kStaleRead,
       Result::kPartnerFailed, 2},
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

// Where the two sides ran, as the tester finds from the holder's identity, and what the
// verdict then says.
TEST(ShareProbeTest, SaysWhenBothSidesAreOnOneMachine) {
  struct Case {
    const char* name;
    const char* holderId;
    const char* testerId;
    ProbeVerdict::Partner partner;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {"two machines", "a/1|0:40", "b/2|0:40", ProbeVerdict::Partner::kOtherMachine, 0,
       "Nodes on both machines may share the database."},
      {"two mounts of one machine", "a/1|0:41", "a/1|0:42", ProbeVerdict::Partner::kOtherMount, 0,
       "this proves nothing about the network between machines"},
      {"one mount", "a/1|8:1", "a/1|8:1", ProbeVerdict::Partner::kSameMount, 2,
       "no verdict: byte-range locks and bytes passed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [held, tested] = RunBoth({}, {}, c.holderId, c.testerId);
    ASSERT_EQ(held.result, Result::kSafe) << held.detail;
    ASSERT_EQ(tested.result, Result::kSafe) << tested.detail;
    for (const ProbeVerdict* v : {&held, &tested}) {
      EXPECT_EQ(v->partner, c.partner);
      EXPECT_EQ(platform::ProbeExitCode(*v), c.exitCode);
      const std::string text = platform::ProbeVerdictText(*v, "ext4");
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
      if (c.partner == ProbeVerdict::Partner::kSameMount) {
        EXPECT_NE(text.find("this proves nothing about the network"), std::string::npos) << text;
      }
    }
  }
}

// The advice never sends a sysop to the kind of share in use, and names what was found.
TEST(ShareProbeTest, TheAdviceNamesTheFileSystemFound) {
  ProbeVerdict locks;
  locks.result = Result::kLocksLocal;
  locks.detail = "the holder's lock is not seen";
  const std::string gluster = platform::ProbeVerdictText(locks, "fuse.glusterfs");
  EXPECT_NE(gluster.find("UNSAFE on fuse.glusterfs"), std::string::npos) << gluster;
  EXPECT_EQ(gluster.find("use GlusterFS"), std::string::npos) << gluster;
  EXPECT_EQ(gluster.find("(GlusterFS"), std::string::npos) << gluster;
  const std::string nfs = platform::ProbeVerdictText(locks, "nfs4");
  EXPECT_NE(nfs.find("without nolock"), std::string::npos) << nfs;
  EXPECT_EQ(nfs.find("or NFS"), std::string::npos) << nfs;

  ProbeVerdict stale;
  stale.result = Result::kStaleRead;
  stale.detail = "turn 3 ... still holds turn 1";
  const std::string glusterStale = platform::ProbeVerdictText(stale, "fuse.glusterfs");
  EXPECT_NE(glusterStale.find("direct-io-mode=enable"), std::string::npos) << glusterStale;
  EXPECT_EQ(platform::ProbeExitCode(stale), 1);
}

// With nobody to answer the holder says so while it waits, and ends with no verdict.
TEST(ShareProbeTest, TheHolderWithoutATesterIsNeverSilent) {
  Server server;
  SimulatedClient holder(server, 1, {});
  ProbeTiming timing = ShortTiming();
  timing.partnerWaitMs = 400;
  timing.waitingEveryMs = 100;
  std::vector<std::int64_t> told;
  timing.waiting = [&](std::int64_t waited) { told.push_back(waited); };
  const ProbeVerdict verdict = RunShareProbe(ProbeRole::kHold, holder, timing);
  EXPECT_EQ(verdict.result, Result::kNoPartner) << verdict.detail;
  EXPECT_EQ(platform::ProbeExitCode(verdict), 2);
  ASSERT_GE(told.size(), 2u);
  EXPECT_GE(told.front(), 100);
  EXPECT_LT(told.back(), 500);
}

// The real file: two programs on one machine share its locks through the kernel. Probes
// repeated in one directory each use a fresh file, removed afterwards.
TEST(ShareProbeTest, RepeatedProbesInOneDirectoryEachUseAFreshFile) {
  platform_test::TempTree tree;
  std::vector<std::string> used;
  for (int probe = 0; probe < 2; ++probe) {
    SCOPED_TRACE(probe);
    std::string error;
    std::string holderName;
    std::unique_ptr<platform::ProbeIo> holder =
        platform::OpenProbeFile(ProbeRole::kHold, tree.Root(), holderName, 0, error);
    ASSERT_TRUE(holder) << error;
    EXPECT_TRUE(platform::IsProbeFileName(holderName)) << holderName;
    used.push_back(holderName);
    // The first tester finds the one file there; the second is given its name.
    std::string testerName = probe == 0 ? std::string() : holderName;
    std::unique_ptr<platform::ProbeIo> tester =
        platform::OpenProbeFile(ProbeRole::kTest, tree.Root(), testerName, 1000, error);
    ASSERT_TRUE(tester) << error;
    EXPECT_EQ(testerName, holderName);
    ProbeVerdict held;
    std::thread holding([&] { held = RunShareProbe(ProbeRole::kHold, *holder, ShortTiming()); });
    const ProbeVerdict tested = RunShareProbe(ProbeRole::kTest, *tester, ShortTiming());
    holding.join();
    EXPECT_EQ(held.result, Result::kSafe) << held.detail;
    EXPECT_EQ(tested.result, Result::kSafe) << tested.detail;
    EXPECT_EQ(held.turnsRead + tested.turnsRead, ShortTiming().rounds);
    // One directory of one machine: both sides went through the same mount.
    EXPECT_EQ(tested.partner, ProbeVerdict::Partner::kSameMount);
    EXPECT_EQ(platform::ProbeExitCode(tested), 2);
    holder.reset();
    tester.reset();
    EXPECT_NE(access(tree.Path(holderName).c_str(), F_OK), 0);
  }
  EXPECT_NE(used[0], used[1]);
}

TEST(ShareProbeTest, TheTesterFindsTheRightFileOrSaysWhatToDo) {
  platform_test::TempTree tree;
  std::string error;
  std::string name;
  EXPECT_FALSE(platform::OpenProbeFile(ProbeRole::kTest, tree.Root(), name, 100, error));
  EXPECT_NE(error.find("--hold on the other machine"), std::string::npos) << error;
  // Not a probe file's name: refused before any look.
  name = "../KESTREL.DAT";
  EXPECT_FALSE(platform::OpenProbeFile(ProbeRole::kTest, tree.Root(), name, 0, error));
  EXPECT_NE(error.find("not a probe file's name"), std::string::npos) << error;
  // Two probe files: the tester needs the name.
  tree.WriteFile("KP000001.TMP", "");
  tree.WriteFile("KP000002.TMP", "");
  name.clear();
  EXPECT_FALSE(platform::OpenProbeFile(ProbeRole::kTest, tree.Root(), name, 0, error));
  EXPECT_NE(error.find("--file NAME"), std::string::npos) << error;
  name = "KP000002.TMP";
  EXPECT_TRUE(platform::OpenProbeFile(ProbeRole::kTest, tree.Root(), name, 0, error)) << error;
  // A link in a probe file's place is not followed.
  ASSERT_EQ(symlink(tree.Path("elsewhere").c_str(), tree.Path("KP00000A.TMP").c_str()), 0);
  name = "KP00000A.TMP";
  EXPECT_FALSE(platform::OpenProbeFile(ProbeRole::kTest, tree.Root(), name, 0, error));
  EXPECT_NE(access(tree.Path("elsewhere").c_str(), F_OK), 0);
  for (const char* bad : {"KPROBE.TMP", "KP00000g.TMP", "KP0000001.TMP", "kp000001.tmp"}) {
    EXPECT_FALSE(platform::IsProbeFileName(bad)) << bad;
  }
}

}  // namespace
