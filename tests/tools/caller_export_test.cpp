// The export of the day's callers: JSON read back with the same library gives every field of
// every record; CSV quotes what RFC 4180 says; invalid dates and times are null.
#include "tools/dump/caller_export.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dates.h"

namespace dump {
namespace {

// Sets every field after ClearCaller to a known value, so each test changes only what it checks.
// The node is set through ClearCaller, not assigned.
app::CallerRec Caller(std::string_view name, std::uint16_t node) {
  app::CallerRec rec;
  app::ClearCaller(rec, node);
  rec.name = name;
  rec.city = "Springfield, IL";
  rec.speed = "14400";
  rec.level = "SYSOP";
  rec.date = platform::DateFromDMY(1, 8, 1991);
  rec.time = 9 * 3600 + 5 * 60;
  rec.calls = 3;
  rec.minutes = 47;
  rec.downloads = -1;  // counts are signed in the record
  rec.uploads = 1;
  rec.messages = 4;
  rec.newUser = true;
  rec.droppedCarrier = false;
  return rec;
}

TEST(CallerExport, JsonReadBackHoldsEveryField) {
  app::CallerRec plain = Caller("JOHN SMITH", 1);
  // Bytes in code page 437 must come out as UTF-8: \x90 becomes É here, and \x81 in the city
  // becomes ü. Quotes and the apostrophe pass through as they are.
  app::CallerRec odd = Caller("JOS\x90 \"Q\" O'NEIL", 10);  // code page 437 É, quotes
  odd.city = std::string("Z\x81rich, CH");
  // kBadDate and kBadTime must come out as JSON null, not as a string.
  odd.date = platform::kBadDate;
  odd.time = platform::kBadTime;
  odd.droppedCarrier = true;
  odd.speed = "LOCAL";

  const auto all = nlohmann::json::parse(ExportCallers({plain, odd}, Format::kJson));
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.size(), 2u);
  // The date is written year-month-day. The time is stored in seconds and written as
  // hours:minutes: 9*3600+5*60 = 32700 gives "09:05". Negative downloads stay negative.
  const nlohmann::json expectedPlain = {{"name", "JOHN SMITH"},
                                        {"city", "Springfield, IL"},
                                        {"level", "SYSOP"},
                                        {"speed", "14400"},
                                        {"node", 1},
                                        {"date", "1991-08-01"},
                                        {"time", "09:05"},
                                        {"calls", 3},
                                        {"minutes", 47},
                                        {"downloads", -1},
                                        {"uploads", 1},
                                        {"messages", 4},
                                        {"new_user", true},
                                        {"dropped_carrier", false}};
  EXPECT_EQ(all[0], expectedPlain);
  EXPECT_EQ(all[1]["name"], "JOSÉ \"Q\" O'NEIL");
  EXPECT_EQ(all[1]["city"], "Zürich, CH");
  EXPECT_EQ(all[1]["node"], 10);
  EXPECT_TRUE(all[1]["date"].is_null());
  EXPECT_TRUE(all[1]["time"].is_null());
  EXPECT_EQ(all[1]["dropped_carrier"], true);
  // Every field, in the order of the CSV columns.
  std::vector<std::string> keys;
  // ordered_json keeps insertion order, so the keys CallerJson produces must equal
  // CallerFieldNames in order. That list is also the CSV header.
  const nlohmann::ordered_json one = CallerJson(plain);
  for (const auto& [key, value] : one.items()) keys.push_back(key);
  EXPECT_EQ(keys, CallerFieldNames());
}

TEST(CallerExport, DatesAndTimesOutsideTheirRangeAreNull) {
  struct Case {
    platform::Date date;
    platform::Time time;
    const char* isoDate;  // nullptr: null
    const char* isoTime;
  };
  // Day 0 is 1600-01-01, and valid times run from 0 to 86399 seconds, so 86399 gives 23:59 with
  // the seconds dropped. 86400, any negative value and the largest int all give null.
  const std::vector<Case> cases = {
      {0, 0, "1600-01-01", "00:00"},
      {platform::DateFromDMY(31, 12, 2026), 86399, "2026-12-31", "23:59"},
      {-1, -1, nullptr, nullptr},
      {-5, 86400, nullptr, nullptr},
      {2147483647, 2147483647, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    app::CallerRec rec = Caller("A", 1);
    rec.date = c.date;
    rec.time = c.time;
    const nlohmann::ordered_json json = CallerJson(rec);
    if (c.isoDate) {
      EXPECT_EQ(json["date"], c.isoDate) << c.date;
    } else {
      EXPECT_TRUE(json["date"].is_null()) << c.date;
    }
    if (c.isoTime) {
      EXPECT_EQ(json["time"], c.isoTime) << c.time;
    } else {
      EXPECT_TRUE(json["time"].is_null()) << c.time;
    }
  }
}

TEST(CallerExport, CsvHasAHeaderAndQuotesAsRfc4180Says) {
  app::CallerRec rec = Caller("PAT \"CAT\" O'BRIEN", 2);
  rec.city = "Dublin, OH";
  rec.level = "20";
  rec.time = platform::kBadTime;
  // A field with a comma or a double quote is wrapped in quotes, with inner quotes doubled. Plain
  // fields and numbers stay bare, a bad time is an empty field, booleans are true/false, and each
  // line ends in CR LF.
  const std::string csv = ExportCallers({rec}, Format::kCsv);
  EXPECT_EQ(csv,
            "name,city,level,speed,node,date,time,calls,minutes,downloads,uploads,messages,"
            "new_user,dropped_carrier\r\n"
            "\"PAT \"\"CAT\"\" O'BRIEN\",\"Dublin, OH\",20,14400,2,1991-08-01,,3,47,-1,1,4,"
            "true,false\r\n");
  // No callers gives an empty JSON array and a newline.
  EXPECT_EQ(ExportCallers({}, Format::kJson), "[]\n");
}

}  // namespace
}  // namespace dump
