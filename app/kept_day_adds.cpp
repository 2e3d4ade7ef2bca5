/*
 * Finds the late calls a kept day lacks, merges them into its callers and stores the day again.
 * AddCallsToKeptDay reads the kept file, or starts an empty day when there is none. CallsNotInDay
 * keeps only the calls newer than their node's newest record, and MergeCallsIntoDay merges those
 * by key 2's text before the day is stored. RecordLateCalls runs this with the run's directory and
 * date and reports on every call. MergeKeptDays joins two versions of one day by the same key.
 * Both merges end with a stable sort by CallBefore.
 */
#include "app/kept_day_adds.h"

#include <algorithm>
#include <map>

#include "app/call_texts.h"
#include "app/caller_db_layout.h"
#include "app/run_state.h"
#include "console/activity.h"
#include "console/error_paths.h"

namespace app {
namespace {

// A stable sort keeps records that CallBefore ranks equal in the order they already have.
void SortInListingOrder(std::vector<CallerRec>& callers) {
  std::stable_sort(callers.begin(), callers.end(), CallBefore);
}

// One record per caller and node: key 2's text.
std::string CallerAndNode(const CallerRec& rec) {
  return std::string(CallerKey(rec, kCallerKey).view());
}

}  // namespace

// A date of 0 means no record is held yet: the node's first record takes its place, and a later
// record replaces it only when CallBefore puts the held one first. A node with no records gets a
// default record with date 0.
CallerRec NewestCallOfNode(const std::vector<CallerRec>& callers, std::uint16_t node) {
  CallerRec newest;
  newest.date = 0;
  for (const CallerRec& rec : callers) {
    if (rec.node == node && (newest.date == 0 || CallBefore(newest, rec))) newest = rec;
  }
  return newest;
}

// The existing records are indexed first, so a call whose key is already there merges into that
// record. Emplacing callers.size() both checks for the key and reserves the index of the record
// about to be pushed. This means a second call of the same caller and node in `calls` merges into
// the record the first call created.
void MergeCallsIntoDay(std::vector<CallerRec>& callers, const std::vector<CallerRec>& calls) {
  std::map<std::string, std::size_t> at;  // caller and node -> place in `callers`
  for (std::size_t i = 0; i < callers.size(); ++i) at.emplace(CallerAndNode(callers[i]), i);
  for (const CallerRec& call : calls) {
    const auto [found, isNew] = at.emplace(CallerAndNode(call), callers.size());
    if (isNew) {
      callers.push_back(call);
    } else {
      CallerRec& stored = callers[found->second];
      stored = MergedCall(stored, call, CallBefore(stored, call));
    }
  }
  SortInListingOrder(callers);
}

std::vector<CallerRec> CallsNotInDay(const std::vector<CallerRec>& callers,
                                     const std::vector<CallerRec>& calls) {
  // Each node's newest record is found once and cached. It is taken from the day's stored callers
  // only, so two late calls of one node both count when each is newer. A call is missing when its
  // node has no record, or when CallBefore puts that record before the call.
  std::map<std::uint16_t, CallerRec> newest;
  std::vector<CallerRec> missing;
  for (const CallerRec& call : calls) {
    auto found = newest.find(call.node);
    if (found == newest.end()) {
      found = newest.emplace(call.node, NewestCallOfNode(callers, call.node)).first;
    }
    const CallerRec& recorded = found->second;
    if (recorded.date == 0 || CallBefore(recorded, call)) missing.push_back(call);
  }
  return missing;
}

void MergeKeptDays(KeptDay& keeping, const KeptDay& stored) {
  std::map<std::string, std::size_t> at;  // caller and node -> place in keeping.callers
  for (std::size_t i = 0; i < keeping.callers.size(); ++i) {
    at.emplace(CallerAndNode(keeping.callers[i]), i);
  }
  // Records found only in `stored` are appended. On a tie in calls the stored record wins, because
  // of >=.
  for (const CallerRec& old : stored.callers) {
    const auto [found, isNew] = at.emplace(CallerAndNode(old), keeping.callers.size());
    if (isNew) {
      keeping.callers.push_back(old);
    } else if (old.calls >= keeping.callers[found->second].calls) {
      keeping.callers[found->second] = old;
    }
  }
  SortInListingOrder(keeping.callers);
}

// K5
bool AddCallsToKeptDay(std::string_view directory, std::string_view databaseName,
                       platform::Date day, const std::vector<CallerRec>& calls,
                       platform::Date today, int keep, std::vector<CallerRec>& added,
                       std::string& problem) {
  // Cleared first, so that every failure leaves `added` empty.
  added.clear();
  KeptDay kept;
  switch (ReadKeptDay(directory, databaseName, day, kept, problem)) {
    case KeptDayRead::kRead:
      break;
    case KeptDayRead::kMissing:
      // A missing file starts as an empty day dated `day`; StoreKeptDay then creates the file.
      kept = KeptDay{};
      kept.day = day;
      break;
    case KeptDayRead::kDamaged:
      // A damaged file is left as it is for the sysop: writing over it would lose its callers.
      return false;
  }
  std::vector<CallerRec> missing = CallsNotInDay(kept.callers, calls);
  // When nothing is missing the file is not written again, and `added` stays empty.
  if (missing.empty()) return true;
  MergeCallsIntoDay(kept.callers, missing);
  if (!StoreKeptDay(directory, databaseName, kept, today, keep, problem)) return false;
  // `added` is filled only after the store has succeeded.
  added = std::move(missing);
  return true;
}

bool RecordLateCalls(platform::Date day, const std::vector<CallerRec>& calls, int keep, bool show) {
  // An empty list returns before the run state is read or the file is touched.
  if (calls.empty()) return true;
  const RunState& run = TheRun();
  const std::string directory = run.options.databaseDirectory.str();
  const std::string databaseName = run.options.databaseName.str();
  std::vector<CallerRec> added;
  std::string problem;
  if (!AddCallsToKeptDay(directory, databaseName, day, calls, run.day, keep, added, problem)) {
    console::SetErrorDetail({problem});
    console::LogError("Non-Fatal Error.  Unable to add late calls to the callers of " +
                      platform::DateToText("mm/dd/yy", day) + ": " + problem + ".");
    if (show) {
      console::ShowActivity(std::string(kNotRecordedStart) + "the callers of " +
                                platform::DateToText("mm/dd/yy", day) + " could not be changed.",
                            console::kCallerLine);
    }
    return false;
  }
  if (!show) return true;
  for (const CallerRec& call : calls) {
    // A call counts as added when an equal record is among `added`; every other call is shown as
    // already in the day.
    const bool wasAdded = std::find(added.begin(), added.end(), call) != added.end();
    console::ShowActivity(
        wasAdded ? KeptDayAddLine(call.name.str(), day) : KeptDayAlreadyLine(call.name.str(), day),
        console::kCallerLine);
  }
  return true;
}

}  // namespace app
