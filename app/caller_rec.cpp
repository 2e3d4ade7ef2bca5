/*
 * Converts caller records to and from their fixed 83-byte file image, adds and clamps 16-bit
 * tallies, gives calls of one minute distinct seconds, merges a call into a stored record, and
 * builds the index key texts. Numbers are stored low byte first in the image. Key texts put the
 * most significant byte first, so that comparing keys byte by byte follows numeric order. Names in
 * keys go through SwapName and then PackUpper, which squeezes each character into 6 bits through
 * the shared bit-stream packer.
 */
#include "app/caller_rec.h"

#include <algorithm>
#include <limits>

#include "app/caller_db_layout.h"

namespace app {
namespace {

namespace off = caller_offset;

// Low byte first; GetU16 reads the same order back.
void PutU16(CallerImage& image, std::size_t at, std::uint16_t v) {
  image[at] = static_cast<std::uint8_t>(v & 0xFF);
  image[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void PutU32(CallerImage& image, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Writes a length byte at `at` and the characters right after it; the image starts zeroed, so
// bytes past the length stay 0.
template <std::size_t N>
void PutText(CallerImage& image, std::size_t at, const platform::FixedText<N>& text) {
  image[at] = static_cast<std::uint8_t>(text.size());
  std::string_view chars = text.view();
  std::copy(chars.begin(), chars.end(), image.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

std::uint16_t GetU16(std::span<const std::uint8_t> image, std::size_t at) {
  return static_cast<std::uint16_t>(image[at] | (image[at + 1] << 8));
}
std::uint32_t GetU32(std::span<const std::uint8_t> image, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | image[at + i];
  return v;
}
// Returns false when the length byte claims more than the field holds.
template <std::size_t N>
bool GetText(std::span<const std::uint8_t> image, std::size_t at, platform::FixedText<N>& text) {
  // A damaged length above N is cut to N, so the read never leaves the field; with N = 5 and a
  // length byte of 9, five characters are read and false is returned.
  std::size_t length = image[at];
  bool sound = length <= N;
  length = std::min(length, N);
  text.Assign(std::string_view(reinterpret_cast<const char*>(image.data() + at + 1), length));
  return sound;
}

// One packer: `width`-bit codes from `map`, written most significant bit first.
template <typename Map>
std::string Pack(std::string_view text, int n, int width, Map map) {
  // An n outside 1..255 is taken as the nearest bound; the output starts zero-filled, so unused
  // trailing bits and codes of 0 stay 0.
  std::size_t length = static_cast<std::size_t>(std::clamp(n, 1, 255));
  std::string out(length, '\0');
  std::size_t bit = 0;  // next free bit of the stream
  const std::size_t totalBits = length * 8;
  // Stops once the n bytes are full, and a code that does not fit keeps only its high bits; with n
  // = 19 and width 6, the 152 bits hold 25 whole codes.
  for (char c : text) {
    if (bit >= totalBits) break;
    unsigned code = map(static_cast<unsigned char>(c));
    for (int b = width - 1; b >= 0 && bit < totalBits; --b, ++bit) {
      // For example, PackUpper("A", 1) maps 'A' to 33 (100001), which sets stream bits 0 and 5, so
      // the byte is 0x84.
      if ((code >> b) & 1u) out[bit / 8] = static_cast<char>(out[bit / 8] | (0x80 >> (bit % 8)));
    }
  }
  return out;
}

}  // namespace

CallerImage EncodeCaller(const CallerRec& rec) {
  CallerImage image{};
  PutU32(image, off::kEngineLink, static_cast<std::uint32_t>(rec.engineLink));
  PutText(image, off::kName, rec.name);
  PutU32(image, off::kDate, static_cast<std::uint32_t>(rec.date));
  PutU32(image, off::kTime, static_cast<std::uint32_t>(rec.time));
  PutU16(image, off::kNode, rec.node);
  PutText(image, off::kCity, rec.city);
  PutText(image, off::kSpeed, rec.speed);
  PutU16(image, off::kDownloads, static_cast<std::uint16_t>(rec.downloads));
  PutU16(image, off::kUploads, static_cast<std::uint16_t>(rec.uploads));
  PutU16(image, off::kMessages, static_cast<std::uint16_t>(rec.messages));
  PutU16(image, off::kMinutes, static_cast<std::uint16_t>(rec.minutes));
  PutU16(image, off::kCalls, static_cast<std::uint16_t>(rec.calls));
  image[off::kNewUser] = rec.newUser ? 1 : 0;
  image[off::kDroppedCarrier] = rec.droppedCarrier ? 1 : 0;
  PutText(image, off::kLevel, rec.level);
  return image;
}

bool DecodeCaller(std::span<const std::uint8_t> image, CallerRec& rec) {
  // A short image fails before any field is read; otherwise every field is read even after a bad
  // text, so the record is filled as far as possible.
  if (image.size() < kCallerRecSize) return false;
  bool sound = true;
  rec.engineLink = static_cast<std::int32_t>(GetU32(image, off::kEngineLink));
  sound &= GetText(image, off::kName, rec.name);
  rec.date = static_cast<platform::Date>(GetU32(image, off::kDate));
  rec.time = static_cast<platform::Time>(GetU32(image, off::kTime));
  rec.node = GetU16(image, off::kNode);
  sound &= GetText(image, off::kCity, rec.city);
  sound &= GetText(image, off::kSpeed, rec.speed);
  rec.downloads = static_cast<std::int16_t>(GetU16(image, off::kDownloads));
  rec.uploads = static_cast<std::int16_t>(GetU16(image, off::kUploads));
  rec.messages = static_cast<std::int16_t>(GetU16(image, off::kMessages));
  rec.minutes = static_cast<std::int16_t>(GetU16(image, off::kMinutes));
  rec.calls = static_cast<std::int16_t>(GetU16(image, off::kCalls));
  rec.newUser = image[off::kNewUser] != 0;
  rec.droppedCarrier = image[off::kDroppedCarrier] != 0;
  sound &= GetText(image, off::kLevel, rec.level);
  return sound;
}

std::int16_t AddTally(std::int16_t tally, long more) {
  // `more` is first cut to ±65536 so the long sum cannot overflow, then the sum is held at the
  // int16 limits: 32000 + 1000 gives 32767, and -32000 - 1000 gives -32768.
  const long sum = std::clamp(static_cast<long>(tally) + std::clamp(more, -65536L, 65536L),
                              static_cast<long>(std::numeric_limits<std::int16_t>::min()),
                              static_cast<long>(std::numeric_limits<std::int16_t>::max()));
  return static_cast<std::int16_t>(sum);
}

bool ClampTallies(CallerRec& rec) {
  bool clamped = false;
  // Pointers to the five tallies, so each can be reset in place.
  for (std::int16_t* tally :
       {&rec.downloads, &rec.uploads, &rec.messages, &rec.minutes, &rec.calls}) {
    if (*tally < 0) {
      *tally = 0;
      clamped = true;
    }
  }
  return clamped;
}

void ClearCaller(CallerRec& rec, std::uint16_t node) {
  // Resets every field, engineLink and the texts included, then sets only the node.
  rec = CallerRec{};
  rec.node = node;
}

platform::Time WithCallSeconds(platform::Time minute, std::uint16_t node, int earlierInMinute) {
  // A negative time passes through unchanged.
  if (minute < 0) return minute;
  const int earlier = std::clamp(earlierInMinute, 0, kCountedCallsInMinute);
  // node % 11 keeps the seconds inside the minute, since the largest is 10 * 5 + 4 = 54; node 3
  // with 2 earlier calls at 10:15 gives 10:15:17, and nodes 11 apart share the same seconds.
  return MinuteOf(minute) + (node % 11) * (kCountedCallsInMinute + 1) + earlier;
}

platform::Time MinuteOf(platform::Time time) {
  // Drops the seconds, so 3725 becomes 3720; a negative time is left as it is.
  return time < 0 ? time : time - time % 60;
}

void GiveCallSeconds(std::vector<CallerRec>& newestFirst) {
  const std::size_t count = newestFirst.size();
  // Groups only neighbouring records that share date and minute, so a run broken by a call of
  // another minute is counted as two runs.
  for (std::size_t start = 0; start < count;) {
    std::size_t end = start + 1;
    while (end < count && newestFirst[end].date == newestFirst[start].date &&
           MinuteOf(newestFirst[end].time) == MinuteOf(newestFirst[start].time)) {
      ++end;
    }
    // Within a run the list is newest first, so entry i has end - 1 - i older calls before it; in
    // a run of three, the newest gets 2 and the oldest 0, and counts above 4 are held at 4 by
    // WithCallSeconds.
    for (std::size_t i = start; i < end; ++i) {
      CallerRec& call = newestFirst[i];
      call.time = WithCallSeconds(call.time, call.node, static_cast<int>(end - 1 - i));
    }
    start = end;
  }
}

CallerRec MergedCall(const CallerRec& stored, const CallerRec& call, bool callIsNewer) {
  // Starts from the stored record, so its name, node and engine link stay; only the tallies, the
  // flags and, for a newer call, the shown fields change.
  CallerRec updated = stored;
  const auto sum = [](std::int16_t a, std::int16_t b) {
    // A negative tally on either side counts as 0 before the held sum, so a damaged value cannot
    // pull the total down.
    return AddTally(CountedTally(a), CountedTally(b));
  };
  updated.downloads = sum(stored.downloads, call.downloads);
  updated.uploads = sum(stored.uploads, call.uploads);
  updated.messages = sum(stored.messages, call.messages);
  updated.minutes = sum(stored.minutes, call.minutes);
  updated.calls = sum(stored.calls, call.calls);
  updated.newUser = stored.newUser || call.newUser;
  updated.droppedCarrier = stored.droppedCarrier || call.droppedCarrier;
  // An older call leaves the stored date and time alone, since they already belong to a later
  // call.
  if (callIsNewer) {
    updated.date = call.date;
    updated.time = call.time;
    updated.speed = call.speed;
    updated.city = call.city;
    updated.level = call.level;
  }
  return updated;
}

KeyText CallerKey(const CallerRec& rec, int keyNumber) {
  std::string key;
  switch (keyNumber) {
    case kCallKey:
      // A swapped name of at most 19 characters fits in the 25 codes that 19 packed bytes hold, so
      // key 1 is 19 + 8 = 27 bytes, key 2 is 19 + 2 = 21 and key 3 is 8.
      key = PackUpper(SwapName(rec.name), 19) + DateTimeKey(rec.date, rec.time);
      break;
    case kCallerKey:
      key = PackUpper(SwapName(rec.name), 19) + WordKey(rec.node);
      break;
    case kListingKey:
      key = DateTimeKey(rec.date, rec.time);
      break;
    default:
      break;
  }
  return KeyText(key);  // cut to 30; no key of this record is that long
}

std::string SwapName(std::string_view text) {
  // Splits at the last blank only, so middle names stay with the first name; a name with no blank
  // comes back unchanged, and a trailing blank yields a leading blank followed by the rest.
  std::size_t blank = text.rfind(' ');
  if (blank == std::string_view::npos) return std::string(text);
  std::string out(text.substr(blank + 1));
  out += ' ';
  out += text.substr(0, blank);
  return out;
}

std::string WordKey(std::uint16_t value) {
  // High byte first, so the byte order of keys matches numeric order.
  return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

std::string LongKey(std::int32_t value) {
  // Flipping the sign bit puts negative values below positive ones in unsigned byte order: -1
  // becomes 0x7FFFFFFF and 0 becomes 0x80000000.
  std::uint32_t v = static_cast<std::uint32_t>(value) ^ 0x80000000u;
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

std::string DateTimeKey(platform::Date date, platform::Time time) {
  // Date then time, so keys sort by date first and by time within a day.
  return LongKey(date) + LongKey(time);
}

std::string PackUpper(std::string_view text, int n) {
  return Pack(text, n, 6, [](unsigned c) -> unsigned {
    // Characters 33..95 map to codes 1..63, and lower-case letters map to the codes of their
    // upper-case forms ('a' and 'A' both give 33); a blank and everything else give 0.
    if (c >= 33 && c <= 95) return c - 32;
    if (c >= 'a' && c <= 'z') return c - 64;
    return 0;
  });
}

std::string PackAlnum(std::string_view text, int n) {
  return Pack(text, n, 6, [](unsigned c) -> unsigned {
    // Codes 1..62: digits take 1..10, upper case 11..36 and lower case 37..62.
    if (c >= '0' && c <= '9') return c - '0' + 1;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 11;
    if (c >= 'a' && c <= 'z') return c - 'a' + 37;
    return 0;
  });
}

std::string PackLetters(std::string_view text, int n) {
  return Pack(text, n, 5, [](unsigned c) -> unsigned {
    // Both cases map to 1..26, which fits in 5 bits.
    if (c >= 'A' && c <= 'Z') return c - 'A' + 1;
    if (c >= 'a' && c <= 'z') return c - 'a' + 1;
    return 0;
  });
}

std::string PackNumeric(std::string_view text, int n) {
  return Pack(text, n, 4, [](unsigned c) -> unsigned {
    switch (c) {
      case '(':
        return 1;
      case ')':
        return 2;
      case '+':
        return 3;
      case '-':
        return 4;
      case '.':
        return 5;
      default:
        // Digits take 6..15, so all fifteen codes fit in 4 bits.
        return (c >= '0' && c <= '9') ? c - '0' + 6 : 0;
    }
  });
}

}  // namespace app
