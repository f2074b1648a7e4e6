// The fiscal processor's folder tree under its base folder ("lpfr" in the per-user application-data
// folder): the base stage (base, "logs", "data") made at start-up, one card's tree under data/UID made
// when the card's UID is known, and the rules by which listings of the tree are read and ordered.
// Every file of the processor takes its path from `LpfrPaths`; nobody else joins these names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace lpfr {

inline constexpr std::string_view kLogsFolderName = "logs";
inline constexpr std::string_view kDataFolderName = "data";
inline constexpr std::string_view kStoreFileName = "lpfr.db";
inline constexpr std::string_view kCertFileName = "cert.pem";
// Base name of the error log; the current file and its rotated copies all begin with it.
inline constexpr std::string_view kErrorLogBaseName = "torvik-errors";

// The fiscal processor's data folder inside the application's data folder.
[[nodiscard]] std::filesystem::path lpfr_data_dir(const std::filesystem::path& app_data_dir);

// Creates the folder with all missing parents; an existing folder is success. Failure: LpfrError::Io
// with the system error (a file where a folder should be is "Not a directory").
[[nodiscard]] Result<void> ensure_dir(const std::filesystem::path& dir);

// The 18 paths of one card's tree, in this order. Absolute when the base folder is.
struct LpfrPaths {
  std::filesystem::path base_dir;
  std::filesystem::path db_path;             // base/lpfr.db
  std::filesystem::path logs_dir;            // base/logs
  std::filesystem::path config_path;         // base/config.json
  std::filesystem::path data_dir;            // base/data
  std::filesystem::path uid_dir;             // base/data/UID
  std::filesystem::path cert_path;           // UID/cert.pem, the client certificate of the token request
  std::filesystem::path uid_config_path;     // UID/config.json
  std::filesystem::path audit_dir;           // UID/audit
  std::filesystem::path audit_data_dir;      // UID/audit/data: plain audit record per signed invoice
  std::filesystem::path audit_packages_dir;  // UID/audit/packages: encrypted packages awaiting TaxCore
  std::filesystem::path audit_arp_dir;       // UID/audit/arp: proof-of-audit requests
  std::filesystem::path pos_dir;             // UID/pos
  std::filesystem::path pos_request_dir;     // UID/pos/request: archived requests
  std::filesystem::path pos_response_dir;    // UID/pos/response: archived results
  std::filesystem::path se_dir;              // UID/se
  // Pending signings as earlier versions kept them; the signing takes them into the store.
  std::filesystem::path se_request_dir;   // UID/se/request
  std::filesystem::path se_response_dir;  // UID/se/response

  // Creates base, base/logs and base/data, in that order, then logs Debug "LPFR base structure ready
  // at {}" on "lpfr". Folders are made for their owner only (0700), like every folder of the tree.
  // Failure: LpfrError::Io; folders made before it stay.
  [[nodiscard]] static Result<void> ensure_base(const std::filesystem::path& base);

  // Creates data/UID and its seven leaf folders (audit/data, audit/packages, audit/arp, pos/request,
  // pos/response, se/request, se/response), logs Debug "Storage structure ready for UID {}" on "lpfr"
  // and returns the record. No file is created. The UID is used as given; one that could leave the
  // tree (empty, ".", "..", a separator or a NUL byte) is refused with LpfrError::Io before anything
  // is made.
  [[nodiscard]] static Result<LpfrPaths> for_uid(const std::filesystem::path& base, std::string_view uid);

  friend bool operator==(const LpfrPaths&, const LpfrPaths&) = default;
};

// The store's own files beside it: the rollback journal, the write-ahead log and its index.
inline constexpr std::string_view kStoreSideFileSuffixes[] = {"-journal", "-wal", "-shm"};

// At start-up, before the store is opened: takes group and other access from the folders of an existing
// tree (base, "logs", "data", each UID folder and its folders) and from the store with its side files,
// which an earlier build left open to other users. One Info line on "lpfr" says how many entries were
// narrowed; one that cannot be is named in a Warn and passed over.
void narrow_tree_access(const std::filesystem::path& base);

// The path as UTF-8 text, for log lines and error texts.
[[nodiscard]] std::string path_text(const std::filesystem::path& p);

// ---- Audit package files: "{UID}-{UID}-{number}.json"

// The package number when `file_name` is the UID, "-", the UID, "-", an optional "+" and decimal
// digits that fit 64 bits, then ".json" (all byte for byte, case included); else none.
[[nodiscard]] std::optional<std::uint64_t> parse_package_file_number(std::string_view file_name, std::string_view uid);

struct PackageFile {
  std::uint64_t number = 0;
  std::filesystem::path path;
  friend bool operator==(const PackageFile&, const PackageFile&) = default;
};

// One listing entry as a package file of the UID; the name is read as UTF-8 with faulty parts
// replaced by U+FFFD. Never fails.
[[nodiscard]] std::optional<PackageFile> match_audit_file_entry(std::string_view uid,
                                                                const std::filesystem::directory_entry& entry);

// The UID's package files of an opened listing, in listing order; other entries are left out and a
// listing that fails part-way ends the list. Opening the folder is the caller's business.
[[nodiscard]] std::vector<PackageFile> collect_audit_package_files(std::filesystem::directory_iterator listing,
                                                                   std::string_view uid);

// Local audit export order: by number, ascending; equal numbers keep their order.
void sort_package_files(std::vector<PackageFile>& files);

// ---- Ordering by file times

// A listing entry with the last-write time the listing reports, as a count of the platform's
// file-time units.
struct ListedFile {
  std::filesystem::path path;
  std::int64_t last_write = 0;
  friend bool operator==(const ListedFile&, const ListedFile&) = default;
};

// The entry's last-write time in file-time units, or none when it cannot be read.
[[nodiscard]] std::optional<std::int64_t> last_write_units(const std::filesystem::directory_entry& entry);

// Submission order of pending packages: oldest last-write first; equal times keep their order.
void sort_oldest_first(std::vector<ListedFile>& files);

// Order of error log files: a file without a readable time before every file with one; among files
// with a time, the earlier first. A strict weak order, for a stable sort.
[[nodiscard]] bool modified_earlier(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b);

// Error log files of an opened log folder listing: entries whose name is valid UTF-8 and begins with
// "torvik-errors", in listing order.
[[nodiscard]] std::vector<std::filesystem::path> collect_error_log_files(std::filesystem::directory_iterator listing);

// Reads each file's last-modification time once and sorts by `modified_earlier`, stably. A time that
// cannot be read is not reported.
void sort_error_log_files(std::vector<std::filesystem::path>& files);

}  // namespace lpfr
