// A temporary log folder and file helpers for the logging tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

namespace torvik::logging::testing {

// Owns its folder from construction to destruction. Copying is deleted because two owners would
// both remove the same folder.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // Two random numbers in the name keep test processes that run at once out of each other's
    // folders.
    path_ = std::filesystem::temp_directory_path() / ("torvik-log-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form does not throw on a failed removal; an exception leaving a destructor
    // would end the program.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A missing file reads as an empty string. Binary mode keeps line endings as they are on disk.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces earlier contents; the stream is closed on return, so the bytes can be read at once.
inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Lists files and folders at the top level only. The set removes any dependence on directory
// order.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

}  // namespace torvik::logging::testing
