// The proof-of-audit and directive commands: an audit started and its ARP sent, End Audit alone, a
// proof of audit applied completely and reported, and one directive block for the secure element.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audit/audit_cycle.hpp"
#include "audit/audit_start.hpp"
#include "commands/families.hpp"
#include "smartcard/proof_of_audit.hpp"
#include "smartcard/smartcard.hpp"
#include "utils/blocking.hpp"

namespace lpfr::commands {
namespace {

using boost::asio::awaitable;

// The argument of `end_audit`: a `Command` under its own record name.
struct EndAuditRequest {
  std::string command_id;
  std::uint32_t type = 0;
  std::string payload;
  std::string uid;
};

// Ties the JSON keys to the members for args.required. All four keys are required, so a request
// lacking uid, for example, is refused before end_audit_body looks for the card. The record is
// built once and shared by later calls.
const json::Record<EndAuditRequest>& json_record(json::Tag<EndAuditRequest>) {
  using R = EndAuditRequest;
  static const json::Record<R> r{
      "EndAuditRequest",
      {
          json::required<&R::command_id>("commandId"),
          json::required<&R::type>("type"),
          json::required<&R::payload>("payload"),
          json::required<&R::uid>("uid"),
      },
  };
  return r;
}

// Takes no arguments. smartcard_of also tests the processor, so a missing set-up is answered here
// before taxcore() is handed on. Success carries no data and is answered as the text null.
awaitable<Answer> proof_of_audit_body(std::shared_ptr<AppHandle> app, CommandArgs /*args*/) {
  if (auto sc = smartcard_of(*app); !sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  auto run = proof_of_audit(app->taxcore());
  const Result<void> done = co_await std::move(run);
  co_return answer(done);
}

awaitable<Answer> end_audit_body(std::shared_ptr<AppHandle> app, CommandArgs args) {
  auto request = args.required<EndAuditRequest>("end_audit", "request");
  if (!request) {
    co_return tl::unexpected(std::move(request.error()));
  }
  auto sc = smartcard_of(*app);
  if (!sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  // The fields are filled by position, in the order id, type, payload, uid. Three of them are
  // strings, so swapping two would still compile and send the wrong data.
  Command command{request->command_id, request->type, request->payload, request->uid};
  // The job holds its own share of the card and owns the command, so it depends on no local of
  // this coroutine while it runs under run_blocking.
  auto send = [card = *sc, command = std::move(command)]() { return end_audit(*card, command); };
  auto task = run_blocking(std::move(send));
  const Result<CommandExecutionResult> verdict = co_await std::move(task);
  if (!verdict) {
    co_return fail(verdict.error());
  }
  co_return verdict->to_response_json();
}

// Unlike end_audit, the argument under poaCommand is read straight as a Command and moved whole
// into the run. The outcome is answered as JSON; only a failed Result becomes an error text.
awaitable<Answer> execute_suf_poa_body(std::shared_ptr<AppHandle> app, CommandArgs args) {
  auto command = args.required<Command>("execute_suf_poa", "poaCommand");
  if (!command) {
    co_return tl::unexpected(std::move(command.error()));
  }
  if (auto sc = smartcard_of(*app); !sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  auto run = execute_suf_poa(app->taxcore(), std::move(*command));
  const Result<CommandExecutionResult> outcome = co_await std::move(run);
  if (!outcome) {
    co_return fail(outcome.error());
  }
  co_return outcome->to_response_json();
}

// Both arguments are checked before the card is looked up, so a malformed call never reaches it.
// The answer is null on success, as the directive returns no data.
awaitable<Answer> forward_secure_element_directive_body(std::shared_ptr<AppHandle> app, CommandArgs args) {
  constexpr std::string_view kName = "forward_secure_element_directive";
  auto payload = args.required<std::vector<std::uint8_t>>(kName, "payload");
  if (!payload) {
    co_return tl::unexpected(std::move(payload.error()));
  }
  // Read so that a missing or non-boolean flag is refused; the form follows the length alone.
  auto use_crc = args.required<bool>(kName, "useCrc");
  if (!use_crc) {
    co_return tl::unexpected(std::move(use_crc.error()));
  }
  auto sc = smartcard_of(*app);
  if (!sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  // The payload moves into the job, which leaves the local empty; read it from the job's copy if
  // more steps are added after this point.
  auto send = [card = *sc, bytes = std::move(*payload)]() { return forward_directive(*card, bytes); };
  auto task = run_blocking(std::move(send));
  const Result<void> sent = co_await std::move(task);
  co_return answer(sent);
}

}  // namespace

// Each name here must also stand in kNames in table.cpp, since find_command refuses a name outside
// that list before it looks for a body.
Family poa_commands() {
  return {
      {"end_audit", &end_audit_body},
      {"proof_of_audit", &proof_of_audit_body},
      {"execute_suf_poa", &execute_suf_poa_body},
      {"forward_secure_element_directive", &forward_secure_element_directive_body},
  };
}

}  // namespace lpfr::commands
