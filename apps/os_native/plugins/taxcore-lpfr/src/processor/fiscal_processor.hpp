// `TaxcoreLpfr`: the fiscal processor's handle on the application. It holds nothing but the handle;
// every operation finds the registered `Smartcard` session and `ProcessorState` through it when it
// runs, so one handle serves the interface commands, the POS API and the background tasks alike.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "processor/app_handle.hpp"
#include "error.hpp"
#include "models/audit_results.hpp"
#include "models/invoice_request.hpp"
#include "models/signed_invoice.hpp"
#include "models/tax_rates.hpp"
#include "models/taxcore_commands.hpp"
#include "models/taxcore_records.hpp"
#include "models/taxpayer.hpp"
#include "smartcard/secret.hpp"

namespace lpfr {

class Database;
class ProcessorState;
class Smartcard;

// The `Configuration` stored for the active taxpayer, read from the store on the calling thread (its
// reads are safe on any thread): "No taxpayer info found in database. Please connect first.", "No
// configuration found in database. Please connect first." or the store's error.
[[nodiscard]] Result<Configuration> read_environment_parameters(const Database& db);

// Who asked for a run over the pending audit packages. After TaxCore was unavailable only the
// operator's request tries before the back-off is over, and it also sends the given-up packages again.
enum class SubmissionCaller { Operator, PostSign, Background };

class TaxcoreLpfr;

// The flows the facade starts without waiting for them. They call the facade back, so the set-up
// hands them in; an empty one is not started.
struct FollowUpFlows {
  using Flow = std::function<boost::asio::awaitable<void>(std::shared_ptr<TaxcoreLpfr>)>;
  Flow after_sign;     // after each signed invoice: the post-sign submission
  Flow after_connect;  // the follow-up of a connect that reached it (connect's `start_follow_up`)
};

// What a TaxCore flow opens with: the card (with the processor state), a token valid now and
// TaxCore's API address.
struct TaxcoreAccess {
  std::shared_ptr<ProcessorState> state;
  std::shared_ptr<Smartcard> card;
  TaxcoreToken token;
  std::string api_url;
};

// How a flow asks for it. The steps run in `order` and the first failure is the answer; a step not
// reached costs nothing (no token is fetched after a refused address in CardAddressToken).
struct AccessSteps {
  enum class Order : std::uint8_t { CardTokenAddress, CardAddressToken, TokenCardAddress };
  std::string_view no_api_url;  // the flow's SmartcardError text when the card gave no address
  bool empty_is_none = false;   // an empty address is refused too
  Order order = Order::CardTokenAddress;
  std::shared_ptr<Smartcard> card{};  // the card the flow was handed; none: the registered one
};

class TaxcoreLpfr : public std::enable_shared_from_this<TaxcoreLpfr> {
 public:
  // Holds the handle weakly: the handle holds the registered `TaxcoreLpfr`.
  explicit TaxcoreLpfr(const std::shared_ptr<AppHandle>& app, FollowUpFlows flows = {})
      : app_(app), flows_(std::move(flows)) {}

  // The application handle; null once the application is gone.
  [[nodiscard]] std::shared_ptr<AppHandle> app() const { return app_.lock(); }
  // The registered card session, or SmartcardError "The fiscal processor is not set up" before the
  // set-up registered it.
  [[nodiscard]] Result<std::shared_ptr<Smartcard>> smartcard() const;
  // The registered processor state; the same error before the set-up registered it.
  [[nodiscard]] Result<std::shared_ptr<ProcessorState>> state() const;

  // The one door to signing: waits, without bound, for `card_lock`, signs with the receipt texts in
  // "sr-Cyrl-RS" while holding it, releases it, logs the outcome on "lpfr" and, after a success,
  // starts the post-sign submission without waiting for it.
  [[nodiscard]] boost::asio::awaitable<Result<InvoiceResult>> sign_invoice(
      const InvoiceData& invoice, std::optional<std::string> request_id = std::nullopt);

  // The connect flow (certificate, card connection and PIN, tax rates, follow-up task).
  [[nodiscard]] boost::asio::awaitable<Result<ConnectResult>> connect(SecretText pin);
  // The `Configuration` stored for the active taxpayer.
  [[nodiscard]] boost::asio::awaitable<Result<Configuration>> get_environment_parameters();
  // TaxCore's tax rates and environments as it answers them now (nothing stored); SmartcardError "API
  // URL not available. Please connect first." before a card has given the API address.
  [[nodiscard]] boost::asio::awaitable<Result<TaxRates>> get_tax_rates();
  [[nodiscard]] boost::asio::awaitable<Result<std::vector<Environment>>> get_environments();

  // One run over the pending audit packages of the active taxpayer (one run at a time, behind the sweep
  // guard): the number TaxCore verified. Only TaxCore's verdicts count as refusals; TaxCore
  // unavailable (transport, time-out, 401 after the one token refresh, 403, 408, 429, 5xx) ends the
  // run, counts nothing and starts the back-off; the operator then gets "TaxCore unavailable: ...".
  [[nodiscard]] boost::asio::awaitable<Result<std::uint64_t>> submit_pending_audit_packages(
      SubmissionCaller caller = SubmissionCaller::Operator);

  // Reports the device online (or not) to TaxCore with a token obtained under `card_lock`, then runs
  // the commands it answers: the list as TaxCore sent it.
  [[nodiscard]] boost::asio::awaitable<Result<std::vector<Command>>> notify_online_status(bool is_online);
  // Fetches the initialization commands and runs them: the list as TaxCore sent it.
  [[nodiscard]] boost::asio::awaitable<Result<std::vector<Command>>> get_init_commands();
  // Reports the outcome of one command to TaxCore; nothing is checked or recorded here.
  [[nodiscard]] boost::asio::awaitable<Result<void>> notify_command_processed(std::string command_id, bool success);

  // A TaxCore token valid now: the cached one, else one fetched (one request in flight for the
  // process; after a failure, that failure at once for a back-off interval).
  [[nodiscard]] boost::asio::awaitable<Result<TaxcoreToken>> get_valid_token();
  // Forgets the cached token when it is still `token`: TaxCore refused it.
  void drop_token(const std::string& token);
  // The card, the token and the API address of a TaxCore flow, taken as `steps` says.
  [[nodiscard]] boost::asio::awaitable<Result<TaxcoreAccess>> taxcore_access(AccessSteps steps);

  // An audit started now: the token first, then Start Audit, the amounts, the ARP file, the last
  // signed invoice and the new cycle row under `card_lock`; then the ARP with the amounts to TaxCore.
  [[nodiscard]] boost::asio::awaitable<Result<AuditStartResult>> start_audit();

 private:
  std::weak_ptr<AppHandle> app_;
  FollowUpFlows flows_;
};

// The text of the Info line of a signed invoice: "invoice signed: N (counter: C, total: T)".
[[nodiscard]] std::string signed_invoice_line(const InvoiceResult& result);

}  // namespace lpfr
