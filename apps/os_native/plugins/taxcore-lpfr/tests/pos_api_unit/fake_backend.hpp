// A scripted stand-in for the card session, store and connect flow behind the POS API handlers. It
// counts every card command and connect attempt, so tests can tell that nothing reached the card.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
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

  // What happened.
  std::atomic<int> card_commands{0};
  std::atomic<int> connects{0};
  std::vector<std::string> pins_seen;  // PINs given to verify_pin / connect
  std::vector<bool> pin_flag_writes;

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

 private:
  template <class T>
  Result<T> command(const Result<T>& answer) {
    ++card_commands;
    if (!answer && commands_reset_pin) {
      pin_verified = false;
    }
    return answer;
  }
  std::mutex m_;
};

}  // namespace lpfr::testing
