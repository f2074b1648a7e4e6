/*
 * Creates and narrows the processor's folder tree, and picks out and orders the files found in it.
 * The tree grows in two stages: `ensure_base` makes the common folders, and `for_uid` checks the
 * UID, makes its folders and only then fills the path record. The `collect_` functions consume an
 * already opened listing and keep its order, and the `sort_` functions are a separate step for the
 * caller. A failed folder creation is returned as an error, while narrowing and listing carry on
 * with what they can read.
 */
#include "utils/paths.hpp"
#include "utils/log.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>
#include <utility>

#include "codec/parse_int.hpp"
#include "utils/private_files.hpp"

namespace lpfr {
namespace fs = std::filesystem;
namespace {

spdlog::logger& log() {
  // Fetched at the first log line and then kept, so a default logger replaced later is not picked
  // up here.
  static const std::shared_ptr<spdlog::logger> instance = named_logger("lpfr");
  return *instance;
}

// Folders below the UID folder, created in this order.
constexpr std::array<std::string_view, 7> kUidLeaves = {
    "audit/data", "audit/packages", "audit/arp", "pos/request", "pos/response", "se/request", "se/response",
};

bool could_leave_tree(std::string_view uid) {
  // The explicit length 3 keeps the NUL in the search set; a view made from the bare literal would
  // end before it. Only the whole names "." and ".." are refused, so "a..b" passes.
  return uid.empty() || uid == "." || uid == ".." ||
         uid.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}

// UTF-8 text of a file name, ill-formed sequences replaced by U+FFFD; `valid` tells whether any was.
struct NameText {
  std::string text;
  bool valid = true;
};

NameText name_text(const fs::path& file_name) {
#ifdef _WIN32
  try {
    const auto u8 = file_name.u8string();
    return {std::string(u8.begin(), u8.end()), true};
  } catch (const std::exception&) {
    return {std::string("\xEF\xBF\xBD"), false};
  }
#else
  const std::string& raw = file_name.native();
  NameText out;
  out.text.reserve(raw.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(raw.data());
  const auto length = static_cast<std::int32_t>(raw.size());
  std::int32_t i = 0;
  while (i < length) {
    // `U8_NEXT` moves `i` past one character or one ill-formed sequence, so the loop ends on any
    // input. The bytes from `start` to `i` are copied unchanged when well-formed: "a", 0xFF, "b"
    // becomes "a", U+FFFD, "b" with `valid` false.
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      out.valid = false;
      out.text += "\xEF\xBF\xBD";
    } else {
      out.text.append(raw, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
  }
  return out;
#endif
}

}  // namespace

std::string path_text(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

std::filesystem::path lpfr_data_dir(const std::filesystem::path& app_data_dir) { return app_data_dir / "lpfr"; }

Result<void> ensure_dir(const fs::path& dir) {
  std::error_code ec;
  // An existing folder makes this return false without setting `ec`, so the error code is tested,
  // not the return value.
  fs::create_directories(dir, ec);
  if (ec) {
    return tl::unexpected(IoFailure{ec, fmt::format("creating folder {}", path_text(dir))});
  }
  return {};
}

Result<void> LpfrPaths::ensure_base(const fs::path& base) {
  // The base comes first because the other two lie in it; the first failure ends the loop.
  for (const fs::path& dir : {base, base / kLogsFolderName, base / kDataFolderName}) {
    if (auto made = ensure_private_dir(dir); !made) {
      return made;
    }
  }
  log().debug("LPFR base structure ready at {}", path_text(base));
  return {};
}

Result<LpfrPaths> LpfrPaths::for_uid(const fs::path& base, std::string_view uid) {
  // Must come before any join: a UID of ".." would otherwise put the card's folders beside "data".
  if (could_leave_tree(uid)) {
    return tl::unexpected(IoFailure{{}, fmt::format("UID is not usable as a folder name: {}", uid)});
  }
  const fs::path data = base / kDataFolderName;
  // Going through `u8string` makes the path read the UID as UTF-8; on Windows a plain `char`
  // string would be read in the system code page.
  const fs::path uid_dir = data / fs::path(std::u8string(uid.begin(), uid.end()));
  if (auto made = ensure_private_dir(uid_dir); !made) {
    return tl::unexpected(std::move(made.error()));
  }
  for (const std::string_view leaf : kUidLeaves) {
    if (auto made = ensure_private_dir(uid_dir / fs::path(leaf).make_preferred()); !made) {
      return tl::unexpected(std::move(made.error()));
    }
  }
  log().debug("Storage structure ready for UID {}", uid);

  LpfrPaths p;
  p.base_dir = base;
  p.db_path = base / kStoreFileName;
  p.logs_dir = base / kLogsFolderName;
  p.config_path = base / "config.json";
  p.data_dir = data;
  p.uid_dir = uid_dir;
  p.cert_path = uid_dir / kCertFileName;
  p.uid_config_path = uid_dir / "config.json";
  p.audit_dir = uid_dir / "audit";
  p.audit_data_dir = p.audit_dir / "data";
  p.audit_packages_dir = p.audit_dir / "packages";
  p.audit_arp_dir = p.audit_dir / "arp";
  p.pos_dir = uid_dir / "pos";
  p.pos_request_dir = p.pos_dir / "request";
  p.pos_response_dir = p.pos_dir / "response";
  p.se_dir = uid_dir / "se";
  p.se_request_dir = p.se_dir / "request";
  p.se_response_dir = p.se_dir / "response";
  return p;
}

void narrow_tree_access(const fs::path& base) {
  std::vector<fs::path> entries = {base, base / kLogsFolderName, base / kDataFolderName, base / kStoreFileName};
  for (const std::string_view suffix : kStoreSideFileSuffixes) {
    // `+=` extends the file name, giving "lpfr.db-wal"; `/` would name an entry inside a folder
    // called "lpfr.db".
    entries.push_back(fs::path(base / kStoreFileName) += fs::path(suffix));
  }
  std::error_code ec;
  // A missing data folder sets `ec` in the constructor, so the loop is skipped and the fixed
  // entries above are still handled.
  for (auto it = fs::directory_iterator(base / kDataFolderName, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    // `is_directory` follows links, so the second test is what keeps a link to a folder elsewhere
    // out of the list. An error from either test is overwritten by the increment before the loop
    // condition reads `ec`, so one unreadable entry does not end the walk.
    if (!it->is_directory(ec) || it->is_symlink(ec)) {
      continue;
    }
    const fs::path& uid_dir = it->path();
    entries.push_back(uid_dir);
    // `kUidLeaves` names only the deepest folders, so their parents are added here.
    for (const std::string_view middle : {"audit", "pos", "se"}) {
      entries.push_back(uid_dir / middle);
    }
    for (const std::string_view leaf : kUidLeaves) {
      entries.push_back(uid_dir / fs::path(leaf).make_preferred());
    }
  }
  std::size_t narrowed = 0;
  for (const fs::path& entry : entries) {
    const auto done = narrow_to_owner(entry);
    if (!done) {
      log().warn("could not close {} to other users: {}", path_text(entry), done.error().display());
    } else if (*done) {
      ++narrowed;
    }
  }
  if (narrowed > 0) {
    log().info("{} folders and files of {} were open to other users; now only their owner may use them", narrowed,
               path_text(base));
  }
}

std::optional<std::uint64_t> parse_package_file_number(std::string_view file_name, std::string_view uid) {
  constexpr std::string_view kSuffix = ".json";
  const std::string prefix = fmt::format("{}-{}-", uid, uid);
  // The length test keeps prefix and suffix from overlapping, so the subtraction below cannot
  // wrap. For UID "AB12", "AB12-AB12-7.json" has 16 characters; less 10 for the prefix and 5 for
  // the suffix, one is left, "7".
  if (file_name.size() < prefix.size() + kSuffix.size() || !file_name.starts_with(prefix) ||
      !file_name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  const std::string_view number = file_name.substr(prefix.size(), file_name.size() - prefix.size() - kSuffix.size());
  const auto parsed = parse_int<std::uint64_t>(number);
  if (!parsed) {
    return std::nullopt;
  }
  return *parsed;
}

std::optional<PackageFile> match_audit_file_entry(std::string_view uid, const fs::directory_entry& entry) {
  const NameText name = name_text(entry.path().filename());
  const auto number = parse_package_file_number(name.text, uid);
  if (!number) {
    return std::nullopt;
  }
  // The entry's own path is kept, not one rebuilt from the decoded text, so it still names the
  // file on disk.
  return PackageFile{*number, entry.path()};
}

std::vector<PackageFile> collect_audit_package_files(fs::directory_iterator listing, std::string_view uid) {
  std::vector<PackageFile> out;
  std::error_code ec;
  // Copies of a directory iterator share their position, so a copy kept by the caller is used up
  // too. `increment(ec)` reports a failure where `++` would throw.
  for (auto it = std::move(listing); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (auto file = match_audit_file_entry(uid, *it)) {
      out.push_back(std::move(*file));
    }
  }
  return out;
}

void sort_package_files(std::vector<PackageFile>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const PackageFile& a, const PackageFile& b) { return a.number < b.number; });
}

std::optional<std::int64_t> last_write_units(const fs::directory_entry& entry) {
  std::error_code ec;
  const auto t = entry.last_write_time(ec);
  if (ec) {
    return std::nullopt;
  }
  // The count starts at the file clock's own epoch, so it can be compared with other file times
  // but is not Unix time.
  return static_cast<std::int64_t>(t.time_since_epoch().count());
}

void sort_oldest_first(std::vector<ListedFile>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const ListedFile& a, const ListedFile& b) { return a.last_write < b.last_write; });
}

bool modified_earlier(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
  // Two missing times give false both ways and so count as equal, which a strict weak order needs.
  if (!a || !b) {
    return !a && b.has_value();
  }
  return *a < *b;
}

std::vector<fs::path> collect_error_log_files(fs::directory_iterator listing) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = std::move(listing); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const NameText name = name_text(it->path().filename());
    if (name.valid && name.text.starts_with(kErrorLogBaseName)) {
      out.push_back(it->path());
    }
  }
  return out;
}

void sort_error_log_files(std::vector<fs::path>& files) {
  std::vector<std::pair<std::optional<std::int64_t>, fs::path>> keyed;
  keyed.reserve(files.size());
  for (auto& f : files) {
    std::error_code ec;
    const auto t = fs::last_write_time(f, ec);
    // The times are fixed before sorting, so a log written to meanwhile cannot make the
    // comparisons contradict each other. The paths are moved out here and back in below.
    keyed.emplace_back(ec ? std::nullopt : std::optional<std::int64_t>(t.time_since_epoch().count()), std::move(f));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return modified_earlier(a.first, b.first); });
  files.clear();
  for (auto& [time, path] : keyed) {
    files.push_back(std::move(path));
  }
}

}  // namespace lpfr
