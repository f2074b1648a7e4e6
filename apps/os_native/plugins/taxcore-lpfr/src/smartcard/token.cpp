/*
 * Gets the token for TaxCore by running the openssl tool as a child process and reading the JSON
 * in its output, and reuses a stored token until shortly before its expiry. get_token chooses
 * between the stored token and a new one and works only through the TokenSession interface;
 * SmartcardTokenSession ties that interface to the card session and the processor state.
 * fetch_taxcore_token makes one run: check the host, open the PIN channel, build the arguments,
 * start the child, read its output. The child uses the card's key during its handshake, so
 * get_token connects the card again afterwards, normally from the handshake callback while the
 * child still waits for the answer.
 */
#include "smartcard/token.hpp"
#include "utils/log.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>

#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "utils/child_process.hpp"
#include "codec/debug_text.hpp"
#include "codec/utf8.hpp"
#include "utils/paths.hpp"

namespace lpfr {
namespace {

// The client key on the card: the private key object whose id is the single byte 00 (RFC 7512).
constexpr std::string_view kKeyUri = "pkcs11:id=%00;type=private";
// The limit for a DNS name in text form, tested on the whole host before it is split into labels.
constexpr std::size_t kMaxHostLength = 253;

// The static shared_ptr is set up once, on first use, and keeps the logger alive, so the returned
// reference stays valid.
spdlog::logger& logger() {
  static const std::shared_ptr<spdlog::logger> instance = named_logger("lpfr::taxcore");
  return *instance;
}

// The bytes as UTF-8 text, each ill-formed byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view raw) { return utf8::lossy_per_byte(raw); }

// Empty text is not a number: without the first test, all_of would accept it.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The labels are views into `host` and must not outlive it. Empty labels are kept, so "a..b" gives
// "a", "", "b" and "a." gives "a", "", which is_dns_label then refuses. The result has at least
// one element, which check_token_host relies on when it reads back().
std::vector<std::string_view> split_labels(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) {
      return labels;
    }
    start = dot + 1;
  }
}

bool is_ipv4(const std::vector<std::string_view>& labels) {
  return labels.size() == 4 && std::all_of(labels.begin(), labels.end(), [](std::string_view l) {
           return is_digits(l) && l.size() <= 3 && (l.size() == 1 || l[0] != '0') && std::stoi(std::string(l)) <= 255;
         });
}

// Plain ASCII ranges keep the result independent of the locale. The host also becomes an argument
// of its own for the tool, where a leading hyphen could be read as an option. The empty test must
// stay first, since front() and back() need a character.
bool is_dns_label(std::string_view l) {
  const auto ok = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  };
  return !l.empty() && l.size() <= 63 && l.front() != '-' && l.back() != '-' && std::all_of(l.begin(), l.end(), ok);
}

// What the tool's standard error says about a refused login, as the text after "Failed to login: ".
std::optional<std::string> login_failure(std::string_view err) {
  // The locked state is tested first, so output that mentions both conditions is reported as
  // locked.
  if (err.find("PIN locked") != std::string_view::npos || err.find("PIN_LOCKED") != std::string_view::npos) {
    return "PIN locked";
  }
  if (err.find("PIN incorrect") != std::string_view::npos || err.find("PIN_INCORRECT") != std::string_view::npos) {
    return "PIN incorrect";
  }
  // The general messages come last, so that a more precise reason found above wins.
  if (err.find("Login failed") != std::string_view::npos ||
      err.find("Login to token failed") != std::string_view::npos) {
    return "the token refused the login";
  }
  return std::nullopt;
}

// The reason of a failed server verification ("hostname mismatch", "self-signed certificate"), from the
// tool's "verify error:num=N:REASON" line.
std::optional<std::string> verify_failure(std::string_view err) {
  constexpr std::string_view kMark = "verify error:";
  const std::size_t at = err.find(kMark);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view line = err.substr(at + kMark.size());
  line = line.substr(0, line.find_first_of("\r\n"));
  // Cuts the number off: "num=62:hostname mismatch" becomes "hostname mismatch". Without a second
  // colon the text is kept whole.
  if (line.starts_with("num=")) {
    const std::size_t colon = line.find(':');
    line = colon == std::string_view::npos ? line : line.substr(colon + 1);
  }
  return lossy_utf8(line);
}

}  // namespace

bool token_expired(const TaxcoreToken& token, Timestamp now) {
  const auto expiry = parse_rfc3339(token.expires_at);
  if (!expiry) {
    logger().warn("Could not parse token expiry");
    // An unreadable expiry counts as expired, so get_token fetches a new token rather than handing
    // out one of unknown age.
    return true;
  }
  // With now at 12:00:00 the threshold is 12:05:00: an expiry of 12:05:00 counts as expired, one
  // of 12:05:01 does not.
  const Timestamp threshold{now.seconds + kTokenExpiryMargin.count(), now.nanos};
  if (*expiry > threshold) {
    return false;
  }
  logger().debug("Stored token expired at {}, now {}", format_utc_z(*expiry), format_utc_z(now));
  return true;
}

std::filesystem::path openssl_program(const std::filesystem::path& openssl_dir) {
#ifdef _WIN32
  return openssl_dir / "openssl.exe";
#else
  return openssl_dir / "openssl";
#endif
}

std::string token_host(std::string_view api_url) {
  while (api_url.starts_with("https://")) {
    api_url.remove_prefix(8);
  }
  while (api_url.starts_with("http://")) {
    api_url.remove_prefix(7);
  }
  return std::string(api_url.substr(0, api_url.find('/')));
}

Result<CheckedHost> check_token_host(std::string_view host) {
  const auto refuse = [&] {
    return tl::unexpected(LpfrError::smartcard("TaxCore API URL holds no usable host name: " + debug_quote(host)));
  };
  if (host.empty() || host.size() > kMaxHostLength) {
    return refuse();
  }
  const auto labels = split_labels(host);
  // Addresses must be recognised before the name test below, which refuses a numeric last label.
  if (is_ipv4(labels)) {
    return CheckedHost{std::string(host), true};
  }
  // A name ending in a number would be read as an address by the tool's resolver.
  if (!std::all_of(labels.begin(), labels.end(), is_dns_label) || is_digits(labels.back())) {
    return refuse();
  }
  return CheckedHost{std::string(host), false};
}

// The host goes into the header unescaped, so it must have passed check_token_host, which lets no
// CR or LF through. "Connection: close" asks the server to end the connection after its answer, so
// the tool need not wait for more.
std::string token_request_text(std::string_view host) {
  return fmt::format(
      "GET /api/v3/sdc/token HTTP/1.1\r\nHost: {}\r\nAccept: application/json\r\nContent-Type: "
      "application/json\r\nConnection: close\r\n\r\n",
      host);
}

std::string certificate_argument(const std::filesystem::path& cert_path) {
  std::string text = path_text(cert_path);
  // The slashes are turned first because the prefix test looks for the turned form:
  // "\\?\C:\x\cert.pem" becomes "//?/C:/x/cert.pem", then "C:/x/cert.pem".
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.starts_with("//?/")) {
    text.erase(0, 4);
  }
  return text;
}

std::vector<std::string> token_request_arguments(const CheckedHost& host, std::string_view cert_arg,
                                                 std::string_view pass_source, const TokenRequestSettings& settings) {
  std::vector<std::string> args = {
      "s_client",           "-connect", host.name + ":443",    "-engine", "pkcs11", "-keyform", "engine", "-key",
      std::string(kKeyUri), "-cert",    std::string(cert_arg), "-quiet",
  };
  // Without -verify_return_error, s_client would carry on after a failed verification. An address
  // needs -verify_ip, since it is matched against another kind of certificate entry than a host
  // name. The -pass value names where the PIN is read from, not the PIN itself.
  args.insert(args.end(), {"-brief", "-pass", std::string(pass_source), "-verify_return_error",
                           host.is_ip ? "-verify_ip" : "-verify_hostname", host.name});
  if (settings.ca_bundle) {
    std::error_code ec;
    // The error_code form does not throw; a path that cannot be examined counts as a file and is
    // left to the tool to open.
    const bool folder = std::filesystem::is_directory(*settings.ca_bundle, ec);
    const std::string where = path_text(*settings.ca_bundle);
    if (folder) {
      // The -no- options switch off the tool's default locations, so that only the given roots
      // count.
      args.insert(args.end(), {"-CApath", where, "-no-CAfile", "-no-CAstore"});
    } else {
      args.insert(args.end(), {"-CAfile", where, "-no-CApath", "-no-CAstore"});
    }
  }
  return args;
}

Result<TaxcoreToken> read_token_output(std::string_view out) {
  const std::string text = lossy_utf8(out);
  const std::size_t open = text.find('{');
  const std::size_t close = text.rfind('}');
  // The last test guards the length below: for "} {" the subtraction would wrap around.
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return tl::unexpected(LpfrError::smartcard("No valid JSON response found"));
  }
  return parse_taxcore_token_json(std::string_view(text).substr(open, close - open + 1));
}

Result<TaxcoreToken> fetch_taxcore_token(const std::filesystem::path& openssl_dir,
                                         const std::filesystem::path& cert_path, const SecretText& pin,
                                         std::string_view api_url, const TokenRequestSettings& settings,
                                         const std::function<void()>& handshake_done) {
  auto host = check_token_host(token_host(api_url));
  if (!host) {
    return tl::unexpected(std::move(host.error()));
  }
  // The channel is declared before the child and so destroyed after it; `spec` holds only a
  // pointer to it.
  auto channel = SecretChannel::open(pin.reveal());
  if (!channel) {
    return tl::unexpected(std::move(channel.error()));
  }
  ChildSpec spec;
  spec.program = openssl_program(openssl_dir);
  spec.arguments = token_request_arguments(*host, certificate_argument(cert_path), channel->source(), settings);
  spec.environment = {{"OPENSSL_CONF", path_text(openssl_dir / "openssl.cnf")}};
  spec.secret = &*channel;

  logger().debug("Requesting a TaxCore token from {}", host->name);
  auto child = ChildProcess::start(spec);
  if (!child) {
    return tl::unexpected(std::move(child.error()));
  }
  // Set by the watch below; after a timeout it tells which of the two bounds ran out.
  bool handshake_over = false;
  ChildWatch watch{std::string(kHandshakeDoneMarker), settings.handshake_bound, [&] {
                     handshake_over = true;
                     if (handshake_done) {
                       handshake_done();
                     }
                   }};
  auto run = child->communicate(token_request_text(host->name), settings.time_bound, &watch);
  if (!run) {
    return tl::unexpected(std::move(run.error()));
  }
  if (run->end == ChildRun::End::TimedOut && !handshake_over) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings.handshake_bound).count();
    logger().warn("The openssl tool did not connect to TaxCore within {} s and was stopped", seconds);
    return tl::unexpected(
        LpfrError(IoFailure{{}, fmt::format("The TaxCore token request did not connect within {} s", seconds)}));
  }
  if (run->end == ChildRun::End::TimedOut) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings.time_bound).count();
    logger().warn("The openssl tool did not finish within {} s and was stopped", seconds);
    return tl::unexpected(
        LpfrError(IoFailure{{}, fmt::format("The TaxCore token request did not finish within {} s", seconds)}));
  }
  // The output is read however the child ended, so a complete answer counts even after a bad exit.
  auto token = read_token_output(run->out);
  // A Json error means that an answer came but did not parse, so it goes back unchanged. Only a
  // SmartcardError, the sign of no JSON at all, leads on to the tool's standard error.
  if (token || token.error().kind() != LpfrError::Kind::SmartcardError) {
    return token;
  }
  // No answer at all: say why when the tool told.
  if (const auto login = login_failure(run->err)) {
    logger().warn("The token refused the PIN in the token request");
    return tl::unexpected(LpfrError::smartcard("Failed to login: " + *login));
  }
  // This reason is only logged; the caller still gets the error from read_token_output.
  if (const auto reason = verify_failure(run->err)) {
    logger().warn("TaxCore server certificate verification failed: {}", *reason);
  } else if (run->end == ChildRun::End::Signaled) {
    logger().warn("The openssl tool ended on signal {}", run->code);
  }
  // Tested after the login reason, because a tool that stops early can also break the writing of
  // its input, and that error would hide the real cause.
  if (run->input_error) {
    return tl::unexpected(LpfrError(IoFailure{*run->input_error, "writing the token request to the openssl tool"}));
  }
  return token;
}

Result<TaxcoreToken> get_token(TokenSession& session, std::string_view api_url,
                               const std::filesystem::path& openssl_dir, const TokenRequestSettings& settings,
                               const std::function<void()>& card_done) {
  if (auto held = session.stored_token()) {
    if (!token_expired(*held, session.now())) {
      logger().debug("Using the stored token");
      return std::move(*held);
    }
    logger().info("Stored token expired, fetching a new one");
  } else {
    logger().info("No stored token, fetching one");
  }

  auto credentials = session.credentials();
  const auto uid = session.current_uid();
  // A PIN accepted by card A is not tried on card B, where it could use up one of B's PIN tries.
  if (!credentials || !uid || credentials->uid != *uid) {
    return tl::unexpected(LpfrError::smartcard("No authentication credentials found. Please connect first."));
  }
  auto cert = session.certificate_file();
  if (!cert) {
    return tl::unexpected(std::move(cert.error()));
  }
  // The card is set up again as soon as the tool's handshake is over, before the wait for TaxCore's
  // answer, so that the card is free for other work during that wait.
  std::optional<Result<void>> reconnected;
  // Runs inside fetch_taxcore_token while the child is still alive, so the outcome is kept and
  // judged after the fetch. card_done is called even when the reconnection failed; from then on
  // the caller may have released the card lock.
  const auto card_free = [&] {
    reconnected = session.reconnect(credentials->pin);
    if (card_done) {
      card_done();
    }
  };
  auto token = fetch_taxcore_token(openssl_dir, *cert, credentials->pin, api_url, settings, card_free);
  if (!token) {
    return tl::unexpected(std::move(token.error()));
  }
  // Stored before the reconnection is judged, so that a later call can use the token even if this
  // one fails.
  session.store_token(*token);
  // Covers a run that gave a token without the handshake marker being seen; card_done is not
  // called on this path.
  if (!reconnected) {
    reconnected = session.reconnect(credentials->pin);
  }
  if (!*reconnected) {
    return tl::unexpected(std::move(reconnected->error()));
  }
  return token;
}

// ---- Over the Smartcard state

std::optional<TaxcoreToken> SmartcardTokenSession::stored_token() const { return sc_.token(); }

void SmartcardTokenSession::store_token(TaxcoreToken token) { sc_.set_token(std::move(token)); }

// The PIN comes with the UID of the card that accepted it, as the state recorded it; a PIN whose card
// is not identified yet is no credential.
std::optional<StoredPin> SmartcardTokenSession::credentials() const {
  auto pin = sc_.card_pin();
  const auto cert_file = sc_.client_cert_file();
  // The file name only shows that the connect flow ran; the path used comes from certificate_file.
  if (!pin || !cert_file) {
    return std::nullopt;
  }
  return StoredPin{std::move(pin->pin), std::move(pin->uid)};
}

std::optional<std::string> SmartcardTokenSession::current_uid() const { return sc_.current_uid(); }

Result<std::filesystem::path> SmartcardTokenSession::certificate_file() const {
  // The folder set is looked up by the UID held at this moment, the same one that get_token has
  // just compared with the PIN's.
  auto paths = state_.paths(sc_.current_uid());
  if (!paths) {
    return tl::unexpected(std::move(paths.error()));
  }
  return std::move(paths->cert_path);
}

// `pin` is the caller's own copy, so it stays valid while connect replaces the stored one.
Result<void> SmartcardTokenSession::reconnect(const SecretText& pin) {
  auto connected = sc_.connect(pin.reveal());
  if (!connected) {
    return tl::unexpected(std::move(connected.error()));
  }
  return {};
}

Result<TaxcoreToken> get_token(const ProcessorState& state, Smartcard& sc, std::string_view api_url,
                               const std::filesystem::path& openssl_dir, const TokenRequestSettings& settings,
                               const std::function<void()>& card_done) {
  SmartcardTokenSession session(state, sc);
  return get_token(session, api_url, openssl_dir, settings, card_done);
}

}  // namespace lpfr
