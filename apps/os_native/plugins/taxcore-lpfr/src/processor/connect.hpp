// The connect flow: from a TaxCore card in a reader to a card that is connected, unlocked by its PIN and
// whose taxpayer identity is known to the state and the store. Log lines go to "lpfr" (the identity row
// to "lpfr::card"); the PIN never reaches one.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"
#include "models/taxpayer.hpp"
#include "smartcard/secret.hpp"

namespace lpfr {

class ProcessorState;
class Smartcard;

struct ConnectOptions {
  // The "openssl" folder of the application's resources; none when it could not be resolved.
  std::optional<std::filesystem::path> openssl_dir{};
  // Started, without being waited for, on every path past the card connection (the connect follow-up:
  // token, online report, initialization commands).
  std::function<void()> start_follow_up{};
};

// The PEM text of a DER certificate: the begin line, the whole Base64 as one line, the end line, each
// ended by a line feed.
[[nodiscard]] std::string certificate_pem(std::span<const std::uint8_t> der);

// The first stage of connect: the PKCS#11 module, a session, the user login, the first certificate
// object's value, the identity read from it (and the API address cell), the UID's folder set, "cert.pem"
// written, the identity and the certificate file name cells, and the identity recorded as the active
// `taxpayer_info` row (a failure of that is only logged). The session and module are released on every
// path. Nothing written before a failure is undone.
[[nodiscard]] Result<TaxpayerInfo> export_certificate_pkcs11(ProcessorState& state, Smartcard& sc,
                                                             const SecretText& pin,
                                                             const std::optional<std::filesystem::path>& openssl_dir);

// The certificate export, then `Smartcard::connect` (PC/SC, applet, VerifyPIN), then the current tax rates
// fetched from TaxCore and stored (a failure there is only a Warn line), then the follow-up started.
// Answers what `Smartcard::connect` answered. The card mutex is not taken; the module, card and store
// steps run on the blocking pool, so the calling scheduler thread is free meanwhile. `pin` must outlive
// the call.
[[nodiscard]] boost::asio::awaitable<Result<ConnectResult>> connect_flow(ProcessorState& state, Smartcard& sc,
                                                                         std::string_view pin,
                                                                         ConnectOptions options = {});

}  // namespace lpfr
