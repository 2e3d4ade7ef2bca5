#pragma once
// The workload every store runs in the comparison: the callers database's shape (83-byte
// records; key 1 of 27 unique bytes, key 2 of 21 unique bytes, key 3 of 8 bytes shared by
// several records). Records are made from their number, so each store sees the same bytes in
// the same order, and the stores only have to keep them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace compare {

inline constexpr std::size_t kRecordLength = 83;
inline constexpr std::size_t kKey1Length = 27;
inline constexpr std::size_t kKey2Length = 21;
inline constexpr std::size_t kKey3Length = 8;
// Key 3 is shared by this many records on average.
inline constexpr std::uint64_t kKey3Sharing = 16;

using Record = std::array<std::uint8_t, kRecordLength>;

// A record: key 1, key 2 and key 3 at its start (in that order), then filler.
struct Caller {
  Record bytes{};
  std::string_view Key1() const { return View(0, kKey1Length); }
  std::string_view Key2() const { return View(kKey1Length, kKey2Length); }
  std::string_view Key3() const { return View(kKey1Length + kKey2Length, kKey3Length); }
  std::string_view Rest() const {
    const std::size_t at = kKey1Length + kKey2Length + kKey3Length;
    return View(at, kRecordLength - at);
  }

 private:
  std::string_view View(std::size_t at, std::size_t n) const {
    return {reinterpret_cast<const char*>(bytes.data()) + at, n};
  }
};

inline std::uint64_t Mix(std::uint64_t v) {
  v += 0x9E3779B97F4A7C15u;
  v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9u;
  v = (v ^ (v >> 27)) * 0x94D049BB133111EBu;
  return v ^ (v >> 31);
}

// Record i of a set of n: keys 1 and 2 unique (the number written in letters after a
// scrambled prefix, so that keys arrive in no order), key 3 one of n / 16 values.
inline Caller MakeCaller(std::uint64_t i, std::uint64_t n) {
  Caller c;
  auto put = [&](std::size_t at, std::size_t length, std::uint64_t v, char base) {
    for (std::size_t b = 0; b < length; ++b) {
      c.bytes[at + length - 1 - b] = static_cast<std::uint8_t>(base + v % 26);
      v /= 26;
    }
  };
  // Key 1: 8 scrambled letters then the number (unique), padded; key 2 likewise.
  put(0, 8, Mix(i), 'A');
  put(8, kKey1Length - 8, i, 'a');
  put(kKey1Length, 6, Mix(i ^ 0x5555), 'A');
  put(kKey1Length + 6, kKey2Length - 6, i, 'a');
  const std::uint64_t groups = n / kKey3Sharing > 0 ? n / kKey3Sharing : 1;
  put(kKey1Length + kKey2Length, kKey3Length, Mix(i * 7 + 1) % groups, '0');
  for (std::size_t b = kKey1Length + kKey2Length + kKey3Length; b < kRecordLength; ++b) {
    c.bytes[b] = static_cast<std::uint8_t>('a' + (i + b) % 26);
  }
  return c;
}

// One store under test. Each operation is one complete change or read, as a program would
// make it; a failure throws.
class Store {
 public:
  virtual ~Store() = default;
  virtual void Insert(const Caller& c) = 0;
  // Finds the record by key 1 and reads it into `out`; false when there is none.
  virtual bool Lookup(std::string_view key1, Record& out) = 0;
  // Walks index 3 from its first key to its last, reading every record; returns how many.
  virtual std::uint64_t Walk() = 0;
  // Deletes the record with this key 1 and its three keys.
  virtual void Delete(std::string_view key1) = 0;
};

}  // namespace compare
