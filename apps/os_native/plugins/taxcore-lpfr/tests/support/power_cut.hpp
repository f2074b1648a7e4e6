// A power cut, as an observer of the wrapping VFS: for each file it keeps what the writes and
// truncations since the file's last sync replaced, so that `copy_as_after_cut` can write a store's
// files as a power cut at that moment would leave them on disk (each file as at its last sync; the
// system's cache lost). The store keeps running on the real files meanwhile.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/wrapping_vfs.hpp"

namespace lpfr::testing {

class PowerCut final : public VfsObserver {
 public:
  void writing(const std::string& name, VfsFileKind, sqlite3_file* real, const void*, int n,
               sqlite3_int64 offset) override {
    keep_before_change(name, real, offset, n);
  }
  void truncating(const std::string& name, VfsFileKind, sqlite3_file* real, sqlite3_int64 size) override {
    sqlite3_int64 old_size = 0;
    if (real->pMethods->xFileSize(real, &old_size) == SQLITE_OK && old_size > size) {
      keep_before_change(name, real, size, static_cast<int>(old_size - size));
    }
  }
  void syncing(const std::string& name, VfsFileKind) override {
    const std::lock_guard lk(mutex_);
    changes_.erase(name);
  }
  void deleting(const std::string& name, bool) override {
    const std::lock_guard lk(mutex_);
    changes_.erase(name);
  }

  // Writes each of `files` (full paths; a missing one is skipped) into `folder` under its own name,
  // as the disk holds it after a cut now.
  void copy_as_after_cut(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder) {
    const std::lock_guard lk(mutex_);
    std::filesystem::create_directories(folder);
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        continue;
      }
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (const auto it = changes_.find(file.string()); it != changes_.end()) {
        // Newest change first, back to the content at the last sync.
        for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) {
          const auto at = static_cast<std::size_t>(c->offset);
          if (bytes.size() < at + c->old.size()) {
            bytes.resize(at + c->old.size());
          }
          std::copy(c->old.begin(), c->old.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
          bytes.resize(static_cast<std::size_t>(c->old_size));
        }
      }
      std::ofstream out(folder / file.filename(), std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }

 private:
  struct Change {
    sqlite3_int64 offset = 0;
    std::string old;  // the bytes the change replaced (those that were there)
    sqlite3_int64 old_size = 0;
  };

  void keep_before_change(const std::string& name, sqlite3_file* real, sqlite3_int64 offset, int n) {
    sqlite3_int64 size = 0;
    if (real->pMethods->xFileSize(real, &size) != SQLITE_OK) {
      return;
    }
    Change c{offset, {}, size};
    if (offset < size) {
      c.old.resize(static_cast<std::size_t>(std::min<sqlite3_int64>(n, size - offset)));
      real->pMethods->xRead(real, c.old.data(), static_cast<int>(c.old.size()), offset);
    }
    const std::lock_guard lk(mutex_);
    changes_[name].push_back(std::move(c));
  }

  std::mutex mutex_;
  std::map<std::string, std::vector<Change>> changes_;
};

}  // namespace lpfr::testing
