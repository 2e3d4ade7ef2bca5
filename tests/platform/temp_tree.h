/*
 * Gives each test its own scratch directory under the system temp directory and removes it, with
 * everything in it, on destruction. Copying is deleted, so only one owner can remove it. Paths are
 * built by plain joining onto the canonical root.
 */
#pragma once
// A scratch directory for one test, removed with everything in it afterwards.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace platform_test {

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the directory. A failure aborts the test
    // run.
    if (mkdtemp(pattern.data()) == nullptr) abort();
    // canonical resolves any symlinks in the temp directory's path, so paths built from the root
    // have no links in them.
    root_ = std::filesystem::canonical(pattern).string();
  }
  ~TempTree() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  void MakeDir(const std::string& relative) const {
    std::filesystem::create_directories(Path(relative));
  }
  void WriteFile(const std::string& relative, const std::string& contents) const {
    // Truncates any existing file. Failures are not reported.
    std::ofstream out(Path(relative), std::ios::binary);
    out << contents;
  }
  std::string ReadFile(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    // A missing file reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string root_;
};

}  // namespace platform_test
