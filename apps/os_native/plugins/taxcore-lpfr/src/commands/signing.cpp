// sign_invoice, get_last_sign_invoice and fiscalize_offline_sale: the interface's two ways to sign an
// invoice and its read of the card's last signed one.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/families.hpp"
#include "database/database.hpp"
#include "json/text_source.hpp"
#include "json/writer.hpp"
#include "processor/fiscal_processor.hpp"
#include "models/invoice_request.hpp"
#include "models/signed_invoice.hpp"
#include "models/tax_rates.hpp"
#include "processor/pos_requests.hpp"
#include "smartcard/invoice.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "utils/blocking.hpp"
#include "utils/log.hpp"
#include "utils/texts.hpp"

namespace lpfr::commands {
namespace {

using boost::asio::awaitable;

constexpr std::string_view kSignInvoice = "sign_invoice";
constexpr std::string_view kGetLastSignInvoice = "get_last_sign_invoice";
constexpr std::string_view kFiscalizeOfflineSale = "fiscalize_offline_sale";
constexpr std::string_view kRequestIdArg = "requestId";

const std::shared_ptr<spdlog::logger>& lpfr_log() {
  static const auto log = named_logger("lpfr");
  return log;
}

LpfrError store_not_open() { return LpfrError::database("The store is not open"); }

// Through the frame's reader, so that a missing key is framed like every other refusal.
tl::expected<InvoiceData, std::string> invoice_arg(const CommandArgs& args, std::string_view command) {
  return args.required<InvoiceData>(command, kInvoiceDataArg);
}

// The registered `TaxcoreLpfr` with its `Smartcard` and `ProcessorState`, or the set-up's absence as
// the error text.
struct Registered {
  std::shared_ptr<TaxcoreLpfr> lpfr;
  std::shared_ptr<Smartcard> card;
  std::shared_ptr<ProcessorState> state;
};
tl::expected<Registered, std::string> registered(const AppHandle& app) {
  auto card = smartcard_of(app);
  if (!card) {
    return tl::unexpected(std::move(card.error()));
  }
  auto state = state_of(app);
  if (!state) {
    return tl::unexpected(std::move(state.error()));
  }
  return Registered{app.taxcore(), std::move(*card), std::move(*state)};
}

awaitable<Answer> sign_invoice_body(std::shared_ptr<AppHandle> app, CommandArgs args) {
  auto invoice = invoice_arg(args, kSignInvoice);
  if (!invoice) {
    co_return tl::unexpected(std::move(invoice.error()));
  }
  auto reg = registered(*app);
  if (!reg) {
    co_return tl::unexpected(std::move(reg.error()));
  }
  auto op = reg->lpfr->sign_invoice(*invoice);
  const Result<InvoiceResult> signed_result = co_await std::move(op);
  if (!signed_result) {
    co_return fail(signed_result.error());
  }
  co_return signed_result->to_response_json();
}

// One card exchange without `card_lock`: it waits only for the APDU in flight, never for a signing.
awaitable<Answer> get_last_sign_invoice_body(std::shared_ptr<AppHandle> app, CommandArgs /*args*/) {
  auto reg = registered(*app);
  if (!reg) {
    co_return tl::unexpected(std::move(reg.error()));
  }
  auto read = [card = reg->card, db = reg->state->database()]() -> Result<InvoiceResult> {
    return get_last_signed_invoice(*card, [db](std::string_view uid) -> Result<std::optional<TaxRates>> {
      if (!db) {
        return tl::unexpected(store_not_open());
      }
      return db->get_tax_rates(uid);
    });
  };
  auto op = run_blocking(std::move(read));
  const Result<InvoiceResult> last = co_await std::move(op);
  if (!last) {
    co_return fail(last.error());
  }
  co_return last->to_response_json();
}

// The ledger's lock on the requestId is held from the look-up to the keeping of the answer, so two
// calls with one requestId sign once; an answer the store refused after the card signed is kept by the
// ledger and still returned, so a retry replays it instead of signing the sale again.
awaitable<Answer> fiscalize_offline_sale_body(std::shared_ptr<AppHandle> app, CommandArgs args) {
  auto invoice = invoice_arg(args, kFiscalizeOfflineSale);
  if (!invoice) {
    co_return tl::unexpected(std::move(invoice.error()));
  }
  auto request_id = args.required<std::string>(kFiscalizeOfflineSale, kRequestIdArg);
  if (!request_id) {
    co_return tl::unexpected(std::move(request_id.error()));
  }
  auto reg = registered(*app);
  if (!reg) {
    co_return tl::unexpected(std::move(reg.error()));
  }
  const std::shared_ptr<const Database> db = reg->state->database();
  if (!db) {
    co_return fail(store_not_open());
  }
  PosRequestLedger& ledger = app->pos_requests();

  auto lock_op = ledger.lock(*request_id);
  const KeyedAsyncLock::Guard held = co_await std::move(lock_op);

  auto look_up = [&ledger, db, id = *request_id]() { return ledger.find(*db, id); };
  auto find_op = run_blocking(std::move(look_up));
  const Result<std::optional<std::string>> stored = co_await std::move(find_op);
  if (!stored) {
    co_return fail(stored.error());
  }
  if (*stored) {
    lpfr_log()->info("offline sale replay for RequestId {}", *request_id);
    auto value = json::parse(**stored);
    if (!value) {
      co_return fail(LpfrError(std::move(value.error())));
    }
    co_return json::write(*value);
  }

  // The requestId goes down with the signing: an earlier call the card signed but whose bookkeeping a
  // crash cut short is answered from its pending record instead of being signed again.
  set_current_language(kLanguageSerbianCyrillic);
  auto sign_op = reg->lpfr->sign_invoice(*invoice, *request_id);
  const Result<InvoiceResult> signed_result = co_await std::move(sign_op);
  if (!signed_result) {
    co_return fail(signed_result.error());
  }
  const std::string answer = json::write(invoice_result_to_pos_json(*signed_result));
  auto keep = [&ledger, db, id = *request_id, &answer]() {
    ledger.keep(*db, id, answer);
    return true;
  };
  auto keep_op = run_blocking(std::move(keep));
  (void)co_await std::move(keep_op);
  lpfr_log()->info("offline sale fiscalized (RequestId {})", *request_id);
  co_return answer;
}

}  // namespace

Family signing_commands() {
  return {
      {kSignInvoice, sign_invoice_body},
      {kGetLastSignInvoice, get_last_sign_invoice_body},
      {kFiscalizeOfflineSale, fiscalize_offline_sale_body},
  };
}

}  // namespace lpfr::commands
