/*
 * Checks an open file set's structure and reports the first broken rule it meets. CheckData walks
 * the data file's free chain first. Then each index gets a fresh IndexCheck, whose Run checks the
 * header ranges, walks the tree depth first from the root, then follows the index's free chain and
 * balances the pages handed out against tree plus chain. Every step stops at its first failure,
 * leaving a message, the rule's name and, when a read failed, an engine code in one
 * IntegrityReport. Tree pages come through the engine's cache; free-chain links are read straight
 * from the files.
 */
#include "isam/integrity_check.h"

#include <set>
#include <sstream>
#include <vector>

#include "isam/engine_internals.h"
#include "isam/engine_state.h"
#include "isam/key_compare.h"

namespace isam {

namespace {

// Printable ASCII passes as is; any other byte, and the quote and backslash themselves, become
// \xHH, so byte 0x07 prints as \x07 and a backslash as \x5C.
std::string Quoted(std::string_view key) {
  std::ostringstream out;
  out << '"';
  for (char ch : key) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out << ch;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out << "\\x" << kHex[c >> 4] << kHex[c & 15];
    }
  }
  out << '"';
  return out.str();
}

// The name of a rule of FORMATS.md (a test holds every name against the document).
constexpr const char* Rule(const char* name) {
  return name;
}

// Gives the report the rule it found broken, at the end of its text.
void Name(IntegrityReport& report, const std::string& rule) {
  // A page that cannot be read passes an empty rule, so the text gets no suffix and rule is left
  // empty.
  report.rule = rule;
  if (!rule.empty()) report.problem += " (" + rule + ")";
}

class IndexCheck {
 public:
  // part_ refers to the descriptor held in memory, so the header values checked are the ones this
  // station currently holds; k counts indexes from 1.
  IndexCheck(FileSetImpl& f, int k) : f_(f), k_(k), part_(f.parts[k]) {}

  // The order matters: Header proves root and allocated in range before the walk, and the walk
  // must fill treePages_ before FreeChain can test the chain against it. Example: 10 pages handed
  // out, 7 in the tree, free count 3 gives 7 + 3 = 10, sound.
  IntegrityReport Run() {
    if (!Header()) return report_;
    // A root of 0 means an empty index, so there is no tree to walk.
    if (part_.root != 0 && !Page(part_.root, 1, "")) return report_;
    if (part_.root == 0 && part_.keyCount != 0) {
      return Problem(Rule("T4"),
                     "the index is empty but its key count is " + std::to_string(part_.keyCount));
    }
    if (entries_ != part_.keyCount) {
      return Problem(Rule("T4"), "the tree holds " + std::to_string(entries_) +
                                     " entries but the key count is " +
                                     std::to_string(part_.keyCount));
    }
    if (!FreeChain()) return report_;
    // entries_ and treePages_ were both filled by the walk; the sum is taken in 64 bits before it
    // is compared.
    std::int64_t used = static_cast<std::int64_t>(treePages_.size()) + part_.freeCount;
    if (used != part_.allocated) {
      return Problem(Rule("T5"), std::to_string(part_.allocated) + " pages are handed out but " +
                                     std::to_string(treePages_.size()) + " are in the tree and " +
                                     std::to_string(part_.freeCount) + " on the free chain");
    }
    return report_;
  }

 private:
  // `rule` names the rule of FORMATS.md found broken; empty for a page that cannot be read.
  IntegrityReport& Problem(const std::string& rule, const std::string& text) {
    // Each caller returns at once after this, so the first failure found is the one reported.
    report_.problem = "index " + std::to_string(k_) + ": " + text;
    Name(report_, rule);
    return report_;
  }
  bool Fail(const std::string& rule, const std::string& text) {
    Problem(rule, text);
    return false;
  }
  std::string PageName(std::int32_t page) const { return "page " + std::to_string(page); }

  bool Header() {
    // unitSize is tested as the index's page size; root 0 passes the root check and stands for an
    // empty tree.
    if (CheckPageSize(part_.unitSize) != 0) {
      return Fail(Rule("H1"), "the page size " + std::to_string(part_.unitSize) + " is not valid");
    }
    if (part_.allocated < 0 || part_.allocated > f_.rowsAllocated) {
      return Fail(Rule("H1"), std::to_string(part_.allocated) +
                                  " pages are handed out but the file has " +
                                  std::to_string(f_.rowsAllocated) + " rows");
    }
    if (part_.root < 0 || part_.root > part_.allocated) {
      return Fail(Rule("H1"), "the root " + PageName(part_.root) + " lies outside the " +
                                  std::to_string(part_.allocated) + " pages handed out");
    }
    if (part_.keyCount < 0) return Fail(Rule("H1"), "the key count is negative");
    if (part_.freeCount < 0 || part_.freeCount > part_.allocated) {
      return Fail(Rule("H1"),
                  "the free count " + std::to_string(part_.freeCount) + " is out of range");
    }
    return true;
  }

  // Walks the subtree of `page` at `depth`; `path` names the way down for the message.
  bool Page(std::int32_t page, int depth, const std::string& from) {
    // The root is at depth 1; the depth test comes first so a bad chain of children stops even
    // before the range test.
    if (depth > kCursorLevels)
      return Fail(Rule("T2"), PageName(page) + " lies deeper than 8 levels");
    // The range test runs before the insert, so only page numbers that were handed out are
    // recorded in treePages_.
    if (page < 1 || page > part_.allocated) {
      return Fail(Rule("T5"), from + "names " + PageName(page) + ", which was never handed out");
    }
    // A failed insert means the page was reached a second time, through a cycle or a child shared
    // by two parents.
    if (!treePages_.insert(page).second) {
      return Fail(Rule("T2"), from + "names " + PageName(page) + ", which is in the tree already");
    }
    WidePage p;
    if (int err = f_.engine->cache.Fetch(f_, page, k_, p)) {
      // The cache's code goes into the report and the rule stays empty, since no rule was shown
      // broken.
      report_.code = err;
      return Fail("", PageName(page) + " cannot be read (code " + std::to_string(err) + ")");
    }
    const int count = p.Count();
    const bool root = depth == 1;
    // The root needs at least one entry because an empty index has root 0; a page other than the
    // root holding 20 entries fails here.
    if (count > kMaxEntries || count < (root ? 1 : kMinEntries)) {
      return Fail(Rule("T1"), PageName(page) + " holds " + std::to_string(count) + " entries; " +
                                  (root ? "the root needs 1 to 62"
                                        : "a page other than the root needs 31 to 62"));
    }
    // Copy what the walk needs: the recursion below reuses the cache's buffers.
    struct Entry {
      std::int32_t record, child;
      std::string key;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i) {
      entries.push_back({p.Record(i), p.Child(i), std::string(p.Key(i))});
    }
    const std::int32_t left = p.LeftChild();
    // Leaf or inner is decided by the leftmost child alone; the loop then demands that every other
    // child agrees.
    const bool leaf = left == 0;
    for (int i = 0; i <= count; ++i) {
      std::int32_t child = i == 0 ? left : entries[static_cast<std::size_t>(i - 1)].child;
      if (leaf && child != 0) {
        return Fail(Rule("T2"), PageName(page) + " is a leaf but entry " + std::to_string(i) +
                                    " has child " + std::to_string(child));
      }
      if (!leaf && child == 0) {
        return Fail(Rule("T2"), PageName(page) + " is an inner page but " +
                                    (i == 0 ? std::string("its leftmost child")
                                            : "the child of entry " + std::to_string(i)) +
                                    " is missing");
      }
    }
    if (leaf) {
      // The first leaf reached fixes the depth; every later leaf must match it.
      if (leafDepth_ == 0) leafDepth_ = depth;
      if (leafDepth_ != depth) {
        return Fail(Rule("T2"), "leaf " + PageName(page) + " lies at depth " +
                                    std::to_string(depth) + ", another leaf at depth " +
                                    std::to_string(leafDepth_));
      }
    }
    // In-order walk: child i is checked before entry i + 1, so for children C0, C1 and entry E1
    // the order is C0, E1, C1, and the entries come out in ascending order across the whole tree.
    for (int i = 0; i <= count; ++i) {
      if (!leaf) {
        std::int32_t child = i == 0 ? left : entries[static_cast<std::size_t>(i - 1)].child;
        std::string via = PageName(page) +
                          (i == 0 ? " (leftmost child) " : " (entry " + std::to_string(i) + ") ");
        if (!Page(child, depth + 1, via)) return false;
      }
      // There is one more child than entries, so the last pass only visits its child.
      if (i == count) break;
      const Entry& e = entries[static_cast<std::size_t>(i)];
      // lastKey_ is the previous entry anywhere in the tree; a result of zero or less fails, so an
      // equal pair is refused as well.
      if (haveLast_ &&
          CompareKeys(e.key, lastKey_, e.record, lastRecord_, part_.duplicates != 0) <= 0) {
        return Fail(Rule("T3"), PageName(page) + " entry " + std::to_string(i + 1) + " (" +
                                    Quoted(e.key) + ", record " + std::to_string(e.record) +
                                    ") does not sort after (" + Quoted(lastKey_) + ", record " +
                                    std::to_string(lastRecord_) + ")");
      }
      haveLast_ = true;
      lastKey_ = e.key;
      lastRecord_ = e.record;
      ++entries_;
    }
    return true;
  }

  // The chain ends at -1; each link is the first four bytes at the page's offset in the index
  // file. seen stops a loop, and the range test keeps every step inside the pages handed out.
  bool FreeChain() {
    std::set<std::int32_t> seen;
    std::int32_t at = part_.firstFree;
    std::int32_t length = 0;
    while (at != -1) {
      if (at < 1 || at > part_.allocated) {
        return Fail(Rule("T5"),
                    "the free chain names " + PageName(at) + ", which was never handed out");
      }
      if (treePages_.count(at) != 0) {
        return Fail(Rule("T5"), "the free chain names " + PageName(at) + ", which is in the tree");
      }
      if (!seen.insert(at).second)
        return Fail(Rule("T5"), "the free chain loops at " + PageName(at));
      ++length;
      std::array<std::uint8_t, 4> link{};
      if (int err = FsReadAt(f_.index, f_.PageOffset(k_, at), link)) {
        report_.code = err;
        return Fail("", "the free chain link of " + PageName(at) + " cannot be read");
      }
      at = GetLong(link, 0);
    }
    // The count is compared only after the chain has ended.
    if (length != part_.freeCount) {
      return Fail(Rule("T5"), "the free chain holds " + std::to_string(length) +
                                  " pages but its count is " + std::to_string(part_.freeCount));
    }
    return true;
  }

  FileSetImpl& f_;
  const int k_;
  const PartDescriptor& part_;
  IntegrityReport report_;
  // Filled by Page, counted by Run and consulted by FreeChain.
  std::set<std::int32_t> treePages_;
  int leafDepth_ = 0;
  std::int64_t entries_ = 0;
  // False until the walk passes its first entry; lastKey_ and lastRecord_ hold that previous
  // entry.
  bool haveLast_ = false;
  std::string lastKey_;
  std::int32_t lastRecord_ = 0;
};

// The same chain walk as the index's, over record numbers, with each link at the record's offset;
// there is no tree to balance it against.
IntegrityReport CheckData(FileSetImpl& f) {
  IntegrityReport report;
  const PartDescriptor& d = f.Data();
  std::set<std::int32_t> seen;
  std::int32_t at = d.firstFree;
  std::int32_t length = 0;
  while (at != -1) {
    if (at < 1 || at > d.allocated) {
      report.problem = "data file: the free chain names record " + std::to_string(at) +
                       ", which was never handed out";
      Name(report, Rule("D1"));
      return report;
    }
    if (!seen.insert(at).second) {
      report.problem = "data file: the free chain loops at record " + std::to_string(at);
      Name(report, Rule("D1"));
      return report;
    }
    ++length;
    std::array<std::uint8_t, 4> link{};
    if (int err = FsReadAt(f.data, f.RecordOffset(at), link)) {
      report.code = err;
      report.problem =
          "data file: the free chain link of record " + std::to_string(at) + " cannot be read";
      return report;
    }
    at = GetLong(link, 0);
  }
  if (length != d.freeCount) {
    report.problem = "data file: the free chain holds " + std::to_string(length) +
                     " records but its count is " + std::to_string(d.freeCount);
    Name(report, Rule("D1"));
  }
  return report;
}

}  // namespace

IntegrityReport CheckFileSet(FileSetImpl& f) {
  IntegrityReport report = CheckData(f);
  // The loop stops at the first unsound report; a fresh IndexCheck for each index keeps one
  // index's state out of the next.
  for (int k = 1; k <= f.keyCount && report.Sound(); ++k) report = IndexCheck(f, k).Run();
  return report;
}

IntegrityReport CheckFileSet(Engine& engine, FileSet fileSet) {
  EngineState& e = StateOf(engine);
  FileSetImpl* f = nullptr;
  IntegrityReport report;
  // f may stay null when entry fails; LeaveOperation is called in both branches.
  if (e.EnterOperation(fileSet, true, kOpNeedsReadLock, f)) {
    report = CheckFileSet(*f);
    // A broken rule alone leaves code 0, so the engine's status only tells whether the check could
    // read everything.
    e.SetStatus(report.code);
  } else {
    report.code = e.code;
    report.problem = "the file set cannot be checked (code " + std::to_string(e.code) + ")";
  }
  e.LeaveOperation(f);
  return report;
}

}  // namespace isam
