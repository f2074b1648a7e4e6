/*
 * Plays the tax service's side of the exchange: a request is recorded, then answered from the
 * first source that applies, namely the scripted queue, the standing override, the refusal of an
 * audit package that failed to open, or the built-in behaviour. The built-in answers depend on
 * each other through shared state. A token answer makes its token live for the endpoints that
 * demand one, an audit-proof request leaves the payload from which issue_proof_of_audit makes a
 * command, and queued commands stay listed until the device confirms them. One mutex guards this
 * state; the private helpers take no lock and rely on their caller holding it.
 */
#include "service.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <ctime>

namespace taxcore_sim {

namespace {

// Hand-written standing answers.
constexpr std::string_view kTaxRates =
    R"({"currentTaxRates":{"validFrom":"2024-01-01T00:00:00Z","groupId":7,"taxCategories":[)"
    R"({"name":"VAT","categoryType":0,"taxRates":[{"rate":20.0,"label":"A"},{"rate":10.0,"label":"B"}],"orderId":1}]},)"
    R"("allTaxRates":[{"validFrom":"2024-01-01T00:00:00Z","groupId":7,"taxCategories":[)"
    R"({"name":"VAT","categoryType":0,"taxRates":[{"rate":20.0,"label":"A"},{"rate":10.0,"label":"B"}],"orderId":1}]}]})";

constexpr std::string_view kEnvironments =
    R"([{"name":"Sandbox","url":"https://127.0.0.1/","description":"TaxCore double","environmentName":"sandbox"}])";

std::string utc_in_hours(int hours) {
  const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + std::chrono::hours(hours));
  std::tm tm{};
  // The fixed "+00:00" in the format below is right only because the time is broken down as UTC
  // here.
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

// Escapes the quote and the backslash; all other bytes pass through unchanged.
std::string json_quote(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Mode and delay keep their defaults, so the built-in answers are ordinary HTTP answers sent
// without waiting.
Reply answer(int status, std::string body, std::string content_type = "application/json") {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

constexpr std::string_view kCommandsPrefix = "/api/v3/sdc/commands/";
constexpr std::string_view kDefaultPoaSecret = "torvik-test-poa-secret";

std::string base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 260 bytes need 87 groups, so 349, and the resize below brings it to
  // 348.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> unbase64(const std::string& text) {
  // Empty text counts as a failure, which lets callers treat a missing member and bad Base64
  // alike.
  if (text.empty() || text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) {
    return std::nullopt;
  }
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as decoded zero bytes. "TQ==" returns 3, and the two "=" bring
  // the length down to the 1 real byte.
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
    --len;
  }
  out.resize(len);
  return out;
}

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    crc ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) {
      // The subtraction makes a mask of all ones when the low bit is set and zero otherwise, so
      // the polynomial is applied without a branch.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return crc ^ 0xFFFFFFFFu;
}

// The card simulator's scheme: block i = HMAC-SHA256(secret, byte i || "TORVIK-POA" || ARP), i = 0..7;
// the CRC form appends the CRC-32 of the 256 bytes, big-endian.
std::string proof_for(const std::string& secret, const std::string& arp, bool with_crc) {
  std::string proof;
  for (int i = 0; i < 8; ++i) {
    // The count constructor keeps the byte even when i is 0, where a C string would come out
    // empty.
    std::string input(1, static_cast<char>(i));
    input += "TORVIK-POA";
    input += arp;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
    // Eight 32-byte digests make the 256-byte proof; the CRC form below is 260.
    proof.append(reinterpret_cast<const char*>(mac), len);
  }
  if (with_crc) {
    const std::uint32_t c = crc32(proof);
    for (int shift = 24; shift >= 0; shift -= 8) {
      proof.push_back(static_cast<char>((c >> shift) & 0xFF));
    }
  }
  return proof;
}

// The text of a string member of a flat JSON object, without unescaping (Base64 has no escapes).
std::string string_member(const std::string& body, std::string_view key) {
  // The match is on exact text, so a space on either side of the colon makes the member count as
  // absent.
  const std::string needle = "\"" + std::string(key) + "\":\"";
  const auto at = body.find(needle);
  if (at == std::string::npos) {
    return {};
  }
  const auto start = at + needle.size();
  const auto end = body.find('"', start);
  // Absent, unterminated and empty members all come back as empty text.
  return end == std::string::npos ? std::string() : body.substr(start, end - start);
}

// RSA PKCS#1 v1.5 decryption with the private key; nothing when the key or the block is refused.
std::optional<std::string> rsa_decrypt(const std::string& private_der, const std::string& block) {
  // d2i_AutoPrivateKey moves the pointer it is given, so it gets this local one.
  const auto* p = reinterpret_cast<const unsigned char*>(private_der.data());
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(private_der.size()));
  if (key == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> out;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::size_t len = 0;
  // The call with a null output only yields the largest possible size; the second call sets len to
  // the real one, to which the text is then cut.
  if (ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_decrypt(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(block.data()), block.size()) == 1) {
    std::string plain(len, '\0');
    if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                         reinterpret_cast<const unsigned char*>(block.data()), block.size()) == 1) {
      plain.resize(len);
      out = std::move(plain);
    }
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  return out;
}

// The key must be 32 bytes and the IV 16, since OpenSSL reads that many without being told their
// sizes; open_package checks both first.
std::optional<std::string> aes_256_cbc_decrypt(const std::string& key, const std::string& iv, const std::string& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::optional<std::string> out;
  // One spare block, as OpenSSL asks of the output buffer. The final call writes after the first
  // n1 bytes and fails when the padding is wrong, in which case nothing is returned.
  std::string plain(data.size() + 16, '\0');
  int n1 = 0;
  int n2 = 0;
  if (ctx != nullptr &&
      EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n1,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n1, &n2) == 1) {
    plain.resize(static_cast<std::size_t>(n1 + n2));
    out = std::move(plain);
  }
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Opens {key, iv, payload} as TaxCore would: RSA for the 32-byte key and the 16-byte IV, AES-256-CBC
// for the payload; then the plaintext must be the {request, result} record with the QR code emptied.
ReceivedPackage open_package(const std::string& private_der, const std::string& body) {
  ReceivedPackage r;
  // The three members are decoded before any decryption, so one reason covers a missing member and
  // a malformed one.
  const auto key_block = unbase64(string_member(body, "key"));
  const auto iv_block = unbase64(string_member(body, "iv"));
  const auto payload = unbase64(string_member(body, "payload"));
  if (!key_block || !iv_block || !payload) {
    r.text = "key, iv or payload missing or not Base64";
    return r;
  }
  const auto key = rsa_decrypt(private_der, *key_block);
  const auto iv = rsa_decrypt(private_der, *iv_block);
  if (!key || key->size() != 32 || !iv || iv->size() != 16) {
    r.text = "key or iv does not open to 32 and 16 bytes";
    return r;
  }
  auto plain = aes_256_cbc_decrypt(*key, *iv, *payload);
  if (!plain) {
    r.text = "payload does not decrypt";
    return r;
  }
  // A check on the text, not a JSON parse: the record must be compact, with request before result
  // and nothing after the closing braces.
  if (!plain->starts_with("{\"request\":{") || plain->find("},\"result\":{") == std::string::npos ||
      plain->find("\"verificationQrCode\":\"\"") == std::string::npos || !plain->ends_with("}}")) {
    r.text = "plaintext is not the {request, result} record with an empty QR code";
    return r;
  }
  r.ok = true;
  r.text = std::move(*plain);
  return r;
}

}  // namespace

std::string_view endpoint_name(Endpoint e) {
  switch (e) {
    case Endpoint::Token: return "token";
    case Endpoint::TaxRates: return "tax-rates";
    case Endpoint::Environments: return "environments";
    case Endpoint::Commands: return "commands";
    case Endpoint::Status: return "status";
    case Endpoint::Command: return "command";
    case Endpoint::Audit: return "audit";
    case Endpoint::AuditProof: return "audit-proof";
    case Endpoint::Unknown: return "unknown";
  }
  return "unknown";
}

std::optional<Endpoint> endpoint_from_name(std::string_view name) {
  // The names are spelled only in endpoint_name; an endpoint left out of this list could not be
  // found by its name.
  for (const auto e : {Endpoint::Token, Endpoint::TaxRates, Endpoint::Environments, Endpoint::Commands,
                       Endpoint::Status, Endpoint::Command, Endpoint::Audit, Endpoint::AuditProof, Endpoint::Unknown}) {
    if (endpoint_name(e) == name) {
      return e;
    }
  }
  return std::nullopt;
}

Endpoint route(std::string_view method, std::string_view raw_path) {
  // A base address ending in "/" gives "//api/..."; served like the single slash (recorded raw).
  std::string collapsed;
  // A slash is dropped when the last kept character is one too: "//api//v3" becomes "/api/v3".
  for (const char c : raw_path) {
    if (c != '/' || collapsed.empty() || collapsed.back() != '/') {
      collapsed.push_back(c);
    }
  }
  const std::string_view path = collapsed;
  if (method == "GET" && path == "/api/v3/sdc/token") {
    return Endpoint::Token;
  }
  if (method == "GET" && path == "/api/v3/tax-rates") {
    return Endpoint::TaxRates;
  }
  if (method == "GET" && path == "/api/v3/environments") {
    return Endpoint::Environments;
  }
  if (method == "GET" && path == "/api/v3/sdc/commands") {
    return Endpoint::Commands;
  }
  if (method == "PUT" && path == "/api/v3/sdc/status") {
    return Endpoint::Status;
  }
  // The path must be longer than the prefix, so a command address with no id after the slash is
  // Unknown.
  if (method == "PUT" && path.size() > kCommandsPrefix.size() && path.substr(0, kCommandsPrefix.size()) == kCommandsPrefix) {
    return Endpoint::Command;
  }
  if (method == "POST" && path == "/api/v3/sdc/audit") {
    return Endpoint::Audit;
  }
  if (method == "POST" && path == "/api/v3/sdc/audit-proof") {
    return Endpoint::AuditProof;
  }
  return Endpoint::Unknown;
}

std::optional<Mode> mode_from_name(std::string_view name) {
  if (name == "answer") {
    return Mode::Answer;
  }
  if (name == "drop") {
    return Mode::Drop;
  }
  if (name == "stall") {
    return Mode::Stall;
  }
  if (name == "raw") {
    return Mode::Raw;
  }
  if (name == "truncate") {
    return Mode::Truncate;
  }
  return std::nullopt;
}

Service::Service() : poa_secret_(kDefaultPoaSecret) {}

// The lock is held to the end, decryption included, so recording, queue use and state changes of
// one request never mix with those of another.
Reply Service::handle(const HttpRequest& request, ClientCert cert) {
  std::lock_guard l(m_);
  const Endpoint e = route(request.method, request.path());
  const std::uint64_t seq = next_seq_++;
  // Recorded before an answer is chosen, so requests that get a Drop or Stall reply are counted as
  // well.
  log_.push_back(Recorded{seq, e, cert, request});
  std::optional<bool> package_ok;
  // Opened ahead of the reply choice, so packages() shows the result even when a scripted answer
  // is sent. The shared seq links it to its log entry.
  if (e == Endpoint::Audit && !audit_key_der_.empty()) {
    ReceivedPackage opened = open_package(audit_key_der_, request.body);
    opened.seq = seq;
    package_ok = opened.ok;
    packages_.push_back(std::move(opened));
  }
  auto& queue = scripts_[e];
  if (!queue.empty()) {
    // Each scripted reply serves one request, in the order they were added.
    Reply r = std::move(queue.front());
    queue.pop_front();
    return r;
  }
  if (auto standing = standing_.find(e); standing != standing_.end()) {
    return standing->second;
  }
  // An empty optional is not equal to false, so this applies only to a package that was tried and
  // failed. Without a live token the request goes on to the built-in answer, which is 401.
  if (package_ok == false && authorised(request)) {
    return answer(200, R"({"status":0})");
  }
  return standing_answer(e, request, cert);
}

bool Service::authorised(const HttpRequest& request) const {
  const auto token = request.header("TaxCoreAuthenticationToken");
  return token && live_tokens_.count(*token) > 0;
}

std::string Service::pending_list() const {
  std::string out = "[";
  for (std::size_t i = 0; i < commands_.size(); ++i) {
    if (i > 0) {
      out += ",";
    }
    out += commands_[i].second;
  }
  out += "]";
  return out;
}

// The first switch deals with endpoints that need no token; the rest pass the token check and
// reach the second. Runs with the lock held by handle.
Reply Service::standing_answer(Endpoint e, const HttpRequest& request, ClientCert cert) {
  switch (e) {
    case Endpoint::Token: {
      if (cert != ClientCert::Verified) {
        return answer(401, "a client certificate from the TaxCore CA is required", "text/plain");
      }
      std::string token;
      std::string expires;
      // A token given by set_token is not used up: later token requests get the same one until
      // reset or forget_tokens.
      if (next_token_) {
        token = next_token_->first;
        expires = next_token_->second;
      } else {
        // Issued tokens are numbered from 1 and the count survives reset, so a new token never
        // repeats an earlier number. Older tokens stay live beside it.
        token = "sim-token-" + std::to_string(++issued_);
        expires = utc_in_hours(6);
      }
      live_tokens_.insert(token);
      return answer(200, "{\"token\":" + json_quote(token) + ",\"expiresAt\":" + json_quote(expires) + "}");
    }
    case Endpoint::TaxRates: return answer(200, std::string(kTaxRates));
    case Endpoint::Environments: return answer(200, std::string(kEnvironments));
    case Endpoint::Unknown: return answer(404, "", "");
    default: break;
  }
  if (!authorised(request)) {
    return answer(401, "", "");
  }
  switch (e) {
    case Endpoint::Commands: return answer(200, pending_list());
    case Endpoint::Status:
      if (request.body != "true" && request.body != "false") {
        return answer(400, "the body must be true or false", "text/plain");
      }
      // A status report is answered with the pending commands too, so the device can learn of them
      // without a separate request.
      return answer(200, pending_list());
    case Endpoint::Command: {
      if (request.body != "true" && request.body != "false") {
        return answer(400, "the body must be true or false", "text/plain");
      }
      // A body of "false" is accepted but leaves the command in the list.
      if (request.body == "true") {
        // The queued id is matched against the path segment with its %XX escapes decoded.
        const std::string path = request.path();
        const std::string raw = path.substr(path.rfind("/commands/") + std::string_view("/commands/").size());
        std::string decoded;
        for (std::size_t i = 0; i < raw.size(); ++i) {
          // Both digits must lie inside the segment. "a%2Fb" becomes "a/b", while an incomplete or
          // non-hex escape is kept as written.
          if (raw[i] == '%' && i + 2 < raw.size()) {
            if (auto b = from_hex(raw.substr(i + 1, 2))) {
              decoded += *b;
              // Together with the loop's own step this passes over all three characters of the
              // escape.
              i += 2;
              continue;
            }
          }
          decoded.push_back(raw[i]);
        }
        // Removes every command with that id; an unknown id removes nothing and still gets 200.
        commands_.erase(std::remove_if(commands_.begin(), commands_.end(),
                                       [&](const auto& c) { return c.first == decoded; }),
                        commands_.end());
      }
      return answer(200, "", "");
    }
    case Endpoint::Audit:
      if (request.body.empty()) {
        return answer(400, "an audit package is required", "text/plain");
      }
      // Reached by packages that opened, and by any non-empty body when no audit key is set.
      return answer(200, R"({"status":4})");
    case Endpoint::AuditProof:
      if (request.body.empty()) {
        return answer(400, "an audit request is required", "text/plain");
      }
      // A request without the member leaves the earlier payload in place and is still answered
      // 200.
      if (auto arp = string_member(request.body, "auditRequestPayload"); !arp.empty()) {
        last_arp_base64_ = std::move(arp);
      }
      return answer(200, "", "");
    default: return answer(404, "", "");
  }
}

// The sequence counter, the token counter and the proof secret are kept, so sequence numbers go on
// rising across a reset.
void Service::reset() {
  std::lock_guard l(m_);
  log_.clear();
  scripts_.clear();
  standing_.clear();
  live_tokens_.clear();
  next_token_.reset();
  commands_.clear();
  handshake_stall_ = false;
  last_arp_base64_.clear();
  audit_key_der_.clear();
  packages_.clear();
}

void Service::set_audit_key(std::string private_der) {
  std::lock_guard l(m_);
  // Applies to later requests only; an empty key turns the opening of packages off again.
  audit_key_der_ = std::move(private_der);
}

std::vector<ReceivedPackage> Service::packages() const {
  std::lock_guard l(m_);
  return packages_;
}

void Service::set_poa_secret(std::string secret) {
  std::lock_guard l(m_);
  poa_secret_ = std::move(secret);
}

bool Service::issue_proof_of_audit(std::string id, std::string uid, std::string arp_base64, bool with_crc) {
  std::lock_guard l(m_);
  // With both texts empty, unbase64 refuses the empty string and the call returns false without
  // queuing anything.
  const std::string& text = arp_base64.empty() ? last_arp_base64_ : arp_base64;
  const auto arp = unbase64(text);
  if (!arp) {
    return false;
  }
  const std::string payload = base64(proof_for(poa_secret_, *arp, with_crc));
  // The JSON is built while id is still intact; the next statement moves it away.
  std::string json = "{\"commandId\":" + json_quote(id) + ",\"type\":5,\"payload\":" + json_quote(payload) +
                     ",\"uid\":" + json_quote(uid) + "}";
  commands_.emplace_back(std::move(id), std::move(json));
  return true;
}

void Service::set_token(std::string token, std::string expires_at) {
  std::lock_guard l(m_);
  // Copied into the live set first, because the next line moves the token.
  live_tokens_.insert(token);
  next_token_.emplace(std::move(token), std::move(expires_at));
}

void Service::script(Endpoint e, Reply reply) {
  std::lock_guard l(m_);
  scripts_[e].push_back(std::move(reply));
}

void Service::unscript(Endpoint e) {
  std::lock_guard l(m_);
  // Only the queue goes; a standing override remains and answers next.
  scripts_.erase(e);
}

void Service::set_standing(Endpoint e, std::optional<Reply> reply) {
  std::lock_guard l(m_);
  if (reply) {
    standing_[e] = std::move(*reply);
  } else {
    standing_.erase(e);
  }
}

void Service::forget_tokens() {
  std::lock_guard l(m_);
  live_tokens_.clear();
  // A token fixed by set_token goes as well, so the next token request gets a newly numbered one.
  next_token_.reset();
}

std::size_t Service::count(Endpoint e) const {
  std::lock_guard l(m_);
  return static_cast<std::size_t>(
      std::count_if(log_.begin(), log_.end(), [e](const Recorded& r) { return r.endpoint == e; }));
}

void Service::queue_command(std::string id, std::string command_json) {
  std::lock_guard l(m_);
  commands_.emplace_back(std::move(id), std::move(command_json));
}

void Service::queue_verification_url(const std::string& uid, const std::string& base_url) {
  // queue_command takes the lock itself, so this method must not hold it: std::mutex can't be
  // locked twice by one thread.
  queue_command(kVerificationUrlCommandId, "{\"commandId\":" + json_quote(kVerificationUrlCommandId) +
                                               ",\"type\":2,\"payload\":" + json_quote(base_url) +
                                               ",\"uid\":" + json_quote(uid) + "}");
}

void Service::set_handshake_stall(bool stall) {
  std::lock_guard l(m_);
  handshake_stall_ = stall;
}

bool Service::handshake_stall() const {
  std::lock_guard l(m_);
  return handshake_stall_;
}

std::vector<Recorded> Service::log() const {
  std::lock_guard l(m_);
  // Returns a copy made under the lock, so the caller can read it while other requests are
  // recorded.
  return log_;
}

}  // namespace taxcore_sim
