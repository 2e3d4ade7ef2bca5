/*
 * Runs kestrel-check --network 2 --dump on one database and folds its JSON records into a
 * "NAME@node" to calls map.
 */
#include "tests/e2e/database_dump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

namespace e2e {

std::map<std::string, int> DumpedCallers(const BbsTree& tree, const std::string& dosName,
                                         const std::string& tz) {
  const std::string check =
      (std::filesystem::path(KESTREL_BINARY).parent_path() / "kestrel-check").string();
  std::map<std::string, std::optional<std::string>> env;
  if (!tz.empty()) env["TZ"] = tz;
  RunResult dump = tree.Run(RunSpec({"--network", "2", "--dump", dosName}, env, "", check));
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  std::map<std::string, int> callers;
  // A failed dump has already failed the test above, so an empty map is returned without parsing.
  if (dump.exitCode != 0) return callers;
  for (const auto& rec : nlohmann::json::parse(dump.out)) {
    // Records sharing name and node add their calls, so a duplicated record shows up as a larger
    // count.
    callers[rec["name"].get<std::string>() + "@" + std::to_string(rec["node"].get<int>())] +=
        rec["calls"].get<int>();
  }
  return callers;
}

}  // namespace e2e
