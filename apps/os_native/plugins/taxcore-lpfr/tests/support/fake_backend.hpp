// A scripted stand-in for the card session, store and connect flow behind the POS API handlers. It
// counts every card command and connect attempt, so tests can tell that nothing reached the card.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/backend.hpp"

namespace lpfr::testing {

class FakeBackend final : public pos_api::PosApiBackend {
 public:
  // Scripted state; set before the request, read by the handlers.
  bool connected = false;
  bool present = false;        // the card monitor's flag
  bool probe_finds_card = false;
  bool pin_verified = false;
  std::optional<TaxpayerInfo> identity;
  std::optional<std::string> mrc_value = std::string("MRC-0001");
  std::optional<std::string> api_url_value;
  Result<AmountStatus> amounts = AmountStatus{0, 0};
  Result<CardVersion> version = CardVersion{3, 1, 0};
  Result<InvoiceResult> last_invoice = tl::unexpected(LpfrError::smartcard("No tax rates available. Please connect first."));
  Result<bool> verify_answer = true;
  Result<std::uint8_t> tries = std::uint8_t{2};
  Timestamp clock{1'740'821'400, 125'000'000};  // 2025-03-01T09:30:00.125Z
  Result<std::optional<TaxpayerInfo>> active_taxpayer = std::optional<TaxpayerInfo>{};
  Result<std::optional<TaxRates>> rates = std::optional<TaxRates>{};
  Result<Configuration> configuration =
      tl::unexpected(LpfrError::smartcard("No taxpayer info found in database. Please connect first."));
  Result<ConnectResult> connect_answer = ConnectResult{true, std::nullopt};
  // A card command that fails resets the PIN flag, as a removed card does.
  bool commands_reset_pin = false;
  // The answers kept per RequestId; `find_failure` makes every look-up fail.
  std::map<std::string, std::string> kept;
  std::optional<LpfrError> find_failure;
  // What a card step under way does when a sale waits for it (await_card_steps); unset, nothing.
  std::function<void(FakeBackend&)> card_step;
  // The signing; unset, it fails.
  std::function<Result<InvoiceResult>(const InvoiceData&)> sign =
      [](const InvoiceData&) -> Result<InvoiceResult> { return tl::unexpected(LpfrError::smartcard("no signing scripted")); };

  // What happened.
  std::atomic<int> card_commands{0};
  std::atomic<int> connects{0};
  std::vector<std::string> pins_seen;  // PINs given to verify_pin / connect
  std::vector<bool> pin_flag_writes;
  std::vector<InvoiceData> signed_requests;  // as handed to the signing
  std::atomic<int> turn_waits{0};            // requests that found their RequestId taken
  std::atomic<int> card_step_waits{0};       // waits for a card step to end

  bool is_connected() override { return connected; }
  bool is_card_present() override { return connected || present; }
  bool check_card_present() override { return is_card_present() || probe_finds_card; }
  bool is_pin_verified() override { return pin_verified; }
  void set_pin_verified(bool v) override {
    std::lock_guard l(m_);
    pin_verified = v;
    pin_flag_writes.push_back(v);
  }
  std::optional<TaxpayerInfo> taxpayer_info() override { return identity; }
  std::optional<std::string> mrc() override { return mrc_value; }
  std::optional<std::string> api_url() override { return api_url_value; }

  Result<AmountStatus> amount_status() override { return command(amounts); }
  Result<CardVersion> get_version() override { return command(version); }
  Result<InvoiceResult> get_last_signed_invoice() override { return command(last_invoice); }
  Result<bool> verify_pin(std::string_view pin) override {
    {
      std::lock_guard l(m_);
      pins_seen.emplace_back(pin);
    }
    return command(verify_answer);
  }
  Result<std::uint8_t> pin_tries_left() override { return command(tries); }

  Timestamp sdc_now() override { return clock; }

  Result<std::optional<TaxpayerInfo>> get_active_taxpayer() override { return active_taxpayer; }
  Result<std::optional<TaxRates>> get_tax_rates(std::string_view) override { return rates; }

  Result<Configuration> get_environment_parameters() override { return configuration; }
  Result<ConnectResult> connect(const SecretText& pin) override {
    ++connects;
    std::lock_guard l(m_);
    pins_seen.emplace_back(pin.reveal());
    return connect_answer;
  }

  std::unique_ptr<pos_api::RequestTurn> request_turn(const std::string& request_id) override {
    std::unique_lock l(m_);
    if (busy_.count(request_id) != 0) {
      ++turn_waits;
      turn_cv_.wait(l, [&] { return busy_.count(request_id) == 0; });
    }
    busy_.insert(request_id);
    return std::make_unique<Turn>(this, request_id);
  }
  Result<std::optional<std::string>> find_pos_response(std::string_view request_id) override {
    std::lock_guard l(m_);
    if (find_failure) {
      return tl::unexpected(*find_failure);
    }
    const auto it = kept.find(std::string(request_id));
    return it == kept.end() ? std::optional<std::string>{} : std::optional<std::string>{it->second};
  }
  void keep_pos_response(std::string_view request_id, const std::string& answer_json) override {
    std::lock_guard l(m_);
    kept.emplace(std::string(request_id), answer_json);
  }
  void await_card_steps() override {
    ++card_step_waits;
    if (card_step) {
      card_step(*this);
    }
  }
  Result<InvoiceResult> sign_invoice(const InvoiceData& invoice) override {
    {
      std::lock_guard l(m_);
      signed_requests.push_back(invoice);
    }
    return sign(invoice);
  }

 private:
  struct Turn final : pos_api::RequestTurn {
    Turn(FakeBackend* o, std::string id) : owner(o), key(std::move(id)) {}
    ~Turn() override {
      {
        std::lock_guard l(owner->m_);
        owner->busy_.erase(key);
      }
      owner->turn_cv_.notify_all();
    }
    FakeBackend* owner;
    std::string key;
  };

  template <class T>
  Result<T> command(const Result<T>& answer) {
    ++card_commands;
    if (!answer && commands_reset_pin) {
      pin_verified = false;
    }
    return answer;
  }
  std::mutex m_;
  std::condition_variable turn_cv_;
  std::set<std::string> busy_;
};

}  // namespace lpfr::testing
