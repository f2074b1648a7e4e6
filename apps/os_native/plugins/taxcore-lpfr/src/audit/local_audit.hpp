// Local audit on removable media: the commands the medium carries for this secure element are run
// once only and their results written back, an audit request (ARP) with the card's amounts and copies
// of the card's audit packages are written to the medium. Files on the medium, {media} being the
// folder the user chose and UID the connected card's:
//   {media}/{UID}.commands          read when it is a file; never changed
//   {media}/{UID}.results           the results of the commands read (replaced)
//   {media}/{UID}/{UID}.arp         the ARP with the amounts (replaced)
//   {media}/{UID}/{UID}-{UID}-n.json  the package files (replaced by name)
// Every file goes to the medium whole (temporary name, then rename); nothing is deleted there. The
// UID becomes a file name, so a UID that is not one plain name (a separator, "." or "..") is refused.
// Log target "lpfr::audit"; the run with its events logs on "lpfr".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "models/local_audit_results.hpp"
#include "models/taxcore_commands.hpp"

namespace lpfr {

class ProcessorState;
class Smartcard;
class TaxcoreLpfr;

// An open cycle younger than this lends its ARP to a local audit instead of a new Start Audit.
inline constexpr std::int64_t LOCAL_AUDIT_ARP_REUSE_SECS = 1'800;
inline constexpr std::string_view kLocalAuditEvent = "taxcore-lpfr:local-audit";
// A commands file larger than this is not read (it is reported like an unreadable one).
inline constexpr std::uintmax_t kMaxCommandsFileSize = 16U << 20U;

namespace local_audit {

struct MediaCommands {
  std::uint64_t executed = 0;               // run in this run; skipped ones are not counted
  bool poa_applied = false;                 // a proof of audit (type 5) succeeded in this run
  std::optional<std::string> results_file;  // displayed path; none when no results file was written
};

// The run for the connected card; the caller holds `audit_lock` and `card_lock` for the whole call
// (the run takes no lock itself). Errors: SmartcardError "Taxpayer information not available.
// Please connect first." and "Local audit target does not exist: {path}", the store's, the card's,
// LpfrError::Io for the medium's folder and files. What earlier steps wrote stays.
[[nodiscard]] boost::asio::awaitable<Result<LocalAuditResult>> run_local_audit(std::shared_ptr<ProcessorState> state,
                                                                               std::shared_ptr<Smartcard> card,
                                                                               std::string media_path);

// The commands of {media}/{UID}.commands through the once-only record (source "media"), then the
// results file. A missing, unreadable or malformed commands file gives nothing and no results file
// (the last two with a Warn); a failing command is a results line with success false. Errors: the
// once-only check's store error (no results file then) and the results file's write.
[[nodiscard]] boost::asio::awaitable<Result<MediaCommands>> run_media_commands(std::shared_ptr<ProcessorState> state,
                                                                               std::shared_ptr<Smartcard> card,
                                                                               std::filesystem::path media,
                                                                               std::string uid);

// The commands of the file's text that are meant for the UID (ASCII case ignored), in file order.
// Failure: the JSON reader's error.
[[nodiscard]] Result<std::vector<Command>> load_media_commands(std::string_view text, std::string_view uid);

// Copies the UID's package files, by number ascending, into `target`; the number copied. No package
// folder: 0. Errors: SmartcardError "LPFR paths not initialized. Please connect smartcard first.",
// LpfrError::Io for the listing and each copy (files copied before stay). Blocking.
[[nodiscard]] Result<std::uint64_t> export_audit_packages(const ProcessorState& state, const Smartcard& card,
                                                          std::string_view uid, const std::filesystem::path& target);

// The `run_local_audit` command: waits for `audit_lock`, then `card_lock`; emits "started", runs the
// audit, logs and emits "finished" or "failed", and only then lets the locks go. An event that cannot
// be delivered is dropped and never changes the outcome.
[[nodiscard]] boost::asio::awaitable<Result<LocalAuditResult>> run_local_audit_with_events(
    std::shared_ptr<TaxcoreLpfr> lpfr, std::string media_path);

// Payloads of "taxcore-lpfr:local-audit", compact with the keys in byte order:
// {"path":…,"phase":"started"}, {"phase":"finished","report":{…}}, {"error":…,"phase":"failed"}.
[[nodiscard]] std::string started_event(std::string_view media_path);
[[nodiscard]] std::string finished_event(const LocalAuditResult& report);
[[nodiscard]] std::string failed_event(const LpfrError& error);

}  // namespace local_audit
}  // namespace lpfr
