// The road the in-process signing benches share: the card simulator (named by TORVIK_CARD_SIM_CONTROL)
// set to the bench card and put back afterwards, a store in a folder of its own with the bench
// taxpayer and tax rates, a card session connected with the PIN, and sales signed back to back through
// sign_invoice, each with a RequestId as a POS sale has, timed one by one.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/bench_sale.hpp"
#include "support/sim_control.hpp"
#include "database/database.hpp"
#include "signing/signing.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "utils/texts.hpp"

namespace lpfr::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class SaleBench {
 public:
  // Null with `failure` set when the simulator, the store or the connect failed; a null `failure`
  // as well means TORVIK_CARD_SIM_CONTROL is not set (the bench skips).
  static std::unique_ptr<SaleBench> open(const std::filesystem::path& dir, std::optional<std::string>& failure) {
    failure.reset();
    const char* address = std::getenv("TORVIK_CARD_SIM_CONTROL");
    if (address == nullptr || *address == '\0') {
      return nullptr;
    }
    auto b = std::unique_ptr<SaleBench>(new SaleBench);
    b->dir_ = dir;
    b->sim_ = testing::SimControl::from_address(address);
    if (!b->sim_) {
      failure = "unreadable TORVIK_CARD_SIM_CONTROL";
      return nullptr;
    }
    const char* reader_env = std::getenv("TORVIK_PCSC_READER");
    const std::string reader = reader_env != nullptr && *reader_env != '\0' ? reader_env : "Virtual PCD 00 00";
    b->before_ = b->sim_->status();
    if (b->before_.empty()) {
      failure = "the card simulator gave no status";
      return nullptr;
    }
    b->prepared_ = true;
    for (const char* line : {"insert", "await present 10000", "force clear", "delay clear", "set pin 1234",
                             "set uid AB12CD34", "set tin 123456789", "set limit 0", "set idlen 256"}) {
      b->sim_->send(line);
    }
    b->sim_->send("set tries " + b->before_["max_tries"]);

    auto db = Database::open(dir);
    if (!db) {
      failure = "store: " + db.error().display();
      return nullptr;
    }
    b->db_ = std::make_unique<Database>(std::move(*db));
    b->taxpayer_.uid = "AB12CD34";
    b->taxpayer_.tin = "123456789";
    b->taxpayer_.organization = "Example Trade";
    b->taxpayer_.organizational_unit = "Store 1";
    b->taxpayer_.street = "Main Street 1";
    b->taxpayer_.locality = "Lakeside";
    (void)b->db_->store_taxpayer_info(b->taxpayer_);
    (void)b->db_->store_tax_rates(b->taxpayer_.uid, testing::bench_rates());
    b->state_ = std::make_unique<ProcessorState>(ProcessorStateOptions{.data_dir = dir});
    SmartcardOptions o;
    o.mrc = "01-0001-WPYB002248200772";
    o.selected_reader = reader;
    b->card_ = std::make_unique<Smartcard>(pcsc::system_api(), o);
    if (auto c = b->card_->connect("1234"); !c) {
      failure = "connect: " + c.error().display();
      return nullptr;
    }
    b->card_->set_taxpayer_info(b->taxpayer_);
    if (b->state_->init_paths(b->taxpayer_.uid)) {
      b->card_->bind_uid(b->taxpayer_.uid);
    }
    return b;
  }

  // Puts the simulator's counters, sum, limit and identity back, and removes the folder.
  ~SaleBench() {
    card_.reset();
    state_.reset();
    db_.reset();
    if (prepared_) {
      sim_->send("set counters " + before_["sale"] + " " + before_["refund"] + " " + before_["total"]);
      sim_->send("set sum " + before_["sum"]);
      sim_->send("set limit " + before_["limit"]);
      sim_->send("set uid " + before_["uid"]);
      sim_->send("set tin " + before_["tin"]);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SaleBench(const SaleBench&) = delete;
  SaleBench& operator=(const SaleBench&) = delete;

  // `count` sales back to back with the RequestIds "PREFIX-FIRST" onwards, each timed (ms) from the
  // call of sign_invoice to its return; `before_each` runs right before each call. Stops at the first
  // refused sale, with its error.
  Result<std::vector<double>> sign_sales(int count, std::string_view prefix, int first = 0,
                                         const std::function<void()>& before_each = {}) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
      if (before_each) {
        before_each();
      }
      const auto t0 = Clock::now();
      auto r = sign_invoice(*state_, *card_, *db_, sale_, kLanguageSerbianCyrillic, fmt::format("{}-{}", prefix, first + i));
      times.push_back(ms(Clock::now() - t0));
      if (!r) {
        return tl::unexpected(r.error());
      }
    }
    return times;
  }

  [[nodiscard]] Database& db() { return *db_; }
  [[nodiscard]] Smartcard& card() { return *card_; }
  [[nodiscard]] ProcessorState& state() { return *state_; }
  [[nodiscard]] const TaxpayerInfo& taxpayer() const { return taxpayer_; }
  [[nodiscard]] const InvoiceData& sale() const { return sale_; }

 private:
  SaleBench() = default;

  std::filesystem::path dir_;
  std::optional<testing::SimControl> sim_;
  std::map<std::string, std::string> before_;
  bool prepared_ = false;
  std::unique_ptr<Database> db_;
  std::unique_ptr<ProcessorState> state_;
  std::unique_ptr<Smartcard> card_;
  TaxpayerInfo taxpayer_;
  InvoiceData sale_ = testing::bench_sale();
};

}  // namespace lpfr::bench
