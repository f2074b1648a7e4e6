// What the double knows of TaxCore: the endpoints and their standing answers, the live tokens, the
// commands it holds for the device, the answers a test scripted, and the record of every request.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http.hpp"

namespace taxcore_sim {

enum class Endpoint { Token, TaxRates, Environments, Commands, Status, Command, Audit, AuditProof, Unknown };

[[nodiscard]] std::string_view endpoint_name(Endpoint e);
[[nodiscard]] std::optional<Endpoint> endpoint_from_name(std::string_view name);
// Method and path to endpoint, runs of "/" read as one; "PUT /api/v3/sdc/commands/{anything}" is Command.
[[nodiscard]] Endpoint route(std::string_view method, std::string_view path);

enum class Mode {
  Answer,    // status and body
  Drop,      // close the connection without answering
  Stall,     // never answer; hold the connection until the client leaves
  Raw,       // the body bytes alone, as they are, instead of an HTTP answer
  Truncate,  // the head announces more body than is sent, then the connection closes
};

[[nodiscard]] std::optional<Mode> mode_from_name(std::string_view name);

struct Reply {
  Mode mode = Mode::Answer;
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  int delay_ms = 0;  // before anything is written
};

enum class ClientCert { None, Verified, Unverified };

// An audit package as the double opened it: the plaintext, or why it could not be opened or checked.
struct ReceivedPackage {
  std::uint64_t seq = 0;  // of the request that carried it
  bool ok = false;
  std::string text;  // the plaintext when ok, else the reason
};

struct Recorded {
  std::uint64_t seq = 0;
  Endpoint endpoint = Endpoint::Unknown;
  ClientCert client_cert = ClientCert::None;
  HttpRequest request;
};

// The run command's TaxCore: the verification address its receipts point to, handed to the device
// as TaxCore does, by a verification URL command.
inline constexpr const char* kDemoVerificationUrl = "https://verify.taxcore.example/v/?vl=";
inline constexpr const char* kVerificationUrlCommandId = "demo-verification-url";

class Service {
 public:
  Service();

  // Records the request, then answers with the next scripted reply for its endpoint, else the
  // endpoint's own behaviour.
  Reply handle(const HttpRequest& request, ClientCert cert);

  void reset();
  // The token the next token request issues; it is live from now on.
  void set_token(std::string token, std::string expires_at);
  void script(Endpoint e, Reply reply);
  // Drops the scripted answers of the endpoint not used yet.
  void unscript(Endpoint e);
  // An answer the endpoint gives to every request from now on (after any scripted one), until cleared.
  void set_standing(Endpoint e, std::optional<Reply> reply);
  // Forgets every live token, as a restart with an empty token store would.
  void forget_tokens();
  // The number of requests recorded for the endpoint.
  [[nodiscard]] std::size_t count(Endpoint e) const;
  // `command_json` is one command object as TaxCore would send it.
  void queue_command(std::string id, std::string command_json);
  // Holds a verification URL command (type 2, payload `base_url`) for the card `uid`, under the id
  // kVerificationUrlCommandId, until the device reports it done.
  void queue_verification_url(const std::string& uid, const std::string& base_url);
  // The test proof-of-audit scheme shared with the card simulator (see poa.hpp there).
  void set_poa_secret(std::string secret);
  // Queues a type-5 command for `uid` whose payload is the Base64 proof for `arp_base64`, or for the
  // last auditRequestPayload received when it is empty; 260 bytes with the CRC when `with_crc`.
  // False when there is no such request or it is not Base64.
  bool issue_proof_of_audit(std::string id, std::string uid, std::string arp_base64, bool with_crc);
  // TaxCore's private key (DER, as the card simulator gives it): with it every audit package received
  // is opened and checked, and one that fails is answered status 0 unless an answer is scripted.
  void set_audit_key(std::string private_der);
  [[nodiscard]] std::vector<ReceivedPackage> packages() const;
  void set_handshake_stall(bool stall);
  [[nodiscard]] bool handshake_stall() const;
  [[nodiscard]] std::vector<Recorded> log() const;

 private:
  Reply standing_answer(Endpoint e, const HttpRequest& request, ClientCert cert);
  [[nodiscard]] std::string pending_list() const;
  [[nodiscard]] bool authorised(const HttpRequest& request) const;

  mutable std::mutex m_;
  std::uint64_t next_seq_ = 1;
  std::uint64_t issued_ = 0;
  std::vector<Recorded> log_;
  std::map<Endpoint, std::deque<Reply>> scripts_;
  std::map<Endpoint, Reply> standing_;
  std::set<std::string> live_tokens_;
  std::optional<std::pair<std::string, std::string>> next_token_;
  std::vector<std::pair<std::string, std::string>> commands_;  // id, JSON object
  bool handshake_stall_ = false;
  std::string poa_secret_;
  std::string last_arp_base64_;  // of the latest audit-proof request
  std::string audit_key_der_;    // empty: packages are not opened
  std::vector<ReceivedPackage> packages_;
};

}  // namespace taxcore_sim
