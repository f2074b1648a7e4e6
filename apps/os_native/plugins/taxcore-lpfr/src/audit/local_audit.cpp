/*
 * Carries out a whole audit between the connected card and a folder on removable media. The entry
 * point with events takes the card's two locks and then calls the run itself, which works strictly
 * in order: check the UID and the medium, execute the medium's commands, create the target folder,
 * get an ARP, copy the packages. Disk, store and card work outside the commands goes through
 * run_blocking in small lambdas, while the coroutine waits. The first failing step ends the run
 * with its error, and nothing already executed or written is undone.
 */
#include "audit/local_audit.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "processor/app_handle.hpp"
#include "audit/audit_start.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "processor/fiscal_processor.hpp"
#include "sync/remote_commands.hpp"
#include "codec/unicode_text.hpp"
#include "smartcard/invoice.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "utils/blocking.hpp"
#include "utils/durable_file.hpp"
#include "utils/identity.hpp"
#include "utils/log.hpp"
#include "utils/paths.hpp"
#include "codec/time_text.hpp"

namespace lpfr::local_audit {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;

const std::shared_ptr<spdlog::logger>& audit_log() {
  static const auto log = named_logger("lpfr::audit");
  return log;
}

const std::shared_ptr<spdlog::logger>& flow_log() {
  static const auto log = named_logger("lpfr");
  return log;
}

LpfrError store_not_open() { return LpfrError::database("The store is not open"); }

// Going through char8_t makes the path constructor read the bytes as UTF-8; from plain char it
// would use the platform's narrow encoding, which on Windows can garble non-ASCII folder names.
fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// A name that stays inside the folder it is joined to.
bool is_plain_name(std::string_view name) {
  // The colon is refused along with the separators because on Windows it introduces a drive or a
  // stream name. A NUL would cut the name short at the system call.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<void> require_medium(const fs::path& media) {
  std::error_code ec;
  const auto st = fs::status(media, ec);
  // A status that cannot be read is reported just like a missing path, so the caller gets one
  // message for both.
  if (ec || !fs::exists(st)) {
    return tl::unexpected(LpfrError::smartcard("Local audit target does not exist: " + path_text(media)));
  }
  return {};
}

// The commands file's text, or none when there is no such file. A file that cannot be read (too
// large, not UTF-8) is an error.
Result<std::optional<std::string>> read_commands_file(const fs::path& path) {
  std::error_code ec;
  // The status call runs before ec is tested, so ec already holds its outcome. A folder of that
  // name, or a path that cannot be queried, also counts as no file.
  if (!fs::is_regular_file(fs::status(path, ec)) || ec) {
    return std::optional<std::string>{};
  }
  const auto size = fs::file_size(path, ec);
  if (ec) {
    return tl::unexpected(IoFailure{ec, "reading " + path_text(path)});
  }
  // The size is tested before reading so that an oversized file is never loaded into memory. The
  // limit is 16,777,216 bytes, and a file of exactly that size is still read.
  if (size > kMaxCommandsFileSize) {
    return tl::unexpected(IoFailure{{}, fmt::format("the file is larger than {} bytes", kMaxCommandsFileSize)});
  }
  auto text = read_whole_file(path);
  if (!text) {
    return tl::unexpected(std::move(text.error()));
  }
  if (!pos_api::is_valid_utf8(*text)) {
    return tl::unexpected(IoFailure{{}, "stream did not contain valid UTF-8"});
  }
  return std::optional<std::string>(std::move(*text));
}

// An open cycle lends its ARP when it started less than LOCAL_AUDIT_ARP_REUSE_SECS ago (a start in
// the future counts as younger) and holds one.
std::optional<std::string> reusable_arp(const std::optional<AuditCycle>& cycle, Timestamp now) {
  // Each doubt (no cycle, no ARP, a start time that does not parse) gives none, which makes the
  // caller start a new audit.
  if (!cycle || !cycle->arp) {
    return std::nullopt;
  }
  const auto started = parse_rfc3339(cycle->started_at);
  if (!started) {
    return std::nullopt;
  }
  // The limit itself is excluded: a cycle started at 10:00:00 lends its ARP at 10:29:59 but no
  // longer at 10:30:00. The nanoseconds are carried over so the window is exactly 1800 s.
  const Timestamp reuse_until{started->seconds + LOCAL_AUDIT_ARP_REUSE_SECS, started->nanos};
  if (!(now < reuse_until)) {
    return std::nullopt;
  }
  return cycle->arp;
}

// Start Audit on the card, then the new open cycle with the last signed invoice's number as its
// bound. A cycle that cannot be recorded is logged; the ARP is used all the same. Blocking.
Result<std::string> start_new_audit(ProcessorState& state, Smartcard& sc, std::string_view uid) {
  // The card comes first because the cycle row needs its ARP. The spacing rule of start_audit
  // applies here too, so this can fail with the refusal when the last start was under 300 s ago.
  auto start = start_audit(state, sc);
  if (!start) {
    return tl::unexpected(std::move(start.error()));
  }
  if (!start->arp_payload) {
    return tl::unexpected(LpfrError::smartcard("Start Audit returned no ARP payload"));
  }
  const std::shared_ptr<const Database>& db = state.database();
  std::optional<std::string> last_invoice;
  // The lambda holds its own reference to the store and hands out tax rates by id. Without a store
  // it answers with an error instead of dereferencing null.
  auto last = get_last_signed_invoice(sc, [db](std::string_view id) -> Result<std::optional<TaxRates>> {
    if (!db) {
      return tl::unexpected(store_not_open());
    }
    return db->get_tax_rates(id);
  });
  // A failed read or an empty number is not an error: the cycle is then recorded without a bound.
  if (last && !last->invoice_number.empty()) {
    last_invoice = std::move(last->invoice_number);
  }
  // Starting from the "not open" error lets a missing store and a failed insert share the one
  // warning below.
  Result<void> recorded = tl::unexpected(store_not_open());
  if (db) {
    recorded = db->start_audit_cycle(uid, last_invoice, *start->arp_payload);
  }
  if (!recorded) {
    audit_log()->warn("Local audit: failed to record cycle start: {}", recorded.error().display());
  }
  // Moved out only now, since the cycle row above needed the payload as well.
  return std::move(*start->arp_payload);
}

// With 3 packages and 2 commands: "Local audit finished: 3 package(s) exported, 2 command(s)
// executed". With no commands executed the second part is left out.
std::string finished_message(std::uint64_t packages, std::uint64_t executed) {
  std::string out = fmt::format("Local audit finished: {} package(s) exported", packages);
  if (executed > 0) {
    out += fmt::format(", {} command(s) executed", executed);
  }
  return out;
}

// Both handlers are needed so that nothing thrown by emit, whatever its type, reaches the audit
// run and replaces its result.
void emit_dropping_failures(const std::shared_ptr<AppHandle>& app, std::string payload) {
  if (!app) {
    return;
  }
  try {
    app->emit(kLocalAuditEvent, std::move(payload));
  } catch (const std::exception& e) {
    flow_log()->debug("local audit event dropped: {}", e.what());
  } catch (...) {
    flow_log()->debug("local audit event dropped");
  }
}

}  // namespace

Result<std::vector<Command>> load_media_commands(std::string_view text, std::string_view uid) {
  auto file = parse_command_file_json(text);
  if (!file) {
    return tl::unexpected(std::move(file.error()));
  }
  std::vector<Command> commands = std::move(file->commands);
  // The filter removes foreign commands from the vector in place and returns how many went; they
  // get no results line either.
  if (const std::size_t dropped = filter_commands_for_uid(commands, uid); dropped > 0) {
    audit_log()->info("Local audit: {} command(s) in the file are for another UID; not executed", dropped);
  }
  return commands;
}

// The parameters are taken by value because a coroutine outlives the call expression; references
// could dangle after the first suspension.
awaitable<Result<MediaCommands>> run_media_commands(std::shared_ptr<ProcessorState> state,
                                                    std::shared_ptr<Smartcard> card, fs::path media, std::string uid) {
  MediaCommands out;
  const fs::path commands_path = media / path_from_utf8(uid + ".commands");
  // Capturing by reference works because commands_path lives in the coroutine frame, which stays
  // suspended until the read is done. The same holds for the other lambdas given to run_blocking
  // and awaited here.
  auto read = [&commands_path]() { return read_commands_file(commands_path); };
  auto reading = run_blocking(std::move(read));
  auto text = co_await std::move(reading);
  // The text has three states: an error, no file, or content. Only the second leaves quietly here.
  if (text && !*text) {
    co_return out;
  }
  // A read error is passed on as if parsing had failed, so both end in the same warning and
  // neither stops the audit.
  Result<std::vector<Command>> commands =
      text ? load_media_commands(**text, uid) : Result<std::vector<Command>>(tl::unexpected(std::move(text.error())));
  if (!commands) {
    audit_log()->warn("Local audit: {} is not a valid commands file: {}", path_text(commands_path),
                      commands.error().display());
    co_return out;
  }
  audit_log()->info("Local audit: {} command(s) for {} in {}", commands->size(), uid, path_text(commands_path));

  std::vector<CommandResult> results;
  results.reserve(commands->size());
  for (Command& command : *commands) {
    // The id and type are copied first, because the command is moved into the run and both are
    // needed afterwards.
    const std::string id = command.command_id;
    const std::uint32_t type = command.type;
    auto once = run_command_once(state, card, std::move(command), "media", CheckFailure::Fail);
    auto run = co_await std::move(once);
    if (!run) {
      // Leaving here skips the results file, even for commands already executed in this loop.
      co_return tl::unexpected(std::move(run.error()));
    }
    if (run->kind == CommandRun::Kind::AlreadyExecuted) {
      audit_log()->info("Local audit: command {} already executed at {}; not running it again", id, run->executed_at);
      // A repeat is reported as a success with the time on record, and it is not added to the
      // executed count.
      results.push_back(CommandResult{id, true, run->executed_at});
      continue;
    }
    bool success = false;
    std::string executed_at = run->executed_at;
    if (run->kind == CommandRun::Kind::OtherUid) {
      // The card changed during the run: nothing was applied or recorded.
      audit_log()->warn("Local audit: command {} failed: {}", id, run->applied->message);
      // With no record to take a time from, the line gets the processor's clock, cut to whole
      // seconds.
      executed_at = format_store_utc(Timestamp{state->sdc_time()->now().seconds, 0});
    } else if (!run->applied) {
      audit_log()->warn("Local audit: command {} failed: {}", id, run->applied.error().display());
    } else if (!run->applied->success) {
      audit_log()->warn("Local audit: command {} failed: {}", id, run->applied->message);
    } else {
      success = true;
    }
    // A failed record does not change the command's outcome; the results line still tells what the
    // card run gave.
    if (run->record_error) {
      audit_log()->warn("Local audit: failed to record command {}: {}", id, run->record_error->display());
    }
    if (success && type == static_cast<std::uint32_t>(TaxcoreCommandType::EndAudit)) {
      out.poa_applied = true;
    }
    audit_log()->info("Local audit: command {} -> {}", id, success ? "ok" : "FAILED");
    // Failures count as executed. One repeat, one failure and one success give three results lines
    // but a count of 2.
    ++out.executed;
    results.push_back(CommandResult{id, success, std::move(executed_at)});
  }

  const fs::path results_path = media / path_from_utf8(uid + ".results");
  // The file is written even when the list is empty, for example when all commands were for
  // another UID.
  const std::string bytes = command_results_to_json(results);
  auto write = [&results_path, &bytes]() { return write_file_atomic(results_path, bytes); };
  auto writing = run_blocking(std::move(write));
  if (auto written = co_await std::move(writing); !written) {
    co_return tl::unexpected(std::move(written.error()));
  }
  out.results_file = path_text(results_path);
  co_return out;
}

Result<std::uint64_t> export_audit_packages(const ProcessorState& state, const Smartcard& card, std::string_view uid,
                                            const fs::path& target) {
  // The folder comes from the card's current UID, while the uid argument selects file names inside
  // it.
  auto paths = state.paths(card.current_uid());
  if (!paths) {
    return tl::unexpected(std::move(paths.error()));
  }
  const fs::path& source = paths->audit_packages_dir;
  std::error_code ec;
  if (const auto st = fs::status(source, ec); ec || !fs::exists(st)) {
    return std::uint64_t{0};
  }
  fs::directory_iterator it(source, ec);
  if (ec) {
    return tl::unexpected(IoFailure{ec, "listing " + path_text(source)});
  }
  std::vector<PackageFile> files;
  // The increment form with ec does not throw; on an error it turns the iterator into the end
  // iterator.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (auto file = match_audit_file_entry(uid, *it)) {
      files.push_back(std::move(*file));
    }
  }
  // Since a failed increment also ends the loop, this test is what tells a broken listing from a
  // complete one. Nothing is copied from a partial list.
  if (ec) {
    return tl::unexpected(IoFailure{ec, "listing " + path_text(source)});
  }
  // Directory order is unspecified. Sorting first means that a failure midway leaves the
  // lower-numbered packages on the medium.
  sort_package_files(files);
  std::uint64_t copied = 0;
  for (const PackageFile& file : files) {
    // One package is held in memory at a time, so a large folder costs no more than its largest
    // file.
    auto bytes = read_whole_file(file.path);
    if (!bytes) {
      return tl::unexpected(std::move(bytes.error()));
    }
    if (auto written = write_file_atomic(target / file.path.filename(), *bytes); !written) {
      return tl::unexpected(std::move(written.error()));
    }
    ++copied;
  }
  return copied;
}

awaitable<Result<LocalAuditResult>> run_local_audit(std::shared_ptr<ProcessorState> state,
                                                    std::shared_ptr<Smartcard> card, std::string media_path) {
  // 1. The card's UID; it names files on the medium.
  const auto identity = card->taxpayer_info();
  if (!identity) {
    co_return tl::unexpected(LpfrError::smartcard("Taxpayer information not available. Please connect first."));
  }
  const std::string uid = identity->uid;
  // Checked before the UID is joined to a path, since a UID such as "../x" would otherwise lead
  // outside the chosen folder.
  if (!is_plain_name(uid)) {
    co_return tl::unexpected(LpfrError::smartcard("UID is not a plain file name: " + uid));
  }

  // 2. The medium.
  const fs::path media = path_from_utf8(media_path);
  auto exists = [&media]() { return require_medium(media); };
  auto checking = run_blocking(std::move(exists));
  if (auto there = co_await std::move(checking); !there) {
    co_return tl::unexpected(std::move(there.error()));
  }

  // 3. The commands on the medium.
  auto commands = run_media_commands(state, card, media, uid);
  // The commands finish before the open cycle is looked up, so the ARP step sees the store as they
  // left it.
  auto ran = co_await std::move(commands);
  if (!ran) {
    co_return tl::unexpected(std::move(ran.error()));
  }

  // 4. The target folder.
  const fs::path target = media / path_from_utf8(uid);
  // The folder is made before the card is touched for the ARP, so a medium that refuses it fails
  // without spending a Start Audit.
  auto make = [&target]() { return ensure_dir(target); };
  auto making = run_blocking(std::move(make));
  if (auto made = co_await std::move(making); !made) {
    co_return tl::unexpected(std::move(made.error()));
  }

  // 5.-7. The ARP (reused or new), the amounts and the ARP file; card and store work, blocking.
  auto arp_step = [&state, &card, &uid, &target]() -> Result<std::string> {
    const std::shared_ptr<const Database>& db = state->database();
    // The store is required here, although start_new_audit tolerates its absence, because the open
    // cycle must be read first.
    if (!db) {
      return tl::unexpected(store_not_open());
    }
    auto open = db->get_open_audit_cycle(uid);
    if (!open) {
      return tl::unexpected(std::move(open.error()));
    }
    std::optional<std::string> arp = reusable_arp(*open, Timestamp::from_sys(std::chrono::system_clock::now()));
    if (arp) {
      audit_log()->info("Local audit: reusing the open cycle's ARP");
    } else {
      auto fresh = start_new_audit(*state, *card, uid);
      if (!fresh) {
        return tl::unexpected(std::move(fresh.error()));
      }
      arp = std::move(*fresh);
    }
    // The amounts are read afresh even when the ARP is reused. If this or the file write fails
    // after a new start, a retry within 30 minutes can reuse the ARP from the recorded cycle
    // instead of meeting the spacing refusal.
    auto amounts = card->amount_status();
    if (!amounts) {
      return tl::unexpected(std::move(amounts.error()));
    }
    const fs::path arp_file = target / path_from_utf8(uid + ".arp");
    const std::string bytes = audit_proof_request(std::move(*arp), *amounts).to_json(json::Style::Indented);
    if (auto written = write_file_atomic(arp_file, bytes); !written) {
      return tl::unexpected(std::move(written.error()));
    }
    return path_text(arp_file);
  };
  auto arp_task = run_blocking(std::move(arp_step));
  auto arp_file = co_await std::move(arp_task);
  if (!arp_file) {
    co_return tl::unexpected(std::move(arp_file.error()));
  }

  // 8. The packages.
  auto copy = [&state, &card, &uid, &target]() { return export_audit_packages(*state, *card, uid, target); };
  auto copy_task = run_blocking(std::move(copy));
  auto copied = co_await std::move(copy_task);
  if (!copied) {
    co_return tl::unexpected(std::move(copied.error()));
  }

  // The report is filled only once each step has succeeded; on a failure the command counts are
  // dropped, though a results file already written remains.
  LocalAuditResult out;
  out.success = true;
  out.message = finished_message(*copied, ran->executed);
  out.target_dir = path_text(target);
  out.packages_copied = *copied;
  out.arp_file = std::move(*arp_file);
  out.commands_executed = ran->executed;
  out.poa_applied = ran->poa_applied;
  out.results_file = std::move(ran->results_file);
  co_return out;
}

awaitable<Result<LocalAuditResult>> run_local_audit_with_events(std::shared_ptr<TaxcoreLpfr> lpfr,
                                                                std::string media_path) {
  // Failures up to the locks return directly, without any event, so a listener sees an end only
  // after a start.
  auto card = lpfr->smartcard();
  if (!card) {
    co_return tl::unexpected(std::move(card.error()));
  }
  const std::shared_ptr<Smartcard> sc = std::move(*card);
  auto held = lpfr->state();
  if (!held) {
    co_return tl::unexpected(std::move(held.error()));
  }
  const std::shared_ptr<ProcessorState> state = std::move(*held);
  // Both locks, in the lock order: the audit cycle and the command poll skip while a local audit
  // runs, and signing and token requests wait for it.
  auto audit_guard = co_await sc->audit_lock().lock();
  auto card_guard = co_await sc->card_lock().lock();
  const std::shared_ptr<AppHandle> app = lpfr->app();
  // Sent once both locks are held, so time spent waiting for them is not shown as a running audit.
  emit_dropping_failures(app, started_event(media_path));

  auto run = run_local_audit(state, sc, media_path);
  Result<LocalAuditResult> result = co_await std::move(run);
  if (result) {
    flow_log()->info("local audit finished: {}", result->message);
    emit_dropping_failures(app, finished_event(*result));
  } else {
    flow_log()->warn("local audit failed: {}", result.error().display());
    emit_dropping_failures(app, failed_event(result.error()));
  }
  // Released in the reverse order of locking, after the closing event, so that event goes out
  // before a waiting audit can take over and send its own start.
  card_guard.release();
  audit_guard.release();
  co_return result;
}

std::string started_event(std::string_view media_path) {
  json::Object o;
  o.emplace("phase", json::Value("started"));
  o.emplace("path", json::Value(media_path));
  return json::write(json::Value(std::move(o)));
}

std::string finished_event(const LocalAuditResult& report) {
  json::Object o;
  o.emplace("phase", json::Value("finished"));
  o.emplace("report", report.to_json_value());
  return json::write(json::Value(std::move(o)));
}

std::string failed_event(const LpfrError& error) {
  json::Object o;
  o.emplace("phase", json::Value("failed"));
  // The same display text goes to the log, so an event can be matched to its log line.
  o.emplace("error", json::Value(error.display()));
  return json::write(json::Value(std::move(o)));
}

}  // namespace lpfr::local_audit
