/*
 * Converts, pads, centres, upper-cases, trims and parses code page 437 text held one byte per
 * character in std::string. Upper case goes through a 256-entry table built at compile time, so
 * every byte maps with one lookup. Both number parsers use std::from_chars and accept the text
 * only when every character is consumed.
 */
#include "platform/text_helpers.h"

#include <array>
#include <charconv>
#include <climits>


namespace platform {
namespace {

// Upper case of code page 437: a-z, the accented small letters that have a capital of their
// own (ü é ä å ç æ ö ñ), and the other accented small letters to their plain capital, as the
// DOS country table of this code page does.
constexpr std::array<std::uint8_t, 256> MakeUpperTable() {
  std::array<std::uint8_t, 256> t{};
  // Starts as the identity, so every byte not named afterwards maps to itself.
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 'A');
  constexpr std::uint8_t kPairs[][2] = {
      {0x81, 0x9A}, {0x82, 0x90}, {0x83, 'A'}, {0x84, 0x8E}, {0x85, 'A'},
      {0x86, 0x8F}, {0x87, 0x80}, {0x88, 'E'}, {0x89, 'E'},  {0x8A, 'E'},
      {0x8B, 'I'},  {0x8C, 'I'},  {0x8D, 'I'}, {0x91, 0x92}, {0x93, 'O'},
      {0x94, 0x99}, {0x95, 'O'},  {0x96, 'U'}, {0x97, 'U'},  {0x98, 'Y'},
      {0xA0, 'A'},  {0xA1, 'I'},  {0xA2, 'O'}, {0xA3, 'U'},  {0xA4, 0xA5}};
  for (const auto& p : kPairs) t[p[0]] = p[1];
  return t;
}
constexpr std::array<std::uint8_t, 256> kUpper = MakeUpperTable();

}  // namespace

std::string IntToText(long value) {
  return std::to_string(value);
}

std::string CharString(std::size_t n, char c) {
  return std::string(n, c);
}

std::string PadLeft(std::string_view text, std::size_t width) {
  if (text.size() >= width) return std::string(text);
  return std::string(width - text.size(), ' ') + std::string(text);
}

std::string CentreText(std::string_view text, std::size_t width) {
  if (text.size() >= width) return std::string(text);
  // Any odd blank goes after the text: "ab" in width 5 gets (5-2)/2 = 1 blank before it and 2
  // after it.
  const std::size_t before = (width - text.size()) / 2;
  std::string out(before, ' ');
  out += text;
  out.append(width - out.size(), ' ');
  return out;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  // Casts through uint8_t so that bytes above 127 index the table rather than becoming negative as
  // a signed char.
  for (char& c : out) c = static_cast<char>(kUpper[static_cast<std::uint8_t>(c)]);
  return out;
}

bool TextToInt(std::string_view text, long& value) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // from_chars does not accept a leading '+', so it is dropped here, while a '-' is left for
  // from_chars. For example " +42 " gives 42, but "4 2" stops at the blank and fails the end
  // check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  long parsed = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // err catches non-digits and values outside long, and the end check catches trailing text such
  // as "12x".
  if (err != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

std::optional<unsigned> DigitsToNumber(std::string_view text, unsigned max) {
  unsigned value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  // For unsigned, from_chars rejects any sign or leading blank and fails on empty text. "7" with
  // max 5 gives nullopt.
  if (err != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::string Trim(std::string_view text) {
  while (!text.empty() && static_cast<std::uint8_t>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<std::uint8_t>(text.back()) <= 32) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace platform
