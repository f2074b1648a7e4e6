#include "service.hpp"

#include <algorithm>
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
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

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

Reply answer(int status, std::string body, std::string content_type = "application/json") {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

constexpr std::string_view kCommandsPrefix = "/api/v3/sdc/commands/";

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

Service::Service() = default;

Reply Service::handle(const HttpRequest& request, ClientCert cert) {
  std::lock_guard l(m_);
  const Endpoint e = route(request.method, request.path());
  log_.push_back(Recorded{next_seq_++, e, cert, request});
  auto& queue = scripts_[e];
  if (!queue.empty()) {
    Reply r = std::move(queue.front());
    queue.pop_front();
    return r;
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

Reply Service::standing_answer(Endpoint e, const HttpRequest& request, ClientCert cert) {
  switch (e) {
    case Endpoint::Token: {
      if (cert != ClientCert::Verified) {
        return answer(401, "a client certificate from the TaxCore CA is required", "text/plain");
      }
      std::string token;
      std::string expires;
      if (next_token_) {
        token = next_token_->first;
        expires = next_token_->second;
      } else {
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
      return answer(200, pending_list());
    case Endpoint::Command: {
      if (request.body != "true" && request.body != "false") {
        return answer(400, "the body must be true or false", "text/plain");
      }
      if (request.body == "true") {
        // The queued id is matched against the path segment with its %XX escapes decoded.
        const std::string path = request.path();
        const std::string raw = path.substr(path.rfind("/commands/") + std::string_view("/commands/").size());
        std::string decoded;
        for (std::size_t i = 0; i < raw.size(); ++i) {
          if (raw[i] == '%' && i + 2 < raw.size()) {
            if (auto b = from_hex(raw.substr(i + 1, 2))) {
              decoded += *b;
              i += 2;
              continue;
            }
          }
          decoded.push_back(raw[i]);
        }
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
      return answer(200, R"({"status":4})");
    case Endpoint::AuditProof:
      if (request.body.empty()) {
        return answer(400, "an audit request is required", "text/plain");
      }
      return answer(200, "", "");
    default: return answer(404, "", "");
  }
}

void Service::reset() {
  std::lock_guard l(m_);
  log_.clear();
  scripts_.clear();
  live_tokens_.clear();
  next_token_.reset();
  commands_.clear();
  handshake_stall_ = false;
}

void Service::set_token(std::string token, std::string expires_at) {
  std::lock_guard l(m_);
  live_tokens_.insert(token);
  next_token_.emplace(std::move(token), std::move(expires_at));
}

void Service::script(Endpoint e, Reply reply) {
  std::lock_guard l(m_);
  scripts_[e].push_back(std::move(reply));
}

void Service::queue_command(std::string id, std::string command_json) {
  std::lock_guard l(m_);
  commands_.emplace_back(std::move(id), std::move(command_json));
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
  return log_;
}

}  // namespace taxcore_sim
