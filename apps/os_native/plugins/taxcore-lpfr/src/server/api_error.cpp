/*
 * Builds the POS API's refusals as values and renders each one twice, as a JSON body for the
 * caller and as a text line for the log. The factories go through `make` and add a property where
 * one is known; `into_response` logs first and then wraps the body. The free-text message reaches
 * only the log, because the body's own message is the reason phrase of the status. For a parse
 * failure the property is searched out of the reader's text.
 */
#include "server/api_error.hpp"
#include "utils/log.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace lpfr {
namespace {

ApiError make(std::uint16_t status, std::string code, std::string message) {
  ApiError e;
  e.codes.push_back(std::move(code));
  e.message = std::move(message);
  e.status = status;
  return e;
}

// Changes only A to Z, whatever the locale; bytes of multi-byte characters pass through as they
// are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// From just after the first back-quote to the next one, or to the end; nothing without a back-quote.
std::optional<std::string_view> first_quoted(std::string_view text) {
  const auto open = text.find('`');
  if (open == std::string_view::npos) {
    return std::nullopt;
  }
  // A back-quote at the very end gives an empty view here, not an exception, since `substr`
  // accepts a start equal to the size. Without a closing quote `find` returns npos and the rest is
  // taken whole.
  const std::string_view rest = text.substr(open + 1);
  return rest.substr(0, rest.find('`'));
}

}  // namespace

ApiError ApiError::with_status(std::uint16_t status, std::string code, std::string message) {
  return make(status, std::move(code), std::move(message));
}

ApiError ApiError::bad_request(std::string code, std::string message) {
  return make(400, std::move(code), std::move(message));
}

ApiError ApiError::card_absent() { return make(400, "1300", "Smart Card is not present"); }

ApiError ApiError::pin_required() { return make(400, "1500", "Pin Code Required"); }

ApiError ApiError::se_locked() {
  return make(400, "2210",
              "Secure Element is locked. No additional invoices can be signed before the audit is completed");
}

ApiError ApiError::not_configured() { return make(400, "2400", "SDC device is not fully configured"); }

ApiError ApiError::invalid_tax_label(std::string_view label, std::size_t item, std::size_t label_index) {
  ApiError e = make(400, "2310", fmt::format("Invalid tax label: {}", label));
  e.property = fmt::format("items[{}].labels[{}]", item, label_index);
  return e;
}

ApiError ApiError::from_parse_error(std::string reader_text) {
  ApiError e = make(400, "2805", {});
  // Has to come before the move below, which leaves `reader_text` without a dependable value.
  e.property = parse_error_property(reader_text);
  e.message = std::move(reader_text);
  return e;
}

ApiError ApiError::from_error(LpfrError error) { return make(500, "SDC_ERROR", error.display()); }

ApiError& ApiError::add_code(std::string code) & {
  codes.push_back(std::move(code));
  return *this;
}

// Returns a reference to the same object, so the result of a chain on a temporary must be stored
// or used within that full expression.
ApiError&& ApiError::add_code(std::string code) && {
  codes.push_back(std::move(code));
  return std::move(*this);
}

ApiError&& ApiError::with_property(std::string p) && {
  property = std::move(p);
  return std::move(*this);
}

std::string ApiError::log_text() const {
  // Codes 2310 and 2805 without a property, for example, give "2310,2805 -: " and then the
  // message.
  return fmt::format("{} {}: {}", fmt::join(codes, ","), property.empty() ? std::string_view("-") : property, message);
}

std::string ApiError::body_json() const {
  json::Array errors;
  for (const auto& c : codes) {
    errors.emplace_back(c);
  }
  json::Object state;
  state.emplace("errors", json::Value(std::move(errors)));
  state.emplace("property", json::Value(property.empty() ? std::string("Warning") : property));
  json::Object body;
  // A status for which `reason_phrase` has no text is also answered with "Bad Request"; the HTTP
  // status itself stays unchanged.
  body.emplace("message", json::Value(std::string(pos_api::reason_phrase(status).value_or("Bad Request"))));
  body.emplace("modelState", json::Value(json::Array{json::Value(std::move(state))}));
  return json::write(json::Value(std::move(body)), json::Style::Compact);
}

pos_api::HttpResponse ApiError::into_response() const {
  const auto log = api_logger();
  // Checked first so that the text is not formatted when the level is off.
  if (log->should_log(spdlog::level::warn)) {
    log->warn(log_text());
  }
  return pos_api::HttpResponse::json(status, body_json());
}

// The order decides: "missing field `paymentType`" returns paymentType at once, before the word
// searches. A "missing field" text without a back-quote falls through to them.
std::string parse_error_property(std::string_view reader_text) {
  if (reader_text.find("missing field") != std::string_view::npos) {
    if (const auto quoted = first_quoted(reader_text)) {
      return std::string(*quoted);
    }
  }
  const std::string lower = ascii_lower(reader_text);
  if (lower.find("invoice type") != std::string::npos) {
    return "invoiceType";
  }
  if (lower.find("transaction type") != std::string::npos) {
    return "transactionType";
  }
  if (lower.find("payment type") != std::string::npos) {
    return "payment[0].paymentType";
  }
  // The emptiness test must precede `front()`, which is undefined on an empty view. Only the first
  // quoted piece is tried: `buyer.id` passes, while `items[0]` fails on its brackets and `2x` on
  // its leading digit.
  if (const auto quoted = first_quoted(reader_text); quoted && !quoted->empty() && is_ascii_letter(quoted->front()) &&
                                                     std::all_of(quoted->begin(), quoted->end(), [](char c) {
                                                       return is_ascii_letter(c) || is_ascii_digit(c) || c == '.' ||
                                                              c == '_';
                                                     })) {
    return std::string(*quoted);
  }
  return {};
}

std::shared_ptr<spdlog::logger> api_logger() {
  static const std::shared_ptr<spdlog::logger> logger = named_logger("lpfr::api");
  return logger;
}

}  // namespace lpfr
