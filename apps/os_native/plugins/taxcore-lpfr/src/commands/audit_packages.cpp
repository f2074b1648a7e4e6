// The audit package commands: create_audit_package builds and files a package for a given invoice, or
// answers the one already filed for it;
// submit_audit_package sends the oldest package file to TaxCore, waiting while TaxCore reports it
// pending, and deletes the file once verified; submit_pending_audit_packages runs one sweep of the
// pending rows on the interface's demand.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/families.hpp"
#include "database/invoice_rows.hpp"
#include "json/record.hpp"
#include "processor/fiscal_processor.hpp"
#include "models/invoice_request.hpp"
#include "models/signed_invoice.hpp"
#include "models/taxcore_commands.hpp"
#include "signing/audit_package.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "taxcore/taxcore_api.hpp"
#include "taxcore/taxcore_call.hpp"
#include "utils/blocking.hpp"
#include "utils/durable_file.hpp"
#include "models/taxpayer.hpp"
#include "utils/identity.hpp"
#include "utils/log.hpp"
#include "utils/paths.hpp"

namespace lpfr::commands {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;

constexpr std::string_view kCreateAuditPackage = "create_audit_package";
constexpr std::string_view kInvoiceResultArg = "invoiceResult";

// TaxCore's "verification pending" answer: the same file is sent again after the pause, at most this
// many times in all; past that the command gives up instead of keeping the interface waiting.
constexpr std::int32_t kStatusPending = 1;
constexpr std::int32_t kStatusVerified = 4;
constexpr int kMaxPendingSubmissions = 30;
constexpr std::chrono::seconds kPendingPause{10};

const std::shared_ptr<spdlog::logger>& taxcore_log() {
  static const auto log = named_logger("lpfr::taxcore");
  return log;
}

const std::shared_ptr<spdlog::logger>& audit_log() {
  static const auto log = named_logger("lpfr::audit");
  return log;
}

// ---- create_audit_package

// Held from the look for an existing file to the writing of the new one, so two calls for the same
// invoice cannot both find the name free.
std::mutex& create_mutex() {
  static std::mutex m;
  return m;
}

// Where the construction would file the package of `result`, when the card's identity and folders
// let it; nothing when the construction will refuse anyway (it then reports its own error).
struct PackageTarget {
  std::string uid;
  std::string name;
  fs::path package_file;
  fs::path data_file;
};

std::optional<PackageTarget> package_target(const ProcessorState& state, const Smartcard& sc,
                                            const InvoiceResult& result) {
  const auto taxpayer = sc.taxpayer_info();
  if (!taxpayer || !check_taxpayer_for_signing(*taxpayer)) {
    return std::nullopt;
  }
  auto paths = state.paths(sc.current_uid());
  if (!paths) {
    return std::nullopt;
  }
  std::string name = audit_package_file_name(taxpayer->uid, result.total_counter);
  return PackageTarget{taxpayer->uid, name, paths->audit_packages_dir / name, paths->audit_data_dir / name};
}

bool exists_entry(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Whether the plaintext kept in audit/data is that of this signed invoice: the card's number, internal
// data and signature of the signing are the same. Unreadable or unparsable means no.
bool data_file_is_of(const fs::path& data_file, const InvoiceResult& result) {
  auto text = read_whole_file(data_file);
  if (!text) {
    return false;
  }
  auto record = json::from_text<AuditRecord>(*text);
  return record && record->result.invoice_number == result.invoice_number &&
         record->result.encrypted_internal_data == result.encrypted_internal_data &&
         record->result.signature == result.signature;
}

// A package already filed for this invoice (by the signer or an earlier call) is answered as it
// stands: its file when it is still there, else the store row made with it. A file of that name
// that belongs to another invoice is never overwritten.
Result<AuditPackage> create_without_overwrite(const ProcessorState& state, Smartcard& sc, const InvoiceData& data,
                                              const InvoiceResult& result) {
  const std::lock_guard lock(create_mutex());
  if (auto target = package_target(state, sc, result)) {
    const bool package_there = exists_entry(target->package_file);
    const bool data_there = exists_entry(target->data_file);
    if (package_there || data_there) {
      if (!data_file_is_of(target->data_file, result)) {
        const fs::path& found = package_there ? target->package_file : target->data_file;
        return tl::unexpected(
            LpfrError::smartcard("Audit package file of another invoice already exists: " + path_text(found)));
      }
      if (package_there) {
        auto text = read_whole_file(target->package_file);
        if (!text) {
          return tl::unexpected(std::move(text.error()));
        }
        audit_log()->info("Audit package of {} already filed; answering {}", result.invoice_number,
                          path_text(target->package_file));
        return parse_audit_package_json(*text);
      }
      if (const auto& db = state.database()) {
        auto row = find_audit_package_by_file(*db, target->uid, target->name);
        if (!row) {
          return tl::unexpected(std::move(row.error()));
        }
        if (*row) {
          audit_log()->info("Audit package of {} already stored; answering its row", result.invoice_number);
          return **row;
        }
      }
    }
  }
  return create_audit_package(state, sc, data, result);
}

awaitable<Answer> create_audit_package_body(std::shared_ptr<AppHandle> app, CommandArgs args) {
  auto data = args.required<InvoiceData>(kCreateAuditPackage, kInvoiceDataArg);
  if (!data) {
    co_return tl::unexpected(std::move(data.error()));
  }
  auto result = args.required<InvoiceResult>(kCreateAuditPackage, kInvoiceResultArg);
  if (!result) {
    co_return tl::unexpected(std::move(result.error()));
  }
  auto sc = smartcard_of(*app);
  if (!sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  auto state = state_of(*app);
  if (!state) {
    co_return tl::unexpected(std::move(state.error()));
  }
  auto create = [held = *state, card = *sc, data = std::move(*data), result = std::move(*result)]() {
    return create_without_overwrite(*held, *card, data, result);
  };
  auto op = run_blocking(std::move(create));
  const Result<AuditPackage> package = co_await std::move(op);
  if (!package) {
    co_return fail(package.error());
  }
  co_return package->to_json();
}

// ---- submit_audit_package

struct PackageFile {
  fs::path path;
  AuditPackage package;
};

Result<PackageFile> read_package_file(const fs::path& path) {
  taxcore_log()->debug("Loading audit package from {}", path_text(path));
  auto text = read_whole_file(path);
  if (!text) {
    return tl::unexpected(std::move(text.error()));
  }
  auto package = parse_audit_package_json(*text);
  if (!package) {
    return tl::unexpected(std::move(package.error()));
  }
  return PackageFile{path, std::move(*package)};
}

// The package to send: the file of the oldest package given up on (`given_up`, file names) that is
// still there, else the oldest ".json" file of audit/packages by last-write time; read and parsed.
Result<PackageFile> load_next_audit_package_file(const LpfrPaths& paths, const std::vector<std::string>& given_up) {
  taxcore_log()->info("Submitting audit package");
  const fs::path& dir = paths.audit_packages_dir;
  std::error_code ec;
  if (!fs::exists(dir, ec) || ec) {
    return tl::unexpected(LpfrError::smartcard("Audit packages directory not found"));
  }
  for (const auto& name : given_up) {
    // Names come from the store; one that could leave the folder is not followed.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." || name == "..") {
      continue;
    }
    const fs::path candidate = dir / name;
    if (std::error_code e; fs::is_regular_file(candidate, e)) {
      return read_package_file(candidate);
    }
  }
  fs::directory_iterator it(dir, ec);
  if (ec) {
    return tl::unexpected(LpfrError(IoFailure{ec, "listing " + path_text(dir)}));
  }
  struct Candidate {
    fs::file_time_type written;
    fs::path path;
  };
  std::vector<Candidate> candidates;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code entry_ec;
    const fs::path& p = it->path();
    if (p.extension() != ".json") {
      continue;
    }
    const auto written = it->last_write_time(entry_ec);
    if (entry_ec) {
      continue;  // an entry that cannot be examined is not a candidate
    }
    candidates.push_back({written, p});
  }
  if (ec) {
    return tl::unexpected(LpfrError(IoFailure{ec, "listing " + path_text(dir)}));
  }
  if (candidates.empty()) {
    return tl::unexpected(LpfrError::smartcard("No audit package files found"));
  }
  // Equal times fall back to the name, so the choice does not depend on the listing's order.
  const auto oldest = std::min_element(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return a.written != b.written ? a.written < b.written : a.path < b.path;
  });
  return read_package_file(oldest->path);
}

Result<void> delete_verified_audit_package_file(const fs::path& path) {
  audit_log()->debug("Deleting audit file {}", path_text(path));
  std::error_code ec;
  const bool removed = fs::remove(path, ec);
  if (ec) {
    return tl::unexpected(LpfrError(IoFailure{ec, "removing " + path_text(path)}));
  }
  if (!removed) {
    return tl::unexpected(LpfrError(
        IoFailure{std::make_error_code(std::errc::no_such_file_or_directory), "removing " + path_text(path)}));
  }
  return {};
}

// Holds no file open and no lock across the pause; each pass chooses the file afresh, and only the
// file of the pass that TaxCore verified is deleted.
awaitable<Result<AuditDataStatus>> submit_stored_audit_package(std::shared_ptr<AppHandle> app,
                                                               std::shared_ptr<TaxcoreLpfr> lpfr,
                                                               std::shared_ptr<Smartcard> sc) {
  auto opening = lpfr->taxcore_access({.no_api_url = "No API URL available. Please connect first.",
                                        .empty_is_none = true,
                                        .order = AccessSteps::Order::TokenCardAddress,
                                        .card = sc});
  auto access = co_await std::move(opening);
  if (!access) {
    co_return tl::unexpected(std::move(access.error()));
  }
  std::string used = access->token.token;
  const Result<LpfrPaths> paths = access->state->paths(sc->current_uid());
  if (!paths) {
    co_return tl::unexpected(paths.error());
  }
  const std::shared_ptr<const Database> db = access->state->database();
  for (int pass = 1;; ++pass) {
    auto load = [p = *paths, db]() {
      // The packages given up on go first: this command is how an operator gets them accepted.
      std::vector<std::string> given_up;
      if (db) {
        if (auto taxpayer = db->get_active_taxpayer(); taxpayer && *taxpayer) {
          given_up = db->given_up_audit_packages((*taxpayer)->uid).value_or(std::vector<std::string>{});
        }
      }
      return load_next_audit_package_file(p, given_up);
    };
    auto loading = run_blocking(std::move(load));
    const Result<PackageFile> file = co_await std::move(loading);
    if (!file) {
      co_return tl::unexpected(file.error());
    }
    auto send = call_with_refresh(*lpfr, used, [url = access->api_url, package = file->package](const std::string& t) {
      return taxcore_api::submit_audit_package(url, t, package);
    });
    Result<AuditDataStatus> status = co_await std::move(send);
    if (!status) {
      co_return status;
    }
    if (status->status == kStatusPending) {
      if (pass >= kMaxPendingSubmissions) {
        audit_log()->warn("Audit package still pending after {} submissions; giving up", kMaxPendingSubmissions);
        co_return tl::unexpected(LpfrError::smartcard(
            fmt::format("Audit package still pending verification after {} submissions", kMaxPendingSubmissions)));
      }
      audit_log()->info("Audit package pending; retrying in 10 seconds");
      auto pause = app->sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kPendingPause));
      co_await std::move(pause);
      continue;
    }
    if (status->status == kStatusVerified) {
      // Its row is verified too, so that no sweep sends the package a second time.
      if (db) {
        auto mark = [db, name = path_text(file->path.filename())]() {
          return db->mark_audit_package_file_verified(name, db->now_text());
        };
        auto marking = run_blocking(std::move(mark));
        if (auto marked = co_await std::move(marking); !marked) {
          audit_log()->warn("failed to mark the audit package {} verified: {}", path_text(file->path.filename()),
                            marked.error().display());
        }
      }
      auto remove = [path = file->path]() { return delete_verified_audit_package_file(path); };
      auto removing = run_blocking(std::move(remove));
      const Result<void> removed = co_await std::move(removing);
      if (removed) {
        audit_log()->info("Audit file deleted after verification");
      } else {
        audit_log()->warn("Failed to delete the audit file after verification: {}", removed.error().display());
      }
    }
    co_return status;
  }
}

awaitable<Answer> submit_audit_package_body(std::shared_ptr<AppHandle> app, CommandArgs /*args*/) {
  auto sc = smartcard_of(*app);
  if (!sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  auto op = submit_stored_audit_package(app, app->taxcore(), *sc);
  const Result<AuditDataStatus> status = co_await std::move(op);
  if (!status) {
    co_return fail(status.error());
  }
  co_return status->to_json();
}

// ---- submit_pending_audit_packages

awaitable<Answer> submit_pending_audit_packages_body(std::shared_ptr<AppHandle> app, CommandArgs /*args*/) {
  if (auto sc = smartcard_of(*app); !sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  // While another sweep runs, the guard makes this one answer 0 at once.
  auto op = app->taxcore()->submit_pending_audit_packages();
  auto verified = co_await std::move(op);
  if (!verified) {
    co_return fail(verified.error());
  }
  co_return std::to_string(*verified);
}

}  // namespace

Family audit_package_commands() {
  return {
      {kCreateAuditPackage, create_audit_package_body},
      {"submit_audit_package", submit_audit_package_body},
      {"submit_pending_audit_packages", submit_pending_audit_packages_body},
  };
}

}  // namespace lpfr::commands
