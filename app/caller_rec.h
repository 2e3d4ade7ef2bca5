#pragma once
// The caller record: one caller's tallies for the day on one node, the layout of every record
// of the callers data file, and the key texts the three indexes hold it under.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "isam/isam.h"
#include "platform/dates.h"
#include "platform/fixed_text.h"

namespace app {

constexpr std::size_t kCallerRecSize = 83;

// Byte offsets of the fields in the 83-byte image.
namespace caller_offset {
constexpr std::size_t kEngineLink = 0;
constexpr std::size_t kName = 4;
constexpr std::size_t kDate = 24;
constexpr std::size_t kTime = 28;
constexpr std::size_t kNode = 32;
constexpr std::size_t kCity = 34;
constexpr std::size_t kSpeed = 54;
constexpr std::size_t kDownloads = 60;
constexpr std::size_t kUploads = 62;
constexpr std::size_t kMessages = 64;
constexpr std::size_t kMinutes = 66;
constexpr std::size_t kCalls = 68;
constexpr std::size_t kNewUser = 70;
constexpr std::size_t kDroppedCarrier = 71;
constexpr std::size_t kLevel = 72;
}  // namespace caller_offset

struct CallerRec {
  std::int32_t engineLink = 0;  // the engine chains deleted records through it
  platform::FixedText<19> name;
  platform::Date date = 0;
  platform::Time time = 0;
  std::uint16_t node = 0;
  platform::FixedText<19> city;
  platform::FixedText<5> speed;  // bps as text, or "LOCAL"
  std::int16_t downloads = 0;
  std::int16_t uploads = 0;
  std::int16_t messages = 0;  // messages left plus comments to the sysop
  std::int16_t minutes = 0;
  std::int16_t calls = 0;
  bool newUser = false;
  bool droppedCarrier = false;
  platform::FixedText<10> level;

  friend bool operator==(const CallerRec&, const CallerRec&) = default;
};

using CallerImage = std::array<std::uint8_t, kCallerRecSize>;

// The record as the data file holds it. Bytes after a text's current length are 0.
CallerImage EncodeCaller(const CallerRec& rec);
// Reads an image from the data file. False when the image is shorter than a record or a text's
// length byte exceeds its field (damage); the record is then filled as far as it can be, with
// such texts cut to their field.
bool DecodeCaller(std::span<const std::uint8_t> image, CallerRec& rec);

using isam::KeyText;

void ClearCaller(CallerRec& rec, std::uint16_t node);

// A tally with `more` added, held at the limits of its 16 bits instead of wrapping round.
std::int16_t AddTally(std::int16_t tally, long more);
// A tally as the programs count it: one below 0 (from a damaged log, or stored by a station
// following older rules) counts as 0.
inline std::int16_t CountedTally(std::int16_t tally) {
  return tally < 0 ? std::int16_t{0} : tally;
}
// Sets every tally below 0 to 0; true when one was.
bool ClampTallies(CallerRec& rec);
// Key 1 is unique, and the log tells calls apart only to the minute: the stored time's seconds
// tell the calls of one minute apart, node * 5 + the number of earlier calls of that minute on
// the node (at most 4 counted), so that one caller on two nodes, or calling again within the
// minute, has two keys. Shown and exported, a time is its minute.
inline constexpr int kCountedCallsInMinute = 4;
platform::Time WithCallSeconds(platform::Time minute, std::uint16_t node, int earlierInMinute);
// The minute of a stored time (its seconds dropped).
platform::Time MinuteOf(platform::Time time);
// Gives calls of one node read from its log, newest first, their seconds: each run of calls
// of the same minute (date and time) counts the calls before it in the run.
void GiveCallSeconds(std::vector<CallerRec>& newestFirst);

// The caller's stored record with the tallies of `call` added (each counted as CountedTally
// does, so that no record takes a negative tally). A caller is a new user and
// dropped carrier when any call of the day says so; the time, speed, city and level shown are
// the newest call's (`callIsNewer`: the call came after the stored ones), so that reading a
// log newest first and recording its calls one by one as they end leave the same record.
CallerRec MergedCall(const CallerRec& stored, const CallerRec& call, bool callIsNewer);

// A call's place in time: its date, then its stored time (seconds included).
inline bool CallBefore(const CallerRec& a, const CallerRec& b) {
  return a.date != b.date ? a.date < b.date : a.time < b.time;
}

// Key 1: caller and date/time; key 2: caller and node; key 3: date/time. Other numbers give
// an empty text.
KeyText CallerKey(const CallerRec& rec, int keyNumber);

// "JOHN Q SMITH" -> "SMITH JOHN Q": the part after the last blank first.
std::string SwapName(std::string_view text);
std::string WordKey(std::uint16_t value);  // high byte first
std::string LongKey(std::int32_t value);   // sign bit inverted, most significant byte first
std::string DateTimeKey(platform::Date date, platform::Time time);

// Packers: each character becomes a small code (anything not in the packer's map is 0), the
// codes run as one bit stream, most significant bit first, into exactly n bytes (n is 1..255;
// other values are taken as the nearest of those).
std::string PackUpper(std::string_view text, int n);    // 6 bits, letters without case
std::string PackAlnum(std::string_view text, int n);    // 6 bits, digits and letters
std::string PackLetters(std::string_view text, int n);  // 5 bits, letters without case
std::string PackNumeric(std::string_view text, int n);  // 4 bits, digits and ( ) + - .

}  // namespace app
