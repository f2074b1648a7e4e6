// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

namespace lpfr::testing {

class TempDir {
 public:
  // A new folder of a random name (create_directory is false for a name that exists: another one).
  TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto p = std::filesystem::temp_directory_path() / ("lpfr-paths-" + std::to_string(rd()));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) {
        path_ = p;
        return;
      }
    }
    throw std::runtime_error("no temporary folder could be created");
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& text = "x") {
  std::ofstream(p, std::ios::binary) << text;
}

// Every entry below `root`, as "relative/path" for folders followed by "/" and plain for files.
inline std::set<std::string> tree(const std::filesystem::path& root) {
  std::set<std::string> out;
  if (!std::filesystem::exists(root)) {
    return out;
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(e.path(), root).generic_string();
    out.insert(e.is_directory() ? rel + "/" : rel);
  }
  return out;
}

}  // namespace lpfr::testing
