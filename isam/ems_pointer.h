#pragma once
// EmsPointer: a block of the expanded heap named in 32 bits instead of by an address.
//
//   byte  small block (up to 16 KiB)          large block (16 KiB + up to 16 KiB)
//   0     data handle index (1..8)            handle index of the second part
//   1     0                                   handle index of the first, whole page
//   2     offset in 64-byte units in the page logical page of the first part
//   3     logical page                        logical page of the second part
//
// A live block is never 0, since its handle index is never 0.
#include <cstdint>

namespace isam {

struct EmsPointer {
  std::uint32_t value = 0;

  static constexpr EmsPointer FromBytes(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                                        std::uint8_t b3) {
    return EmsPointer{static_cast<std::uint32_t>(b0) | static_cast<std::uint32_t>(b1) << 8 |
                      static_cast<std::uint32_t>(b2) << 16 | static_cast<std::uint32_t>(b3) << 24};
  }
  static constexpr EmsPointer Small(std::uint8_t handleIndex, std::uint8_t unitOffset,
                                    std::uint8_t page) {
    return FromBytes(handleIndex, 0, unitOffset, page);
  }
  static constexpr EmsPointer Large(std::uint8_t firstHandleIndex, std::uint8_t firstPage,
                                    std::uint8_t secondHandleIndex, std::uint8_t secondPage) {
    return FromBytes(secondHandleIndex, firstHandleIndex, firstPage, secondPage);
  }

  constexpr std::uint8_t Byte(int i) const { return static_cast<std::uint8_t>(value >> (8 * i)); }
  constexpr bool IsNone() const { return value == 0; }
  constexpr bool IsLarge() const { return Byte(1) != 0; }

  friend constexpr bool operator==(EmsPointer, EmsPointer) = default;
};

inline constexpr EmsPointer kEmsNone{};

}  // namespace isam
