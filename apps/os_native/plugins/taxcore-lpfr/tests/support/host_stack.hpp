// Everything the host program needs around it for a run against the real bench: the test PKI with
// its softhsm2 token, the card simulator given that PKI's card certificate, the TaxCore double on
// 127.0.0.1:443 (the API address in the card certificate) and the host on a data folder of its own.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/sim_control.hpp"
#include "support/taxcore_sim.hpp"
#include "support/host_process.hpp"

namespace lpfr::testing {

// The card as the host finds it at start: present, PIN 1234 with every try left, the PKI's card
// certificate and key (so its UID is TVKSIM01), counters and sum at zero, no limit, no delays.
// Returns the failing command and its answer, or nothing.
inline std::optional<std::string> prepare_host_card(const SimControl& sim, const std::map<std::string, std::string>& pki,
                                               const std::map<std::string, std::string>& before) {
  const std::string key = std::filesystem::path(pki.at("TORVIK_CARD_CERT_PEM")).parent_path() / "card.key";
  const std::vector<std::string> lines = {"insert",
                                          "await present 10000",
                                          "force clear",
                                          "delay clear",
                                          std::string("set pin ") + kPin,
                                          "set tries " + before.at("max_tries"),
                                          "set cert " + pki.at("TORVIK_CARD_CERT_PEM") + " " + key,
                                          "set counters 0 0 0",
                                          "set sum 0",
                                          "set limit 0",
                                          "set idlen 256",
                                          "set version 3.1.0",
                                          "await present 10000"};
  for (const auto& line : lines) {
    const std::string answer = sim.send(line);
    if (!SimControl::ok(answer)) {
      return line + " -> " + answer;
    }
  }
  return std::nullopt;
}

// Puts back what prepare_host_card changed.
inline void restore_host_card(const SimControl& sim, const std::map<std::string, std::string>& before) {
  for (const std::string& line :
       {std::string("delay clear"), std::string("force clear"), std::string("set cert generated"),
        "set uid " + before.at("uid"), "set tin " + before.at("tin"), "set tries " + before.at("max_tries"),
        "set counters " + before.at("sale") + " " + before.at("refund") + " " + before.at("total"),
        "set sum " + before.at("sum"), "set limit " + before.at("limit"), "set version " + before.at("version"),
        std::string("insert"),
        std::string("await present 10000")}) {
    sim.send(line);
  }
}

// The host's environment for the PKCS#11 token and the TaxCore roots, as make-card-pki gives them.
inline std::map<std::string, std::string> host_env(const std::map<std::string, std::string>& pki) {
  return {{"SOFTHSM2_CONF", pki.at("SOFTHSM2_CONF")},
          {"TORVIK_PKCS11_MODULE", pki.at("TORVIK_PKCS11_MODULE")},
          {"TORVIK_CA_BUNDLE", pki.at("TORVIK_CA_BUNDLE")}};
}

inline std::vector<std::string> host_args(const std::filesystem::path& data_dir, std::uint16_t port,
                                          const std::map<std::string, std::string>& pki) {
  return {"--data-dir", data_dir.string(), "--port", std::to_string(port), "--openssl-dir",
          pki.at("TORVIK_OPENSSL_DIR")};
}

// The card and TaxCore around a run of a whole program: the simulator named by TORVIK_CARD_SIM_CONTROL,
// given the PKI of `pki_dir` by prepare_host_card, and the TaxCore double on 127.0.0.1:443 holding the key
// the card encrypts audit packages for (so it opens every package). The card is put back at the end.
class CardAndTaxcore {
 public:
  // Null when TORVIK_CARD_SIM_CONTROL is not set (the caller skips); otherwise failure() is empty
  // once everything is up, or says what did not come up. `taxcore_args` go to the double's command
  // line (the run command's "--demo UID", for one).
  static std::unique_ptr<CardAndTaxcore> start(const std::filesystem::path& pki_dir,
                                               std::vector<std::string> taxcore_args = {}) {
    const char* address = std::getenv("TORVIK_CARD_SIM_CONTROL");
    if (address == nullptr || *address == '\0') {
      return nullptr;
    }
    auto run = std::unique_ptr<CardAndTaxcore>(new CardAndTaxcore);
    run->sim_ = SimControl::from_address(address);
    if (!run->sim_) {
      run->failure_ = std::string("unreadable TORVIK_CARD_SIM_CONTROL: ") + address;
      return run;
    }
    run->pki_ = make_card_pki(pki_dir);
    if (run->pki_.empty()) {
      run->failure_ = "make-card-pki failed";
      return run;
    }
    run->sim_->send("insert");
    run->sim_->send("await present 10000");
    run->before_ = run->sim_->status();
    if (run->before_.empty()) {
      run->failure_ = "the card simulator gave no status";
      return run;
    }
    run->prepared_ = true;
    if (const auto failed = prepare_host_card(*run->sim_, run->pki_, run->before_)) {
      run->failure_ = "card preparation failed: " + *failed;
      return run;
    }
    run->taxcore_ =
        Sim::start(Pki{pki_dir.string()}, Sim::Options{.port = 443, .extra_args = std::move(taxcore_args)});
    const std::string key = run->sim_->send("get taxcore-key");
    if (!run->taxcore_ || !SimControl::ok(key)) {
      run->failure_ = "the TaxCore double did not start, or the card gave no TaxCore key: " + key;
      return run;
    }
    if (run->taxcore_->control("AUDITKEY " + key.substr(key.rfind(' ') + 1)) != std::vector<std::string>{"OK"}) {
      run->failure_ = "the TaxCore double refused the card's TaxCore key";
    }
    return run;
  }

  ~CardAndTaxcore() {
    taxcore_.reset();
    if (prepared_) {
      restore_host_card(*sim_, before_);
    }
  }
  CardAndTaxcore(const CardAndTaxcore&) = delete;
  CardAndTaxcore& operator=(const CardAndTaxcore&) = delete;

  [[nodiscard]] const std::string& failure() const { return failure_; }
  [[nodiscard]] const SimControl& sim() const { return *sim_; }
  [[nodiscard]] const std::map<std::string, std::string>& pki() const { return pki_; }
  [[nodiscard]] const Sim& taxcore() const { return *taxcore_; }

 private:
  CardAndTaxcore() = default;

  std::optional<SimControl> sim_;
  std::map<std::string, std::string> pki_;
  std::map<std::string, std::string> before_;
  bool prepared_ = false;
  std::optional<Sim> taxcore_;
  std::string failure_;
};

}  // namespace lpfr::testing
