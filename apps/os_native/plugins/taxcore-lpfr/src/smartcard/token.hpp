// The TaxCore authentication token: obtained by running the openssl tool's s_client with the pkcs11
// engine (the client key never leaves the card), cached, and reused until 300 s before its expiry.
// Log lines go to "lpfr::taxcore"; none shows the PIN, the key URI, the command line or the token.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "models/taxcore_records.hpp"
#include "smartcard/secret.hpp"
#include "codec/time_text.hpp"

namespace lpfr {

class ProcessorState;
class Smartcard;

inline constexpr std::chrono::seconds kTokenExpiryMargin{300};
inline constexpr std::chrono::seconds kTokenRequestTimeBound{60};
// The tool's connection and TLS handshake (the part that uses the card's key) must end within this.
inline constexpr std::chrono::seconds kTokenHandshakeBound{10};
// What the tool writes on its standard error (with -brief) once the handshake is over.
inline constexpr std::string_view kHandshakeDoneMarker = "CONNECTION ESTABLISHED";

// How the token request trusts the TaxCore server and how long it may take. Verification of the
// server's chain and name is always on.
struct TokenRequestSettings {
  // Trusted roots: a PEM bundle file or a folder of hashed certificates, which then replaces the
  // system's store; none: the system's store.
  std::optional<std::filesystem::path> ca_bundle;
  // The tool is ended by its process id once this has passed.
  std::chrono::milliseconds time_bound = kTokenRequestTimeBound;
  // ... or once this has passed before its handshake was over.
  std::chrono::milliseconds handshake_bound = kTokenHandshakeBound;
};

// True when the token must not be handed out any more: its expiry does not read as RFC 3339, or is not
// strictly later than `now` plus 300 s.
[[nodiscard]] bool token_expired(const TaxcoreToken& token, Timestamp now);

// ---- The pieces of one run of the tool

// "openssl.exe" (Windows) or "openssl" inside the tool folder.
[[nodiscard]] std::filesystem::path openssl_program(const std::filesystem::path& openssl_dir);

// The API URL without every leading "https://", then every leading "http://", up to its first "/".
[[nodiscard]] std::string token_host(std::string_view api_url);

// A host that may go into the tool's arguments and the request's Host line: a DNS name (letters,
// digits and inner hyphens in dot-separated labels) or an IPv4 address.
struct CheckedHost {
  std::string name;
  bool is_ip = false;
};
// Failure: SmartcardError "TaxCore API URL holds no usable host name: " and the host, quoted.
[[nodiscard]] Result<CheckedHost> check_token_host(std::string_view host);

// "GET /api/v3/sdc/token HTTP/1.1", the Host line, Accept and Content-Type JSON, "Connection: close"
// and the empty line, each ending in CR LF.
[[nodiscard]] std::string token_request_text(std::string_view host);

// The certificate path as text with every "\" turned into "/" and a leading "//?/" removed.
[[nodiscard]] std::string certificate_argument(const std::filesystem::path& cert_path);

// The tool's arguments: s_client -connect HOST:443 -engine pkcs11 -keyform engine -key URI -cert CERT
// -quiet, then -brief (the handshake's end on standard error), -pass SOURCE, -verify_return_error, -verify_hostname HOST (-verify_ip for an address)
// and the trusted roots when a bundle is set.
[[nodiscard]] std::vector<std::string> token_request_arguments(const CheckedHost& host, std::string_view cert_arg,
                                                               std::string_view pass_source,
                                                               const TokenRequestSettings& settings);

// The part of the tool's output from the first "{" to the last "}" (invalid UTF-8 replaced), read as
// a TaxcoreToken. Failure: SmartcardError "No valid JSON response found", or the reader's Json error.
[[nodiscard]] Result<TaxcoreToken> read_token_output(std::string_view out);

// One run of the tool against the host of `api_url`. The PIN reaches the tool only through a channel
// that only the child can read; the child's environment is ours plus OPENSSL_CONF (openssl.cnf in the
// tool folder). Failures: a host refused before any child runs; Io when the tool cannot be started,
// its input not written or the time bound passes; "Failed to login: ..." when the token refused the
// PIN; "No valid JSON response found" (also for a server that failed verification); Json.
// `handshake_done` is called once, as soon as the tool's TLS handshake is over: the card's key has
// done its part and the rest is the wait for TaxCore's answer.
[[nodiscard]] Result<TaxcoreToken> fetch_taxcore_token(const std::filesystem::path& openssl_dir,
                                                       const std::filesystem::path& cert_path, const SecretText& pin,
                                                       std::string_view api_url,
                                                       const TokenRequestSettings& settings = {},
                                                       const std::function<void()>& handshake_done = {});

// ---- The cached token

// The PIN of the last successful verification and the UID of the card that accepted it.
struct StoredPin {
  SecretText pin;
  std::string uid;
};

// What the token request needs of the card session; the `Smartcard` state provides it.
class TokenSession {
 public:
  virtual ~TokenSession() = default;

  // A copy of the cached token, or nothing.
  [[nodiscard]] virtual std::optional<TaxcoreToken> stored_token() const = 0;
  // Replaces the cached token.
  virtual void store_token(TaxcoreToken token) = 0;
  // The stored PIN when the client certificate file name is stored too; else nothing.
  [[nodiscard]] virtual std::optional<StoredPin> credentials() const = 0;
  // The UID of the card the session holds now, or nothing.
  [[nodiscard]] virtual std::optional<std::string> current_uid() const = 0;
  // "cert.pem" of the current UID's folder set, or the failure of the folder-set lookup.
  [[nodiscard]] virtual Result<std::filesystem::path> certificate_file() const = 0;
  // Connects the card again (reader choice, connection, applet selection, PIN verification), the old
  // handle released first: the tool has used the card in the meantime.
  [[nodiscard]] virtual Result<void> reconnect(const SecretText& pin) = 0;
  [[nodiscard]] virtual Timestamp now() const { return Timestamp::from_sys(std::chrono::system_clock::now()); }
};

// A usable token: the cached one while it is valid, else a new one from the tool, stored, after which
// the card is connected again (a failed reconnection fails the call, but the new token stays stored).
// The PIN is used only for the card it was verified on: with a PIN of another UID the call fails as
// with none, "No authentication credentials found. Please connect first.". Callers hold `card_lock`;
// `card_done` is called at most once, as soon as the card is no longer used: after the tool's
// handshake the card connection is set up again at once, and the wait for TaxCore's answer needs no
// card. A caller may let card_lock go then.
[[nodiscard]] Result<TaxcoreToken> get_token(TokenSession& session, std::string_view api_url,
                                             const std::filesystem::path& openssl_dir,
                                             const TokenRequestSettings& settings = {},
                                             const std::function<void()>& card_done = {});

// The token session over the `Smartcard` session: its token cell, its stored PIN with the UID of the
// card that accepted it and the client certificate file name (copied one after the other, never both
// locks at once), the current UID, the "cert.pem" of the processor state's folder set for that UID,
// and `Smartcard::connect` for the reconnection (which releases the old handle first).
class SmartcardTokenSession final : public TokenSession {
 public:
  SmartcardTokenSession(const ProcessorState& state, Smartcard& sc) : state_(state), sc_(sc) {}

  [[nodiscard]] std::optional<TaxcoreToken> stored_token() const override;
  void store_token(TaxcoreToken token) override;
  [[nodiscard]] std::optional<StoredPin> credentials() const override;
  [[nodiscard]] std::optional<std::string> current_uid() const override;
  [[nodiscard]] Result<std::filesystem::path> certificate_file() const override;
  [[nodiscard]] Result<void> reconnect(const SecretText& pin) override;

 private:
  const ProcessorState& state_;
  Smartcard& sc_;
};

// get_token over the card session's own token session.
[[nodiscard]] Result<TaxcoreToken> get_token(const ProcessorState& state, Smartcard& sc, std::string_view api_url,
                                             const std::filesystem::path& openssl_dir,
                                             const TokenRequestSettings& settings = {},
                                             const std::function<void()>& card_done = {});

}  // namespace lpfr
