// create_audit_package, submit_audit_package and submit_pending_audit_packages through the command
// table: the package TaxCore can open, the package already filed for an invoice answered as it stands,
// the refusal to overwrite a package of another invoice, the oldest file first,
// the pending answer and its bound, the refused package kept, and the refusals before TaxCore.
#include "support/log_capture.hpp"
#include "json/record.hpp"
#include "models/signed_invoice.hpp"
#include "bench.hpp"

namespace lpfr::testing {
namespace {

using commands::Answer;
using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

// Builds the failing side of an answer, so one EXPECT_EQ checks both that the command failed and
// its whole text; an answer that succeeded never equals it.
Answer error(const std::string& text) { return Answer(tl::unexpected(text)); }

// The number at the end is the result's totalCounter, 57 in kInvoiceResult. The encrypted package
// in audit/packages and its plaintext in audit/data share this name, so the tests look it up under
// both packages_ and data_.
const std::string kFile57 = std::string(kUid) + "-" + kUid + "-57.json";

TEST_F(AuditPackageBench, ACreatedPackageIsFiledAndTaxcoreOpensItToTheNormalisedRecord) {
  LogCapture audit("lpfr::audit");
  const Answer a = create();
  ASSERT_TRUE(a) << a.error();

  // The answer is the package file, byte for byte: {"key","iv","payload"}, compact.
  EXPECT_EQ(read(packages_ / kFile57), *a);
  auto package = parse_audit_package_json(*a);
  ASSERT_TRUE(package) << *a;
  // Rebuilding the text from the parsed fields pins what parsing alone would let through: the
  // order key, iv, payload, no white space and no further field.
  EXPECT_EQ(*a, R"({"key":")" + package->key + R"(","iv":")" + package->iv + R"(","payload":")" + package->payload +
                    R"("})");
  EXPECT_EQ(package->key.size(), 344U);
  EXPECT_EQ(package->iv.size(), 344U);
  const std::string plaintext = read(data_ / kFile57);
  // kInvoiceData has no dateAndTimeOfIssue, so the null here shows that the plaintext is the
  // normalised record, with absent fields written out, and not a copy of the arguments.
  EXPECT_TRUE(plaintext.starts_with(R"({"request":{"dateAndTimeOfIssue":null,)")) << plaintext;
  EXPECT_TRUE(plaintext.ends_with(R"(,"result":)" + std::string(kResultInPlaintext) + "}")) << plaintext;
  // Base64 of (n / 16 + 1) * 16 cipher bytes.
  const std::size_t cipher = (plaintext.size() / 16 + 1) * 16;
  // The padding adds 1 to 16 bytes, so a length that is already a multiple of 16 still grows by a
  // whole block: 32 plaintext bytes give (32 / 16 + 1) * 16 = 48 cipher bytes, and (48 + 2) / 3 *
  // 4 = 64 characters.
  EXPECT_EQ(package->payload.size(), (cipher + 2) / 3 * 4);
  EXPECT_TRUE(audit.contains(info, "Encrypted audit package saved to " + (packages_ / kFile57).string()))
      << audit.joined();
  // No row: the sweep never sees a package made this way.
  EXPECT_EQ(audit_package_rows(), 0);

  // TaxCore opens it to the plaintext kept in audit/data.
  EXPECT_EQ(call("submit_audit_package"), Answer(R"({"status":4,"commands":null})"));
  // The double decrypts what it was posted with TaxCore's private key, so "ok" with the same
  // plaintext proves that key, iv and payload belong together, which the length checks above
  // cannot show.
  const auto opened = opened_packages();
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(opened[0], (std::pair<std::string, std::string>{"ok", plaintext}));
}

TEST_F(AuditPackageBench, ASecondCreateForTheSameInvoiceAnswersItsPackageUnchanged) {
  const Answer first = create();
  ASSERT_TRUE(first) << first.error();
  const std::string plaintext = read(data_ / kFile57);

  EXPECT_EQ(create(), first);
  EXPECT_EQ(read(packages_ / kFile57), *first);
  EXPECT_EQ(read(data_ / kFile57), plaintext);
  EXPECT_EQ(audit_package_rows(), 0);

  // A package of another counter is made beside it.
  std::string other(kInvoiceResult);
  // 17 is the length of "totalCounter":57 with its quotes, so nothing else in the result changes.
  // The invoiceNumber still ends in -57, yet the file expected below ends in -58: the name follows
  // totalCounter.
  other.replace(other.find("\"totalCounter\":57"), 17, "\"totalCounter\":58");
  const Answer second = create(kInvoiceData, other);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*second, *first);
  EXPECT_EQ(package_names(), (std::vector<std::string>{kFile57, std::string(kUid) + "-" + kUid + "-58.json"}));
}

TEST_F(AuditPackageBench, AFileOfAnotherInvoiceIsNeverOverwritten) {
  const Answer first = create();
  ASSERT_TRUE(first) << first.error();
  const std::string plaintext = read(data_ / kFile57);

  // The same name, but not what the card signed for counter 57: other internal data, or a signature.
  std::string other_data(kInvoiceResult);
  // Six characters cover AAAA with its quotes, which occurs once in kInvoiceResult, as the
  // encryptedInternalData.
  other_data.replace(other_data.find("\"AAAA\""), 6, "\"BBBB\"");
  std::string with_signature(kInvoiceResult);
  // A replaced length of 0 makes this an insertion in front of totalCounter. The signature was
  // absent before and so null in the filed plaintext; giving it a value is enough to make this
  // another invoice.
  with_signature.replace(with_signature.find("\"totalCounter\""), 0, "\"signature\":\"AAAA\",");
  const std::string refusal =
      "Smartcard error: Audit package file of another invoice already exists: " + (packages_ / kFile57).string();
  for (const std::string& result : {other_data, with_signature}) {
    SCOPED_TRACE(result);
    EXPECT_EQ(create(kInvoiceData, result), error(refusal));
    EXPECT_EQ(read(packages_ / kFile57), *first);
    EXPECT_EQ(read(data_ / kFile57), plaintext);
  }

  // A plaintext of another invoice alone (its package sent and gone) is kept as well.
  std::filesystem::remove(packages_ / kFile57);
  // With the package gone, the plaintext alone still blocks the name, and the refusal now gives
  // the path under audit/data. The empty package folder afterwards shows that the refusal comes
  // before a new package is left there.
  EXPECT_EQ(create(kInvoiceData, other_data),
            error("Smartcard error: Audit package file of another invoice already exists: " +
                  (data_ / kFile57).string()));
  EXPECT_EQ(read(data_ / kFile57), plaintext);
  EXPECT_EQ(package_names(), std::vector<std::string>{});
}

TEST_F(AuditPackageBench, ASignedInvoiceAnswersThePackageTheSignerFiled) {
  store_identity();
  const Answer signed_answer = call("sign_invoice", "{\"invoiceData\":" + std::string(kInvoiceData) + "}");
  ASSERT_TRUE(signed_answer) << signed_answer.error();
  // The counter of a real signature is not known beforehand, so it is read from the answer; the
  // file name and the row's file_path are both built from it.
  auto result = json::from_text<InvoiceResult>(*signed_answer);
  ASSERT_TRUE(result && result->total_counter) << *signed_answer;
  const std::string name = std::string(kUid) + "-" + kUid + "-" + std::to_string(*result->total_counter) + ".json";
  ASSERT_EQ(audit_package_rows(), 1);
  const std::string where = " FROM audit_packages WHERE file_path = '" + name + "'";
  // The row keeps the three parts in separate columns. Joined in the order and compact form of a
  // package file, they can be compared byte for byte with the command's answer and with the file.
  const std::string row_package = R"({"key":")" + text("SELECT key" + where).value_or("") + R"(","iv":")" +
                                  text("SELECT iv" + where).value_or("") + R"(","payload":")" +
                                  text("SELECT payload" + where).value_or("") + R"("})";
  const std::string plaintext = read(data_ / name);
  ASSERT_FALSE(plaintext.empty());

  // The interface hands back what it was answered; the package is the signer's, file and row unchanged.
  const Answer a = create(kInvoiceData, *signed_answer);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, row_package);
  if (std::filesystem::exists(packages_ / name)) {  // the post-sign submission may have sent it meanwhile
    EXPECT_EQ(read(packages_ / name), row_package);
  }
  EXPECT_EQ(read(data_ / name), plaintext);
  EXPECT_EQ(audit_package_rows(), 1);

  // Its file gone after TaxCore verified it: the row's package, and no new file to send again.
  std::filesystem::remove(packages_ / name);
  EXPECT_EQ(create(kInvoiceData, *signed_answer), Answer(row_package));
  // submit_audit_package picks its work from the files in this folder, so a package written again
  // here would be sent to TaxCore a second time.
  EXPECT_EQ(package_names(), std::vector<std::string>{});
  EXPECT_EQ(read(data_ / name), plaintext);
}

TEST_F(AuditPackageBench, CreateRefusesBadArgumentsBeforeAnyFileIsWritten) {
  struct Case {
    std::string args;
    std::string expected;
  };
  const std::string data(kInvoiceData);
  const std::string result(kInvoiceResult);
  // Each case gets one step further than the one before, except the third, where both arguments
  // are wrong and only invoiceData is named. In the last case requestedBy is missing as well, but
  // kInvoiceResult lacks it too and is accepted, so the error names sdcDateTime.
  const std::vector<Case> cases = {
      {"{}",
       "invalid args `invoiceData` for command `create_audit_package`: command create_audit_package missing "
       "required key invoiceData"},
      {R"({"invoiceData":)" + data + "}",
       "invalid args `invoiceResult` for command `create_audit_package`: command create_audit_package missing "
       "required key invoiceResult"},
      // invoiceData is read first, whatever follows.
      {R"({"invoiceData":"x","invoiceResult":5})",
       "invalid args `invoiceData` for command `create_audit_package`: invalid type: string \"x\", expected struct "
       "InvoiceData"},
      {R"({"invoiceData":)" + data + R"(,"invoiceResult":5})",
       "invalid args `invoiceResult` for command `create_audit_package`: invalid type: integer `5`, expected struct "
       "InvoiceResult"},
      {R"({"invoiceData":)" + data + R"(,"invoiceResult":{"signedBy":"AB12CD34"}})",
       "invalid args `invoiceResult` for command `create_audit_package`: missing field `sdcDateTime`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call("create_audit_package", c.args), error(c.expected));
  }
  EXPECT_EQ(package_names(), std::vector<std::string>{});
}

TEST_F(AuditPackageBench, CreateWithoutTheTaxpayerIdentityAnswersItsText) {
  // SetUp caches an identity as a connect would, so it has to be taken away again here.
  card_->set_taxpayer_info(std::nullopt);
  EXPECT_EQ(create(),
            error("Smartcard error: Taxpayer information not available. Please export certificate first."));
  EXPECT_EQ(package_names(), std::vector<std::string>{});
}

TEST_F(AuditPackageBench, SubmitSendsTheOldestFileAndDeletesItOnceVerified) {
  ASSERT_TRUE(create());
  std::string other(kInvoiceResult);
  other.replace(other.find("\"totalCounter\":57"), 17, "\"totalCounter\":58");
  ASSERT_TRUE(create(kInvoiceData, other));
  const std::string file58 = std::string(kUid) + "-" + kUid + "-58.json";
  // 58 is the older one, whatever the names' order.
  age(packages_ / file58, std::chrono::seconds(600));
  age(packages_ / kFile57, std::chrono::seconds(60));
  // Read now because the command deletes the file once TaxCore has verified it.
  const std::string body58 = read(packages_ / file58);

  // Both captures start after the two creates, so the exact comparisons below hold the lines of
  // the submission alone.
  LogCapture taxcore("lpfr::taxcore");
  LogCapture audit("lpfr::audit");
  EXPECT_EQ(call("submit_audit_package"), Answer(R"({"status":4,"commands":null})"));
  EXPECT_EQ(posted_packages(), std::vector<std::string>{body58});
  EXPECT_EQ(package_names(), std::vector<std::string>{kFile57});
  EXPECT_EQ(taxcore.lines(), (std::vector<LogLine>{{info, "Submitting audit package"},
                                                    {debug, "Loading audit package from " + (packages_ / file58).string()},
                                                    {info, "Audit package submitted"}}));
  EXPECT_EQ(audit.lines(), (std::vector<LogLine>{{debug, "Deleting audit file " + (packages_ / file58).string()},
                                                  {info, "Audit file deleted after verification"}}));
  // The command neither reads nor makes rows.
  EXPECT_EQ(audit_package_rows(), 0);
}

TEST_F(AuditPackageBench, APendingAnswerIsRetriedAfterTenSecondsWithTheFileChosenAfresh) {
  ASSERT_TRUE(create());
  // One answer is scripted, so the second submission gets the double's own, which verifies the
  // package. That makes two posts with one pause between them, and Pauses ends the pause at once.
  double_->script("audit", "answer", 200, R"({"status":1,"commands":[]})");
  LogCapture audit("lpfr::audit");
  EXPECT_EQ(call("submit_audit_package"), Answer(R"({"status":4,"commands":null})"));
  EXPECT_EQ(audit.count(info, "Audit package pending; retrying in 10 seconds"), 1U) << audit.joined();
  EXPECT_EQ(pauses_->pending_pauses(), 1U);
  EXPECT_EQ(posted_packages().size(), 2U);
  EXPECT_EQ(package_names(), std::vector<std::string>{});
}

TEST_F(AuditPackageBench, PendingAnswersEndInAnErrorAfterThirtySubmissions) {
  ASSERT_TRUE(create());
  for (int i = 0; i < 30; ++i) {
    double_->script("audit", "answer", 200, R"({"status":1})");
  }
  LogCapture audit("lpfr::audit");
  EXPECT_EQ(call("submit_audit_package"),
            error("Smartcard error: Audit package still pending verification after 30 submissions"));
  EXPECT_EQ(posted_packages().size(), 30U);
  // A pause stands between two submissions and none follows the last: 30 posts, 29 pauses. At 10 s
  // each that would be 290 s of real waiting.
  EXPECT_EQ(pauses_->pending_pauses(), 29U);
  EXPECT_EQ(audit.count(info, "Audit package pending; retrying in 10 seconds"), 29U);
  EXPECT_TRUE(audit.contains(warn, "Audit package still pending after 30 submissions; giving up")) << audit.joined();
  EXPECT_EQ(package_names(), std::vector<std::string>{kFile57});
}

TEST_F(AuditPackageBench, AnyOtherStatusIsAnsweredUnchangedAndKeepsTheFile) {
  ASSERT_TRUE(create());
  struct Case {
    std::string name;
    int http;
    std::string body;
    Answer expected;
  };
  // Here an HTTP 400 becomes status -1 and an answer without a status becomes null, both
  // successful answers of the command; the 503 alone turns into an error. None of them deletes the
  // file.
  const std::vector<Case> cases = {
      {"refused", 400, "no", Answer(R"({"status":-1,"commands":null})")},
      {"status 0", 200, R"({"status":0})", Answer(R"({"status":0,"commands":null})")},
      {"no status", 200, "{}", Answer(R"({"status":null,"commands":null})")},
      // TaxCore unavailable is no verdict: the command says so and the file stays.
      {"unavailable", 503, "later",
       Answer(tl::unexpected(
           std::string("Smartcard error: Audit package request failed with status: 503 Service Unavailable - later")))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double_->script("audit", "answer", c.http, c.body);
    EXPECT_EQ(call("submit_audit_package"), Answer(c.expected));
    EXPECT_EQ(package_names(), std::vector<std::string>{kFile57});
  }
  // The same file goes out again on the next call.
  const auto posted = posted_packages();
  ASSERT_EQ(posted.size(), 4U);
  // The first and last posts are equal byte for byte: the stored file is sent as it is, not
  // encrypted anew for each attempt.
  EXPECT_EQ(posted[0], posted[3]);
}

TEST_F(AuditPackageBench, CommandsOfAVerifiedAnswerReachTheInterfaceUnrun) {
  ASSERT_TRUE(create());
  const std::string commands =
      R"([{"commandId":"c-1","type":1,"payload":"time.example","uid":"AB12CD34"}])";
  double_->script("audit", "answer", 200, R"({"status":4,"commands":)" + commands + "}");
  // The commands come back with the same fields, order and values as TaxCore sent them; the
  // interface receives them as data.
  EXPECT_EQ(call("submit_audit_package"), Answer(R"({"status":4,"commands":)" + commands + "}"));
  // Nothing reported to TaxCore: the command was not run.
  for (const auto& r : double_->log()) {
    EXPECT_NE(r.endpoint, "command") << r.target;
  }
}

TEST_F(AuditPackageBench, SubmitRefusalsBeforeTaxcoreIsAsked) {
  // No folder yet.
  std::filesystem::remove_all(packages_);
  EXPECT_EQ(call("submit_audit_package"), error("Smartcard error: Audit packages directory not found"));

  std::filesystem::create_directories(packages_);
  EXPECT_EQ(call("submit_audit_package"), error("Smartcard error: No audit package files found"));
  // None of these names counts as a package: the .json ending is matched by case, and it must be
  // the last one, which leaves out c.json.tmp.
  write(packages_ / "A.JSON", "{}");
  write(packages_ / "b.txt", "{}");
  write(packages_ / "c.json.tmp", "{}");
  EXPECT_EQ(call("submit_audit_package"), error("Smartcard error: No audit package files found"));

  write(packages_ / "d.json", R"({"key":"k","iv":"i"})");
  // Column 20 is the closing brace, the last of the file's 20 characters, where the parser finds
  // that payload never came.
  EXPECT_EQ(call("submit_audit_package"), error("missing field `payload` at line 1 column 20"));
  EXPECT_EQ(posted_packages(), std::vector<std::string>{});

  card_->set_api_url(std::nullopt);
  // The incomplete d.json is still in the folder, yet the missing address is what gets reported,
  // so the address is checked before the package is parsed.
  EXPECT_EQ(call("submit_audit_package"), error("Smartcard error: No API URL available. Please connect first."));
}

TEST_F(AuditPackageBench, ATransportFailureEndsTheCommandWithItsText) {
  ASSERT_TRUE(create());
  double_->script("audit", "drop", 200);
  const Answer a = call("submit_audit_package");
  ASSERT_FALSE(a);
  // Only the beginning is compared, since the cause that follows it depends on how the connection
  // broke. Unlike the refusals above, this text carries no "Smartcard error: " in front.
  EXPECT_TRUE(a.error().starts_with("error sending request for url (" + double_->base_url() + "/api/v3/sdc/audit)"))
      << a.error();
  EXPECT_EQ(package_names(), std::vector<std::string>{kFile57});
}

TEST_F(AuditPackageBench, SubmitPendingWithoutRowsAnswersZero) {
  // The answer is a bare JSON number, and having nothing to send is a success, whereas
  // submit_audit_package answers an empty folder with an error.
  EXPECT_EQ(call("submit_pending_audit_packages"), Answer("0"));
  EXPECT_EQ(posted_packages(), std::vector<std::string>{});
}

}  // namespace
}  // namespace lpfr::testing
