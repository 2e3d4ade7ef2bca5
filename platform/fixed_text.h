/*
 * Only the first length_ chars count. Clear and a shorter Assign leave older bytes in chars_ that
 * size, view and == never see.
 */
#pragma once
// A fixed-capacity, length-prefixed text of code page 437 bytes, as stored in the
// program's records. Assigning a longer text cuts it to the capacity.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

template <std::size_t N>
class FixedText {
  static_assert(N <= 255, "a length byte holds at most 255");

 public:
  static constexpr std::size_t kCapacity = N;

  FixedText() = default;
  FixedText(std::string_view text) { Assign(text); }  // NOLINT: texts convert freely
  FixedText& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }

  void Assign(std::string_view text) {
    // For example, with N = 8, "ACTIVITY.001" is stored as "ACTIVITY" with length 8.
    length_ = static_cast<std::uint8_t>(std::min(text.size(), N));
    std::copy_n(text.data(), length_, chars_.data());
  }
  void Append(std::string_view text) {
    // Append fills only the room left. With N = 8 and length 6, appending "abc" adds "ab".
    std::size_t room = N - length_;
    std::size_t n = std::min(room, text.size());
    std::copy_n(text.data(), n, chars_.data() + length_);
    length_ = static_cast<std::uint8_t>(length_ + n);
  }
  void Clear() { length_ = 0; }

  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  std::string_view view() const { return {chars_.data(), length_}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }  // NOLINT
  // Reads chars_ directly, without comparing i to length_.
  char operator[](std::size_t i) const { return chars_[i]; }

  friend bool operator==(const FixedText& a, const FixedText& b) { return a.view() == b.view(); }
  friend bool operator==(const FixedText& a, std::string_view b) { return a.view() == b; }

 private:
  std::uint8_t length_ = 0;
  std::array<char, N> chars_{};
};

}  // namespace platform
