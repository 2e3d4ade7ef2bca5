#pragma once
// What the benchmarks share: a temporary directory for their files, removed when the
// program ends, and the keys they fill indexes with.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace bench {

inline const std::filesystem::path& BenchDir() {
  struct Dir {
    Dir() {
      std::string templ =
          (std::filesystem::temp_directory_path() / "kestrel-bench-XXXXXX").string();
      if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      path = templ;
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
  };
  static const Dir dir;
  return dir.path;
}

// Key i: `length` bytes of `tag`, the first four a scramble of i, so that keys arrive in no
// order.
inline std::string ScrambledKey(int i, int length, char tag) {
  const std::uint32_t v = static_cast<std::uint32_t>(i) * 2654435761u;
  std::string key(static_cast<std::size_t>(length), tag);
  for (int b = 0; b < 4; ++b)
    key[static_cast<std::size_t>(b)] = static_cast<char>(v >> (24 - 8 * b));
  return key;
}

}  // namespace bench
