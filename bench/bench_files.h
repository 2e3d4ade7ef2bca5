#pragma once
// A temporary directory for the benchmarks' files, removed when the program ends.
#include <stdlib.h>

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

}  // namespace bench
