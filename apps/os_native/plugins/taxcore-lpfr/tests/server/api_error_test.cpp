// The POS API's error form: constructors, the exact JSON body, the Warn line and the property taken
// from a JSON reader's error text.
#include <gtest/gtest.h>

#include "support/api_log_capture.hpp"
#include "server/api_error.hpp"

namespace lpfr {
namespace {

using testing::ApiLogCapture;
using testing::ApiLogLine;

// One constructed error beside the values its fields must have; the name only labels a failure.
struct Constructed {
  std::string name;
  ApiError error;
  std::uint16_t status;
  std::vector<std::string> codes;
  std::string message;
  std::string property;
};

TEST(ApiError, Constructors) {
  // The two numbers given to invalid_tax_label are the item and the label, both counted from zero,
  // so 2 and 1 give "items[2].labels[1]". from_parse_error keeps the whole reader text as its
  // message and takes only the property out of it.
  const std::vector<Constructed> cases = {
      {"with_status", ApiError::with_status(500, "SDC_ERROR", "Failed to read response body"), 500, {"SDC_ERROR"},
       "Failed to read response body", ""},
      {"bad_request", ApiError::bad_request("2806", "Could not read a PIN"), 400, {"2806"}, "Could not read a PIN", ""},
      {"card_absent", ApiError::card_absent(), 400, {"1300"}, "Smart Card is not present", ""},
      {"pin_required", ApiError::pin_required(), 400, {"1500"}, "Pin Code Required", ""},
      {"se_locked", ApiError::se_locked(), 400, {"2210"},
       "Secure Element is locked. No additional invoices can be signed before the audit is completed", ""},
      {"not_configured", ApiError::not_configured(), 400, {"2400"}, "SDC device is not fully configured", ""},
      {"invalid_tax_label", ApiError::invalid_tax_label("Ж", 2, 1), 400, {"2310"}, "Invalid tax label: Ж",
       "items[2].labels[1]"},
      {"from_parse_error", ApiError::from_parse_error("missing field `items` at line 1 column 2"), 400, {"2805"},
       "missing field `items` at line 1 column 2", "items"},
      {"from_error", ApiError::from_error(LpfrError::smartcard("No card connected")), 500, {"SDC_ERROR"},
       "Smartcard error: No card connected", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.status, c.status);
    EXPECT_EQ(c.error.codes, c.codes);
    EXPECT_EQ(c.error.message, c.message);
    EXPECT_EQ(c.error.property, c.property);
  }
}

TEST(ApiError, BodyWithTwoCodesAndAProperty) {
  // add_code puts its code after the first one, and the order is kept in the body and in the log
  // line.
  ApiError e = ApiError::bad_request("2805", "buyerId cannot be empty").add_code("2800").with_property("buyerId");
  const auto res = e.into_response();
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.headers.first("content-type"), "application/json");
  // The body carries the reason phrase of the status, not the error's own message, so "buyerId
  // cannot be empty" must not show up here. The text is compared whole, which also fixes the order
  // of the keys.
  EXPECT_EQ(res.body, R"({"message":"Bad Request","modelState":[{"errors":["2805","2800"],"property":"buyerId"}]})");
}

TEST(ApiError, BodyPerStatusAndEmptyProperty) {
  struct Case {
    ApiError error;
    std::string body;
  };
  // An empty property is sent as "Warning", although the log line shows it as "-".
  const std::vector<Case> cases = {
      {ApiError::with_status(400, "2806", "Could not read a PIN from the request body"),
       R"({"message":"Bad Request","modelState":[{"errors":["2806"],"property":"Warning"}]})"},
      {ApiError::from_error(LpfrError::smartcard("Field too long")),
       R"({"message":"Internal Server Error","modelState":[{"errors":["SDC_ERROR"],"property":"Warning"}]})"},
      {ApiError::with_status(404, "404", "No invoice found for RequestId: x"),
       R"({"message":"Not Found","modelState":[{"errors":["404"],"property":"Warning"}]})"},
      // A status without a standard reason phrase.
      {ApiError::with_status(499, "2805", "x"),
       R"({"message":"Bad Request","modelState":[{"errors":["2805"],"property":"Warning"}]})"},
      // Texts are escaped as JSON strings.
      {ApiError::invalid_tax_label("\"", 0, 0),
       R"({"message":"Bad Request","modelState":[{"errors":["2310"],"property":"items[0].labels[0]"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto res = c.error.into_response();
    // The status goes out unchanged even where the phrase is a substitute: 499 stays 499 while its
    // body says "Bad Request".
    EXPECT_EQ(res.status, c.error.status);
    EXPECT_EQ(res.body, c.body);
  }
}

TEST(ApiError, OneWarnLinePerAnswer) {
  // The capture has to exist before the answers are built, since into_response() is what writes
  // the line.
  ApiLogCapture log;
  (void)ApiError::pin_required().into_response();
  (void)ApiError::bad_request("2805", "buyerId cannot be empty").add_code("2800").with_property("buyerId").into_response();
  (void)ApiError::from_error(LpfrError::smartcard("Field too long")).into_response();
  // A line holds the codes joined by commas, the property or "-", and then the message. This is
  // where the message that the body leaves out can be found.
  EXPECT_EQ(log.lines(), (std::vector<ApiLogLine>{
                             {spdlog::level::warn, "1500 -: Pin Code Required"},
                             {spdlog::level::warn, "2805,2800 buyerId: buyerId cannot be empty"},
                             {spdlog::level::warn, "SDC_ERROR -: Smartcard error: Field too long"},
                         }));
}

TEST(ApiError, NoLineWithWarnOffAndTheSameBody) {
  ApiLogCapture log;
  const auto logger = api_logger();
  // The logger outlives this test, so its level is saved here and put back below. Left at err, it
  // would swallow the Warn lines that other tests wait for.
  const auto before = logger->level();
  const std::string with_log = ApiError::card_absent().into_response().body;
  // Drops the line of the first answer, so that the empty check below speaks only for the answer
  // built with Warn off.
  log.clear();
  logger->set_level(spdlog::level::err);
  const std::string without_log = ApiError::card_absent().into_response().body;
  // The level is restored before the checks, so a failing check cannot leave the logger changed.
  logger->set_level(before);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(without_log, with_log);
}

TEST(ApiError, PropertyFromTheReadersText) {
  struct Case {
    std::string text;
    std::string property;
  };
  // A known "expected ..." phrase wins over the back-quoted piece: `1.5` is the value that was
  // sent, and the property is "transactionType". Otherwise the back-quoted name counts, even when
  // its closing quote is missing. A piece that starts with a digit, is empty, or holds a space or
  // a hyphen gives no property.
  const std::vector<Case> cases = {
      {"missing field `cashier` at line 1 column 40", "cashier"},
      {"missing field `items", "items"},
      {"invalid type: floating point `1.5`, expected an integer or string representing transaction type at line 1 "
       "column 30",
       "transactionType"},
      {"invalid value: string \"x\", expected an integer or string representing Invoice Type", "invoiceType"},
      {"invalid value: integer `9`, expected an integer or string representing payment type at line 3 column 20",
       "payment[0].paymentType"},
      {"unknown field `foo_bar.x1`, expected one of ...", "foo_bar.x1"},
      {"duplicate field `items` at line 1 column 9", "items"},
      // Back-quoted pieces that do not look like a member: no property.
      {"invalid type: integer `42`, expected a string at line 1 column 5", ""},
      {"invalid value: `a b`", ""},
      {"invalid value: `a-b`", ""},
      {"invalid value: ``", ""},
      {"expected value at line 1 column 1", ""},
      {"trailing characters at line 1 column 3", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error_property(c.text), c.property) << c.text;
  }
}

}  // namespace
}  // namespace lpfr
