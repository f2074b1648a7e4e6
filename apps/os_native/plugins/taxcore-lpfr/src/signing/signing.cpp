#include "signing/signing.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "database/database.hpp"
#include "database/invoice_rows.hpp"
#include "database/signing_journal.hpp"
#include "json/writer.hpp"
#include "models/signed_invoice.hpp"
#include "models/amounts.hpp"
#include "signing/audit_package.hpp"
#include "smartcard/apdu.hpp"
#include "smartcard/card_ops.hpp"
#include "smartcard/invoice.hpp"
#include "smartcard/invoice_layout.hpp"
#include "signing/journal.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "signing/qr.hpp"
#include "utils/durable_file.hpp"
#include "models/taxpayer.hpp"
#include "utils/identity.hpp"
#include "utils/log.hpp"
#include "utils/sdc_time.hpp"
#include "utils/texts.hpp"

namespace lpfr {

namespace {

namespace L = sign_layout;

std::shared_ptr<spdlog::logger> invoice_log() { return named_logger("lpfr::invoice"); }

std::mutex g_hook_mutex;
SigningHookForTesting g_hook;

Result<void> run_hook(SigningStep step) {
  SigningHookForTesting hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) {
    return hook(step);
  }
  return {};
}

void pass_hook(SigningStep step) { (void)run_hook(step); }

// A random (version 4) UUID, hyphenated lower case.
Result<std::string> new_uuid_v4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    return tl::unexpected(LpfrError::smartcard("Random source failed"));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string hex = encode_hex_lower(b);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

bool answer_signed(std::string_view answer) { return apdu::Response(answer).ok(); }

// What completing a signed answer needs besides the pending record.
struct Completion {
  const Database& db;
  TaxpayerInfo taxpayer;
  std::optional<std::string> mrc;
  LpfrPaths paths;
  TaxcoreKeyReader read_key;
};

struct Completed {
  InvoiceResult result;
  bool finished = false;  // rows committed, and the journal row with them
};

// A journal row in the logs: its id and SDC time.
std::string pending_label(std::int64_t id, std::int64_t sdc_time) { return fmt::format("{} ({})", id, sdc_time); }

void remove_pending_files(const LpfrPaths& paths, const std::string& name) {
  // The answer goes first: a request left alone is judged against the card again, an answer left
  // alone could not be completed.
  if (auto r = remove_file_durable(paths.se_response_dir / name); !r) {
    invoice_log()->warn("Failed to remove the pending signing answer file {}: {}", name, r.error().display());
  }
  if (auto r = remove_file_durable(paths.se_request_dir / name); !r) {
    invoice_log()->warn("Failed to remove the pending signing request file {}: {}", name, r.error().display());
  }
}

void drop_pending_row(const Database& db, std::int64_t id) {
  if (auto r = delete_pending_signing(db, id); !r) {
    invoice_log()->warn("Failed to remove the pending signing {}: {}", id, r.error().display());
  }
}

std::optional<std::string> verification_base(const Database& db, std::string_view uid) {
  if (auto url = get_verification_url(db, uid); url && *url) {
    return **url;
  }
  if (auto conf = db.get_configuration(uid); conf && *conf) {
    return (*conf)->endpoints.root;
  }
  return std::nullopt;
}

// Parses the card's answer and does every step after it; the journal row `pending_row` goes in the
// rows' transaction. A failure before the result exists is an error; a failure of the audit package
// or the rows leaves the journal row and is only logged.
Result<Completed> complete_signing(const Completion& c, const PendingSigning& p, std::int64_t pending_row,
                                   std::string_view answer) {
  const auto log = invoice_log();
  const auto& request = p.request;
  auto parsed = parse_sign_response(answer, compute_tax_items(p.group, request), c.taxpayer, p.group, p.language);
  if (!parsed) {
    return tl::unexpected(parsed.error());
  }
  InvoiceResult result = std::move(*parsed);
  result.total_amount = round4(invoice_amount(request));
  result.mrc = c.mrc;
  result.messages = "Success";
  result.journal = build_journal(request, result, c.taxpayer, p.language);

  if (const auto base = verification_base(c.db, p.uid)) {
    if (auto url = build_verification_url(request, result, *base)) {
      result.verification_url = std::move(*url);
    }
  }
  const bool omit_journal = request.options && request.options->omits_textual_representation();
  const bool omit_qr = request.options && request.options->omits_qr_code();
  if (omit_journal) {
    result.journal.reset();
  }
  if (!omit_qr && result.verification_url) {
    if (auto qr = build_verification_qr(*result.verification_url)) {
      result.verification_qr_code = std::move(*qr);
    }
  }
  pass_hook(SigningStep::ResultCompleted);

  if (auto w = write_file_atomic(c.paths.pos_request_dir / p.archive_name, request.to_json_pretty()); !w) {
    log->warn("Failed to archive the POS request: {}", w.error().display());
  }
  if (auto w = write_file_atomic(c.paths.pos_response_dir / p.archive_name, result.to_json_pretty()); !w) {
    log->warn("Failed to archive the POS response: {}", w.error().display());
  }
  pass_hook(SigningStep::ArchivesWritten);
  log->info("Invoice signed as {}", result.invoice_number);

  auto package = create_audit_package(&c.taxpayer, Result<LpfrPaths>(c.paths), request, result, c.read_key);
  if (!package) {
    log->error("Invoice {} is signed, but its audit package failed and is kept pending: {}", result.invoice_number,
               package.error().display());
    return Completed{std::move(result), false};
  }
  pass_hook(SigningStep::AuditPackageWritten);

  const std::string file_name = audit_package_file_name(c.taxpayer.uid, result.total_counter);
  // The POS answer commits with the rows and the journal row's deletion: a crash from here on still
  // leaves the answer to replay, and no state holds the rows without it or the journal row with them.
  std::string pos_answer;
  std::optional<KeptPosAnswer> kept;
  if (p.request_id) {
    pos_answer = json::write(invoice_result_to_pos_json(result));
    kept = KeptPosAnswer{*p.request_id, pos_answer};
  }
  auto rows = insert_signed_invoice_rows(c.db, request, *package, file_name, c.taxpayer.uid, kept, pending_row,
                                         [] { return run_hook(SigningStep::BeforePackageInsert); });
  if (!rows) {
    log->error("Invoice {} is signed, but its store rows failed and are kept pending: {}", result.invoice_number,
               rows.error().display());
    return Completed{std::move(result), false};
  }
  pass_hook(SigningStep::RowsCommitted);
  pass_hook(SigningStep::Finished);
  return Completed{std::move(result), true};
}

Completion completion_for(Smartcard& sc, const Database& db, TaxpayerInfo taxpayer, LpfrPaths paths) {
  return Completion{db, std::move(taxpayer), sc.mrc(), std::move(paths), [&sc] { return get_taxcore_public_key(sc); }};
}

// The card's last signed invoice is the one `p` produced when it carries the same SDC time, invoice
// and transaction type and amount (the card copies them from the request).
bool answer_matches_request(std::string_view answer, const PendingSigning& p) {
  const auto data = std::string_view(p.apdu).substr(std::min(p.apdu.size(), L::kDataOffset * 2));
  auto same = [&](std::size_t ans_offset, std::size_t req_offset, std::size_t size) {
    const std::size_t a = ans_offset * 2;
    const std::size_t r = req_offset * 2;
    const std::size_t n = size * 2;
    if (answer.size() < a + n || data.size() < r + n) {
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const auto lower = [](char ch) { return static_cast<char>(ch >= 'A' && ch <= 'F' ? ch - 'A' + 'a' : ch); };
      if (lower(answer[a + i]) != lower(data[r + i])) {
        return false;
      }
    }
    return true;
  };
  return same(L::kAnsTimeOffset, L::kReqTimeOffset, L::kReqTimeSize) &&
         same(L::kAnsInvoiceTypeOffset, L::kReqInvoiceTypeOffset, 2 + L::kAmountSize);
}

}  // namespace

const json::Record<PendingSigning>& json_record(json::Tag<PendingSigning>) {
  using R = PendingSigning;
  static const json::Record<R> r{
      "PendingSigning",
      {
          json::required<&R::uid>("uid"),
          json::required<&R::sdc_time>("sdcTime"),
          json::required<&R::archive_name>("archiveName"),
          json::required<&R::language>("language"),
          json::required<&R::apdu>("apdu"),
          json::required<&R::group>("group"),
          json::required<&R::request>("request"),
          json::optional<&R::request_id>("requestId", {.write = json::Write::OmitWhenAbsent}),
      },
  };
  return r;
}

namespace {
constexpr std::string_view kSigningLimitSpent =
    "Secure Element is locked. No additional invoices can be signed before the audit is completed";
}  // namespace

LpfrError signing_limit_refusal() { return LpfrError::smartcard(std::string(kSigningLimitSpent)); }

bool is_signing_limit_refusal(const LpfrError& error) {
  const std::string* message = error.message();
  return error.kind() == LpfrError::Kind::SmartcardError && message != nullptr && *message == kSigningLimitSpent;
}

std::string_view signing_step_name(SigningStep step) {
  switch (step) {
    case SigningStep::RequestPersisted:
      return "RequestPersisted";
    case SigningStep::ApduReturned:
      return "ApduReturned";
    case SigningStep::AnswerPersisted:
      return "AnswerPersisted";
    case SigningStep::ResultCompleted:
      return "ResultCompleted";
    case SigningStep::ArchivesWritten:
      return "ArchivesWritten";
    case SigningStep::AuditPackageWritten:
      return "AuditPackageWritten";
    case SigningStep::BeforePackageInsert:
      return "BeforePackageInsert";
    case SigningStep::RowsCommitted:
      return "RowsCommitted";
    case SigningStep::Finished:
      return "Finished";
  }
  return "?";
}

void set_signing_hook_for_testing(SigningHookForTesting hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
}

namespace {

// Pending signings an earlier version kept as files in se/request and se/response go into the
// journal once: their rows are committed, then the files are removed (each answer before its
// request), and the recovery goes on from the rows. A file that cannot be read or used stays, logged
// and counted as kept, as before. Fails only when the store does not take the rows: the signing must
// not go ahead while a request the card may have signed is judged nowhere.
Result<void> take_over_pending_files(const Database& db, const LpfrPaths& paths, std::string_view uid,
                                     RecoveryReport& report) {
  const auto log = invoice_log();
  std::vector<std::filesystem::path> requests;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(paths.se_request_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    if (p.extension() == ".json") {
      requests.push_back(p);
    }
  }
  if (requests.empty()) {
    return {};
  }
  std::sort(requests.begin(), requests.end());
  std::vector<EarlierPendingSigning> earlier;
  std::vector<std::string> names;
  for (const auto& file : requests) {
    const std::string name = file.filename().string();
    auto text = read_whole_file(file);
    if (!text) {
      log->error("Pending signing file {} cannot be read: {}", name, text.error().display());
      ++report.kept;
      continue;
    }
    auto pending = json::from_text<PendingSigning>(*text);
    if (!pending || pending->uid != uid) {
      log->error("Pending signing file {} cannot be used: {}", name,
                 pending ? std::string("it belongs to UID ") + pending->uid : pending.error().display());
      ++report.kept;
      continue;
    }
    std::optional<std::string> answer;
    if (auto held = read_whole_file(paths.se_response_dir / name)) {
      answer = std::move(*held);
    }
    earlier.push_back(EarlierPendingSigning{pending->uid, pending->sdc_time, pending->request_id,
                                            std::move(*text), std::move(answer)});
    names.push_back(name);
  }
  if (earlier.empty()) {
    return {};
  }
  if (auto r = import_pending_signings(db, earlier); !r) {
    log->error("Pending signing files cannot be taken into the store: {}", r.error().display());
    return tl::unexpected(std::move(r.error()));
  }
  for (const auto& name : names) {
    remove_pending_files(paths, name);
  }
  log->info("Took {} pending signing(s) kept as files into the store", names.size());
  return {};
}

// The recovery; the results of completed signings that carry a RequestId go into `by_request`.
Result<RecoveryReport> recover_pending(const ProcessorState& state, Smartcard& sc, const Database& db,
                                       std::map<std::string, InvoiceResult>* by_request) {
  RecoveryReport report;
  auto paths = state.paths(sc.current_uid());
  const auto taxpayer = sc.taxpayer_info();
  if (!paths || !taxpayer) {
    return report;
  }
  const auto log = invoice_log();
  if (auto taken = take_over_pending_files(db, *paths, taxpayer->uid, report); !taken) {
    return tl::unexpected(std::move(taken.error()));
  }
  // Unreadable, the journal cannot tell whether a request waits to be judged against the card.
  auto rows = pending_signings_of(db, taxpayer->uid);
  if (!rows) {
    return tl::unexpected(std::move(rows.error()));
  }
  const Completion c = completion_for(sc, db, *taxpayer, *paths);

  for (auto& row : *rows) {
    const std::string name = pending_label(row.id, row.sdc_time);
    auto pending = json::from_text<PendingSigning>(row.record);
    if (!pending || pending->uid != taxpayer->uid) {
      log->error("Pending signing {} cannot be used: {}", name,
                 pending ? std::string("it belongs to UID ") + pending->uid : pending.error().display());
      ++report.kept;
      continue;
    }
    std::optional<std::string> answer = std::move(row.answer);
    if (!answer) {
      auto last = sc.transmit_hex(L::kLastSignedInvoiceApdu);
      if (!last) {
        return tl::unexpected(last.error());
      }
      if (answer_signed(*last) && answer_matches_request(*last, *pending)) {
        if (auto w = keep_signing_answer(db, row.id, *last, AnswerDurability::OnDisk); !w) {
          log->warn("Failed to keep the recovered answer of {}: {}", name, w.error().display());
        }
        answer = std::move(*last);
      } else if (answer_signed(*last) || apdu::Response(*last).status_is(0x6A88)) {
        log->info("Pending signing {} was never signed by the card; dropped", name);
        drop_pending_row(db, row.id);
        ++report.discarded;
        continue;
      } else {
        return tl::unexpected(LpfrError::smartcard("Last signed invoice read failed. Status: " + *last));
      }
    }
    auto done = complete_signing(c, *pending, row.id, *answer);
    if (!done) {
      log->error("Pending signing {} cannot be completed: {}", name, done.error().display());
      ++report.kept;
      continue;
    }
    if (done->finished) {
      log->info("Completed the bookkeeping of invoice {}", done->result.invoice_number);
      ++report.completed;
    } else {
      ++report.kept;
    }
    if (by_request != nullptr && pending->request_id) {
      by_request->insert_or_assign(*pending->request_id, std::move(done->result));
    }
  }
  return report;
}

}  // namespace

Result<RecoveryReport> recover_pending_signings(const ProcessorState& state, Smartcard& sc, const Database& db,
                                                std::string_view language) {
  (void)language;  // each record carries the language it was signed in
  return recover_pending(state, sc, db, nullptr);
}

Result<InvoiceResult> sign_invoice(const ProcessorState& state, Smartcard& sc, const Database& db,
                                   const InvoiceData& request, std::string_view language,
                                   std::optional<std::string> request_id) {
  const auto log = invoice_log();
  log->info("Signing invoice");
  set_current_language(language);

  // Finish what an earlier signing left; a request whose fate is unknown must be judged against the
  // card's last signed invoice before the card signs anything else.
  std::map<std::string, InvoiceResult> recovered;
  if (auto earlier = recover_pending(state, sc, db, &recovered); !earlier) {
    return tl::unexpected(earlier.error());
  }
  if (request_id) {
    // The card signed this RequestId before a crash: that receipt is the answer, signed once.
    if (auto it = recovered.find(*request_id); it != recovered.end()) {
      log->info("RequestId {} was signed before as {}; answering that invoice", *request_id,
                it->second.invoice_number);
      return std::move(it->second);
    }
    // A sweep's recovery, holding the card before this signing, may have completed this RequestId's
    // signing after the caller looked for its answer: the answer it kept is the receipt. The refusal
    // sends the caller back to it; signing again would be a second receipt for one sale.
    auto kept = db.get_pos_response(*request_id);
    if (!kept) {
      return tl::unexpected(std::move(kept.error()));
    }
    if (*kept) {
      log->info("RequestId {} was answered meanwhile; not signing it again", *request_id);
      return tl::unexpected(LpfrError::database(fmt::format("RequestId {} was answered meanwhile", *request_id)));
    }
  }

  const auto clock = state.sdc_time();
  const std::int64_t sdc_time = clock->now_millis();
  if (clock->is_synced()) {
    log->debug("Stamping with NTP-synced SDC time (offset {} ms)", clock->offset().millis_toward_zero());
  } else {
    log->warn("SDC timer is not synced; stamping with system time");
  }

  const auto taxpayer = sc.taxpayer_info();
  if (!taxpayer) {
    return tl::unexpected(LpfrError::smartcard("Taxpayer information not available. Please export certificate first."));
  }
  if (auto ok = check_taxpayer_for_signing(*taxpayer); !ok) {
    return tl::unexpected(ok.error());
  }
  // The fields the card cannot take are refused in the order of the request layout, before the rates.
  const auto tin = std::span(reinterpret_cast<const std::uint8_t*>(taxpayer->tin.data()), taxpayer->tin.size());
  if (auto f = pad_field(tin, L::kIdFieldSize); !f) {
    return tl::unexpected(f.error());
  }
  if (request.buyer_id) {
    const auto& b = *request.buyer_id;
    if (auto f = pad_field(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), L::kIdFieldSize); !f) {
      return tl::unexpected(f.error());
    }
  }
  auto units = amount_to_units(invoice_amount(request));
  if (!units) {
    return tl::unexpected(units.error());
  }
  if (auto a = encode_amount7(*units); !a) {
    return tl::unexpected(a.error());
  }

  auto rates = db.get_tax_rates(taxpayer->uid);
  if (!rates) {
    return tl::unexpected(rates.error());
  }
  if (!*rates) {
    return tl::unexpected(LpfrError::smartcard("No tax rates available. Please connect first."));
  }
  const TaxRateGroup* group = &(*rates)->current_tax_rates;
  if (request.referent_document_dt) {
    if (const auto at = parse_iso_datetime(*request.referent_document_dt)) {
      if (const auto* in_effect = select_tax_rate_group_at((*rates)->all_tax_rates, *at)) {
        group = in_effect;
      }
    }
  }
  const auto tax_items = compute_tax_items(*group, request);
  auto apdu = build_sign_invoice_apdu_hex(sdc_time, taxpayer->tin, request, *group, tax_items);
  if (!apdu) {
    return tl::unexpected(apdu.error());
  }

  // The folder set is copied once: a card removal meanwhile cannot take it from this signing.
  auto paths = state.paths(sc.current_uid());
  if (!paths) {
    return tl::unexpected(paths.error());
  }
  auto archive = new_uuid_v4();
  if (!archive) {
    return tl::unexpected(archive.error());
  }
  PendingSigning pending{taxpayer->uid, sdc_time,          *archive + ".json", std::string(language),
                         std::move(*apdu), *group, request, std::move(request_id)};
  // The limit is read under the card lock, right before the card signs, so no other signing spends it
  // meanwhile; a failed read leaves the judgement to the card.
  if (auto amounts = sc.amount_status()) {
    sc.note_amounts(taxpayer->uid, *amounts);
    if (signing_limit_spent(*amounts)) {
      log->warn("The signing limit is spent; an audit is required before the next invoice");
      return tl::unexpected(signing_limit_refusal());
    }
  }
  // The journal row is committed before the card is asked: without it the signing does not go ahead.
  auto row = insert_pending_signing(db, pending.uid, sdc_time, pending.request_id, json::to_text(pending));
  if (!row) {
    return tl::unexpected(std::move(row.error()));
  }
  const std::int64_t pending_row = *row;
  pass_hook(SigningStep::RequestPersisted);

  auto answer = sc.transmit_hex(pending.apdu);
  if (!answer) {
    // Whether the card signed is unknown; the next signing or start-up asks it.
    return tl::unexpected(answer.error());
  }
  pass_hook(SigningStep::ApduReturned);
  if (answer->size() < L::kStatusWordChars) {
    // No status word: whether the card signed is unknown, so the request stays for the recovery.
    auto refused = parse_sign_response(*answer, tax_items, *taxpayer, *group, language);
    return tl::unexpected(refused ? LpfrError::smartcard("Sign Invoice failed. Status: " + *answer) : refused.error());
  }
  if (!answer_signed(*answer)) {
    drop_pending_row(db, pending_row);
    auto refused = parse_sign_response(*answer, tax_items, *taxpayer, *group, language);
    return tl::unexpected(refused ? LpfrError::smartcard("Sign Invoice failed. Status: " + *answer) : refused.error());
  }
  // Without the answer in the store a crash from here on is resolved from the card's last signed
  // invoice, as before the answer came. The answer reaches the disk with the rows' commit (one sync of
  // the log for both): a crash of the process keeps it before then; a power loss may not, and leaves
  // the card's last signed invoice, which is this one until the next journal row syncs the log.
  if (auto w = keep_signing_answer(db, pending_row, *answer, AnswerDurability::WithNextCommit); !w) {
    log->error("The card's answer to pending signing {} could not be kept ({}): {}", pending_label(pending_row, sdc_time),
               w.error().display(), *answer);
  }
  pass_hook(SigningStep::AnswerPersisted);

  auto done = complete_signing(completion_for(sc, db, *taxpayer, std::move(*paths)), pending, pending_row, *answer);
  if (!done) {
    return tl::unexpected(done.error());
  }
  sc.note_last_invoice(taxpayer->uid, done->result.invoice_number);
  return std::move(done->result);
}

}  // namespace lpfr
