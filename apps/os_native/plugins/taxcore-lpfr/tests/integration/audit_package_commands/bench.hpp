// The audit package commands through the command table on a processor set up by the plugin's own
// sequence over a temporary data folder: the card simulator behind the real pcscd (for TaxCore's
// public key), the TaxCore double on loopback, which opens every package with TaxCore's private key
// taken from the simulator. The 10 s pause of a pending package is recorded and skipped; the
// background loops' waits last until the stop. Skipped without the simulator's control channel.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "support/lpfr_bench.hpp"
#include "utils/log.hpp"

namespace tl {
// Readable failures of the command answers: the text or the error.
inline void PrintTo(const expected<std::string, std::string>& a, std::ostream* os) {
  *os << (a ? "ok " + *a : "error " + a.error());
}
}  // namespace tl

namespace lpfr::testing {

inline constexpr const char* kToken = "tok-h14";

// Two cups of tea under label A.
inline constexpr std::string_view kInvoiceData =
    R"({"invoiceType":"normal","transactionType":"sale","payment":[{"amount":10,"paymentType":"cash"}],)"
    R"("items":[{"name":"Tea","quantity":2,"labels":["A"],"unitPrice":5,"totalAmount":10}]})";

// A signed result of total counter 57, with a QR code that the package must not carry.
inline constexpr std::string_view kInvoiceResult =
    R"({"signedBy":"AB12CD34","sdcDateTime":"2026-01-01T10:00:00.000+01:00","invoiceCounter":"57/57ПП",)"
    R"("invoiceNumber":"AB12CD34-AB12CD34-57","verificationQrCode":"R0lGODlh","totalCounter":57,)"
    R"("encryptedInternalData":"AAAA"})";

// The same result as the plaintext must hold it: all 23 keys, absent values null, the QR code empty.
inline constexpr std::string_view kResultInPlaintext =
    R"({"requestedBy":null,"signedBy":"AB12CD34","sdcDateTime":"2026-01-01T10:00:00.000+01:00",)"
    R"("invoiceCounter":"57/57ПП","invoiceCounterExtension":null,"invoiceNumber":"AB12CD34-AB12CD34-57",)"
    R"("verificationUrl":null,"verificationQrCode":"","journal":null,"totalCounter":57,)"
    R"("transactionTypeCounter":null,"totalAmount":null,"encryptedInternalData":"AAAA","signature":null,)"
    R"("taxItems":null,"businessName":null,"locationName":null,"address":null,"tin":null,"district":null,)"
    R"("taxGroupRevision":null,"mrc":null,"messages":null})";

// The scheduler's sleep for the tests: the command's 10 s pause ends at once, every other wait (the
// background loops') lasts until the stop. Every wait asked for is recorded.
class Pauses {
 public:
  static constexpr std::chrono::milliseconds kPending{10'000};

  boost::asio::awaitable<void> sleep(std::chrono::milliseconds d, std::stop_token stop) {
    {
      std::lock_guard l(m_);
      asked_.push_back(d);
    }
    if (d == kPending) {
      co_return;
    }
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (!stop.stop_requested()) {
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  }

  // How many 10 s pauses were asked for.
  [[nodiscard]] std::size_t pending_pauses() const {
    std::lock_guard l(m_);
    std::size_t n = 0;
    for (const auto d : asked_) {
      n += d == kPending ? 1 : 0;
    }
    return n;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::chrono::milliseconds> asked_;
};

class AuditPackageBench : public LpfrBench {
 protected:
  void SetUp() override {
    prepare_card({std::string("set uid ") + kUid, std::string("set tin ") + kTin});
    start_double(kToken);
    share_audit_key();
    make_dir("h14-audit-package-commands");
    start_app([p = pauses_, stop = stop_.get_token()](std::chrono::milliseconds d) { return p->sleep(d, stop); },
              [dir = dir_](AppOptions& o) {
                // Never run: the token is handed in.
                o.openssl_dir = [dir]() -> Result<std::filesystem::path> { return dir / "openssl"; };
              });
    // The identity a connect caches, without the address lines.
    TaxpayerInfo t = bench_taxpayer();
    t.organizational_unit.clear();
    t.street.clear();
    t.locality.clear();
    connect_with_token(t, kToken);
    if (!ok()) {
      return;
    }
    card_->set_api_url(double_->base_url());
    packages_ = dir_ / "lpfr" / "data" / kUid / "audit" / "packages";
    data_ = dir_ / "lpfr" / "data" / kUid / "audit" / "data";
  }

  commands::Answer create(std::string_view invoice_data = kInvoiceData,
                          std::string_view invoice_result = kInvoiceResult) {
    return call("create_audit_package", "{\"invoiceData\":" + std::string(invoice_data) +
                                            ",\"invoiceResult\":" + std::string(invoice_result) + "}");
  }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  // Sets a file's last-write time `age` before now.
  static void age(const std::filesystem::path& p, std::chrono::seconds age) {
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - age);
  }

  // The names in audit/packages, sorted.
  std::vector<std::string> package_names() const { return names_in(packages_); }

  std::int64_t audit_package_rows() { return count("SELECT COUNT(*) FROM audit_packages"); }

  std::filesystem::path packages_;
  std::filesystem::path data_;
  std::shared_ptr<Pauses> pauses_ = std::make_shared<Pauses>();
};

}  // namespace lpfr::testing
