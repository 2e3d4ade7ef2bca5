#pragma once
// The callers database of a BBS tree as kestrel-check --dump shows it, for comparing with the
// calls the logs hold.
#include <map>
#include <string>

#include "tests/e2e/bbs_tree.h"

namespace e2e {

// "NAME@node" -> calls, from kestrel-check --dump of the database `dosName` (in the time zone
// `tz` when given: the day is the local one); empty (and a test failure) when the dump fails.
std::map<std::string, int> DumpedCallers(const BbsTree& tree,
                                         const std::string& dosName = "C:\\WC30\\KESTREL\\KESTREL",
                                         const std::string& tz = {});

}  // namespace e2e
