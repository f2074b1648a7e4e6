// The path tests' temporary folder (support/temp_dir.hpp), files written into it and its tree.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/temp_dir.hpp"

namespace lpfr::testing {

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
