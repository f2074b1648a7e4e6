// `ApiError`: the one form of every refusal of the POS API. It carries TaxCore general status codes
// (or the program's own "404" and "SDC_ERROR"), a message for the log only, the request field it is
// about and the HTTP status; `into_response` turns it into the fixed JSON error body and one Warn
// line on "lpfr::api".
#pragma once

#include <spdlog/logger.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "server/http.hpp"

namespace lpfr {

class [[nodiscard]] ApiError {
 public:
  std::vector<std::string> codes;  // never empty; the first is the one given at construction
  std::string message;             // for people, in the log line only
  std::string property;            // the request field, e.g. "buyerId" or "items[0].labels[1]"; may be empty
  std::uint16_t status = 400;

  [[nodiscard]] static ApiError with_status(std::uint16_t status, std::string code, std::string message);
  [[nodiscard]] static ApiError bad_request(std::string code, std::string message);
  // 400 "1300" "Smart Card is not present".
  [[nodiscard]] static ApiError card_absent();
  // 400 "1500" "Pin Code Required".
  [[nodiscard]] static ApiError pin_required();
  // 400 "2210": the secure element's signing limit is spent.
  [[nodiscard]] static ApiError se_locked();
  // 400 "2400" "SDC device is not fully configured".
  [[nodiscard]] static ApiError not_configured();
  // 400 "2310" "Invalid tax label: {label}", property "items[{item}].labels[{label_index}]".
  [[nodiscard]] static ApiError invalid_tax_label(std::string_view label, std::size_t item, std::size_t label_index);
  // 400 "2805" with the JSON reader's display text as the message; the property is derived from it
  // (`parse_error_property`).
  [[nodiscard]] static ApiError from_parse_error(std::string reader_text);
  // 500 "SDC_ERROR" with the error's display text as the message.
  [[nodiscard]] static ApiError from_error(LpfrError error);

  // Appends a second code (one fault breaking two rules).
  ApiError& add_code(std::string code) &;
  [[nodiscard]] ApiError&& add_code(std::string code) &&;
  [[nodiscard]] ApiError&& with_property(std::string p) &&;

  // Writes the Warn line (when that level is on) and builds the answer: the status, content-type
  // "application/json" and the body of `body_json`.
  [[nodiscard]] pos_api::HttpResponse into_response() const;
  // {"message":"<reason phrase>","modelState":[{"errors":[codes...],"property":"<property or Warning>"}]}
  [[nodiscard]] std::string body_json() const;
  // "{codes joined by ,} {property or -}: {message}"
  [[nodiscard]] std::string log_text() const;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// The request field named by a JSON reader's error text: the member between back-quotes after
// "missing field"; else invoiceType, transactionType or payment[0].paymentType after the enumeration
// readers' words; else a back-quoted piece that looks like a member path; else empty.
[[nodiscard]] std::string parse_error_property(std::string_view reader_text);

// The logger of target "lpfr::api" (registered on first use, or the one already registered).
[[nodiscard]] std::shared_ptr<spdlog::logger> api_logger();

}  // namespace lpfr
