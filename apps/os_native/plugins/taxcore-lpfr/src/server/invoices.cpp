#include "server/invoices.hpp"

#include <map>
#include <utility>

#include "json/text_source.hpp"
#include "json/writer.hpp"
#include "models/signed_invoice.hpp"
#include "server/api_error.hpp"
#include "server/status.hpp"
#include "codec/percent.hpp"
#include "codec/unicode_text.hpp"
#include "server/validation.hpp"
#include "signing/signing.hpp"
#include "utils/texts.hpp"

namespace lpfr::pos_api {
namespace {

ApiError request_id_refusal() {
  ApiError e = ApiError::with_status(400, "2805", "RequestId holds a control character or is not UTF-8");
  e.property = "RequestId";
  return e;
}

// A kept answer goes out as the exact text that was kept, once it has read as JSON.
HandlerResult kept_answer(const std::string& text) {
  if (auto v = json::parse(text); !v) {
    return tl::unexpected(ApiError::from_error(LpfrError(std::move(v.error()))));
  }
  return HttpResponse::json(200, text);
}

// The labels of the current tax-rate group by their upper-cased form; a later one of the same form
// replaces an earlier one. Nothing when the identity, its rates or the look-up are missing.
std::optional<std::map<std::string, std::string>> current_labels(PosApiBackend& backend) {
  const auto identity = backend.taxpayer_info();
  if (!identity) {
    return std::nullopt;
  }
  auto rates = backend.get_tax_rates(identity->uid);
  if (!rates || !*rates) {
    return std::nullopt;
  }
  std::map<std::string, std::string> labels;
  for (const auto& category : (*rates)->current_tax_rates.tax_categories) {
    for (const auto& rate : category.tax_rates) {
      labels.insert_or_assign(unicode_upper(rate.label), rate.label);
    }
  }
  return labels;
}

// Refuses the first label the rates lack; rewrites the others to the rates' spelling.
std::optional<ApiError> match_labels(InvoiceData& invoice, const std::map<std::string, std::string>& labels) {
  for (std::size_t i = 0; i < invoice.items.size(); ++i) {
    auto& item_labels = invoice.items[i].labels;
    for (std::size_t j = 0; j < item_labels.size(); ++j) {
      const auto found = labels.find(unicode_upper(item_labels[j]));
      if (found == labels.end()) {
        return ApiError::invalid_tax_label(item_labels[j], i, j);
      }
      item_labels[j] = found->second;
    }
  }
  return std::nullopt;
}

// Everything after the replay look-up: the card, the checks, the signing and the answer text.
tl::expected<std::string, ApiError> sign_for_pos(PosApiBackend& backend, InvoiceData invoice,
                                                 const HttpHeaders& headers,
                                                 const std::optional<std::string>& request_id = std::nullopt) {
  if (!backend.is_connected() || !backend.is_pin_verified()) {
    // A card step that sets the card up again (the token request's reconnect with the stored PIN)
    // leaves it unconnected for its length: the sale waits for it instead of asking for the PIN.
    backend.await_card_steps();
  }
  if (!backend.is_connected()) {
    return tl::unexpected(backend.is_card_present() ? ApiError::pin_required() : ApiError::card_absent());
  }
  if (!backend.is_pin_verified()) {
    return tl::unexpected(ApiError::pin_required());
  }
  if (auto refused = validate_invoice_request(invoice)) {
    return tl::unexpected(std::move(*refused));
  }
  // An early refusal where the backend knows the amounts; the signing checks the card itself.
  if (se_limit_state(backend) == SeLimitState::Locked) {
    api_logger()->warn("refusing to sign — SE signing limit spent, audit required");
    return tl::unexpected(ApiError::se_locked());
  }
  if (const auto labels = current_labels(backend)) {
    if (auto refused = match_labels(invoice, *labels)) {
      return tl::unexpected(std::move(*refused));
    }
  }
  // The signing itself prints the receipt in "sr-Cyrl-RS"; the language chosen here is what the
  // process-wide setting says meanwhile.
  set_current_language(journal_locale(header_text(headers, "accept-language")));

  auto signed_result =
      request_id ? backend.sign_invoice_for_request(invoice, *request_id) : backend.sign_invoice(invoice);
  if (!signed_result) {
    // The signing's own check of the limit, on the card under the card lock.
    if (is_signing_limit_refusal(signed_result.error())) {
      api_logger()->warn("refusing to sign — SE signing limit spent, audit required");
      return tl::unexpected(ApiError::se_locked());
    }
    return tl::unexpected(ApiError::from_error(std::move(signed_result.error())));
  }
  return json::write(invoice_result_to_pos_json(*signed_result));
}

}  // namespace

std::string journal_locale(const std::optional<std::string>& accept_language) {
  if (!accept_language) {
    return std::string(kLanguageEnglish);
  }
  // Only an ASCII "S" or "R" lower-cases to "s" or "r", so the bytes can be compared as they are.
  const std::string& t = *accept_language;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (t.size() >= 2 && lower(t[0]) == 's' && lower(t[1]) == 'r') {
    return std::string(kLanguageSerbianCyrillic);
  }
  return std::string(kLanguageEnglish);
}

HandlerResult post_invoice_handler(PosApiBackend& backend, const HttpHeaders& headers, std::string_view body) {
  auto parsed = parse_invoice_data_json(body);
  if (!parsed) {
    return tl::unexpected(ApiError::from_parse_error(parsed.error().display()));
  }
  // The first value, byte for byte: the one the answer echoes is the one its answer is kept under.
  std::optional<std::string> request_id;
  if (const auto v = headers.first("requestid")) {
    if (!is_request_id_text(*v)) {
      return tl::unexpected(request_id_refusal());
    }
    request_id = std::string(*v);
  }
  api_logger()->info("POS invoice request received (RequestId: {})", request_id ? *request_id : "none");

  if (!request_id) {
    auto answer = sign_for_pos(backend, std::move(*parsed), headers);
    if (!answer) {
      return tl::unexpected(std::move(answer.error()));
    }
    return HttpResponse::json(200, std::move(*answer));
  }

  // Held from the look-up until the answer is kept: a second request with this id waits here and
  // then replays the first one's answer instead of signing again.
  const auto turn = backend.request_turn(*request_id);
  auto kept = backend.find_pos_response(*request_id);
  if (!kept) {
    return tl::unexpected(ApiError::from_error(std::move(kept.error())));
  }
  if (*kept) {
    api_logger()->info("replaying stored response for RequestId: {}", *request_id);
    return kept_answer(**kept);
  }
  auto answer = sign_for_pos(backend, std::move(*parsed), headers, request_id);
  if (!answer) {
    // A recovery (the audit sweep's, which may hold the card before this sale) can complete this
    // id's earlier signing after the look-up above; its kept answer is then the receipt.
    if (auto now_kept = backend.find_pos_response(*request_id); now_kept && *now_kept) {
      api_logger()->info("replaying stored response for RequestId: {}", *request_id);
      return kept_answer(**now_kept);
    }
    return tl::unexpected(std::move(answer.error()));
  }
  // The card has signed: the POS gets its receipt even when the store refuses the answer for now.
  backend.keep_pos_response(*request_id, *answer);
  return HttpResponse::json(200, std::move(*answer));
}

HandlerResult get_invoice_handler(PosApiBackend& backend, std::string_view raw_request_id) {
  if (!backend.is_card_present()) {
    return tl::unexpected(ApiError::card_absent());
  }
  const std::string request_id = percent_decode(raw_request_id);
  if (!is_request_id_text(request_id)) {
    return tl::unexpected(request_id_refusal());  // no answer is ever kept under such an id
  }
  auto kept = backend.find_pos_response(request_id);
  if (!kept) {
    return tl::unexpected(ApiError::from_error(std::move(kept.error())));
  }
  if (!*kept) {
    return tl::unexpected(ApiError::with_status(404, "404", "No invoice found for RequestId: " + request_id));
  }
  return kept_answer(**kept);
}

InvoiceRoutes invoice_routes(std::shared_ptr<PosApiBackend> backend) {
  InvoiceRoutes routes;
  routes.post_invoice = [backend](const HttpRequest& req, const std::optional<std::string>&) {
    return post_invoice_handler(*backend, req.headers, req.body);
  };
  routes.get_invoice = [backend](const HttpRequest&, const std::optional<std::string>& request_id) {
    return get_invoice_handler(*backend, request_id.value_or(std::string()));
  };
  return routes;
}

}  // namespace lpfr::pos_api
