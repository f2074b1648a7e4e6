/*
 * Runs one blocking libcurl transfer per call and turns its outcome into values. perform() catches
 * exceptions around perform_unguarded(), which builds the header and address lists, applies the
 * request's options and runs the handle. While the transfer runs, libcurl calls back into
 * functions that share one Transfer: they consult the request's hooks, and those that stop the
 * exchange early mostly leave a flag there saying why. Afterwards these flags are read before
 * libcurl's result code, since that code alone can't tell the reasons apart. The lists, error
 * buffer, Transfer and Request must all outlive curl_easy_perform, because libcurl keeps bare
 * pointers to them.
 */
#include "http/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <array>
#include <exception>
#include <memory>

namespace lpfr::http {
namespace {

void global_init() {
  // A function-local static is initialized once even when several threads start their first
  // exchange together.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Owns a curl_slist. libcurl doesn't copy the list it is given, so this object has to live until
// the transfer is over.
class Slist {
 public:
  bool add(const std::string& line) {
    // On failure the append returns null and leaves the old list intact, still owned by list_. On
    // success it returns the head, which after the first line is the pointer already held; without
    // the release() below, reset() would free the very list it is storing.
    curl_slist* next = curl_slist_append(list_.get(), line.c_str());
    if (next == nullptr) {
      return false;
    }
    (void)list_.release();
    list_.reset(next);
    return true;
  }
  bool add_all(const std::vector<std::string>& lines) {
    for (const auto& l : lines) {
      if (!add(l)) {
        return false;
      }
    }
    return true;
  }
  [[nodiscard]] curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, SlistDeleter> list_;
};

// The state the callbacks share with the exchange. A hook that throws ends the exchange; its text is
// kept so the exception does not cross libcurl.
struct Transfer {
  const Request* request = nullptr;
  CURL* handle = nullptr;
  std::string body;
  std::size_t received = 0;
  // Set before the hook is called, so wants_body is consulted at most once per exchange.
  bool asked = false;
  bool not_wanted = false;
  bool too_large = false;
  bool sink_refused = false;
  bool cancelled = false;
  std::optional<std::string> thrown;
};

// Returning anything but the chunk's size makes libcurl end the transfer with a write error, so
// each refusal sets its flag before it returns 0.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    if (!t->asked && t->request->wants_body) {
      t->asked = true;
      // The status is already known here, as the response headers come before the body.
      long status = 0;
      curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
      if (!t->request->wants_body(status)) {
        t->not_wanted = true;
        return 0;  // stops the transfer: the body is not received
      }
    }
    // Checked before the chunk is taken, for sinks as well as collected bodies. With max_body 10
    // and 8 bytes received, a chunk of 2 passes and a chunk of 3 is refused whole.
    if (t->received + n > t->request->max_body) {
      t->too_large = true;
      return 0;
    }
    t->received += n;
    if (t->request->sink) {
      if (!t->request->sink(std::string_view(data, n))) {
        t->sink_refused = true;
        return 0;
      }
    } else {
      t->body.append(data, n);
    }
  } catch (const std::exception& e) {
    t->thrown = e.what();
    return 0;
  }
  return n;
}

// A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK. Progress is reported before
// cancellation is polled, so the call that cancels still reports.
int on_progress(void* user, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total, curl_off_t ul_now) {
  auto* t = static_cast<Transfer*>(user);
  try {
    if (t->request->progress) {
      t->request->progress(Progress{dl_total, dl_now, ul_total, ul_now});
    }
    if (t->request->cancelled && t->request->cancelled()) {
      t->cancelled = true;
      return 1;
    }
  } catch (const std::exception& e) {
    t->thrown = e.what();
    return 1;
  }
  return 0;
}

// Stands in for libcurl's own socket creation and runs after name resolution, so the hook judges
// the numeric address about to be connected to, not the host name. Other address families, a
// failed conversion and a hook that throws all count as refusal.
curl_socket_t open_allowed(void* user, curlsocktype, curl_sockaddr* address) {
  const auto* t = static_cast<const Transfer*>(user);
  std::array<char, INET6_ADDRSTRLEN> text{};
  bool allowed = false;
  try {
    if (address->family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
      allowed = inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size()) != nullptr &&
                t->request->allow_address(text.data());
    } else if (address->family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
      allowed = inet_ntop(AF_INET6, &in6->sin6_addr, text.data(), text.size()) != nullptr &&
                t->request->allow_address(text.data());
    }
  } catch (const std::exception&) {
    allowed = false;
  }
  if (!allowed) {
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

// A body stopped by on_data arrives as a write error, which would land in Other here; the caller
// therefore checks the Transfer flags first.
Fault transport_fault(CURLcode rc) {
  switch (rc) {
    case CURLE_OK: return Fault::None;
    case CURLE_COULDNT_RESOLVE_HOST: return Fault::ResolveHost;
    case CURLE_COULDNT_RESOLVE_PROXY: return Fault::ResolveProxy;
    case CURLE_COULDNT_CONNECT: return Fault::Connect;
    case CURLE_OPERATION_TIMEDOUT: return Fault::TimedOut;
    case CURLE_SSL_CONNECT_ERROR: return Fault::TlsConnect;
    case CURLE_PEER_FAILED_VERIFICATION: return Fault::TlsPeer;
    case CURLE_SSL_CACERT_BADFILE: return Fault::TlsCaFile;
    case CURLE_SEND_ERROR: return Fault::Send;
    case CURLE_RECV_ERROR: return Fault::Receive;
    case CURLE_GOT_NOTHING: return Fault::GotNothing;
    default: return Fault::Other;
  }
}

std::string without_line_ends(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// The request's options, each only when the request asks for it.
void set_options(CURL* c, const Request& r, Transfer& t, char* detail, const Slist& headers, const Slist& resolve) {
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, r.protocols.c_str());
  if (r.http_1_1) {
    // curl_easy_setopt is variadic and reads numeric options as long, hence the casts and L
    // suffixes throughout.
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  // Keeps libcurl from using signals for timeouts, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (r.connect_only) {
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
  }
  if (r.proxy == ProxyRule::None) {
    // The star matches every host, which also overrides proxies set in the environment.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  }
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, r.redirects.follow ? 1L : 0L);
  if (r.redirects.follow) {
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, r.redirects.max);
  }

  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, r.tls.verify_peer ? 1L : 0L);
  // 2 is libcurl's value for checking the certificate's name against the host; it is not a plain
  // on/off switch.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, r.tls.verify_host ? 2L : 0L);
  if (r.tls.ca_file) {
    curl_easy_setopt(c, CURLOPT_CAINFO, r.tls.ca_file->c_str());
    if (r.tls.ca_file_only) {
      // Clears libcurl's built-in CA folder. A ca_path in the request is set further down and so
      // still takes effect.
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
  }
#ifdef _WIN32
  else if (r.tls.native_ca) {
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
#endif
  if (r.tls.ca_path) {
    curl_easy_setopt(c, CURLOPT_CAPATH, r.tls.ca_path->c_str());
  }
  if (r.tls.client_cert) {
    curl_easy_setopt(c, CURLOPT_SSLCERT, r.tls.client_cert->c_str());
  }
  if (r.tls.client_key) {
    curl_easy_setopt(c, CURLOPT_SSLKEY, r.tls.client_key->c_str());
  }

  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.time.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.time.total.count()));
  if (r.time.low_speed_bytes) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, *r.time.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.time.low_speed_time.count()));
  }

  if (r.allow_address) {
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &open_allowed);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  }
  if (resolve.get() != nullptr) {
    curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  }
  if (headers.get() != nullptr) {
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  }
  if (r.user_agent) {
    curl_easy_setopt(c, CURLOPT_USERAGENT, r.user_agent->c_str());
  }
  if (r.method.empty()) {
    // libcurl's default
  } else if (!r.method_as_text && r.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (!r.method_as_text && r.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else {
    // Replaces only the verb text; how the body is sent still depends on the other options, so
    // "PUT" with a body goes out like a POST under another name.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  if (r.body) {
    // The explicit size lets the body hold zero bytes. POSTFIELDS isn't copied, so the request's
    // body must stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body->data());
  }
  if (!r.connect_only) {
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  }
  if (r.progress || r.cancelled) {
    // libcurl leaves progress calls off by default, and without this on_progress would not run.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }
}

void read_headers(CURL* c, Response& out) {
  curl_header* prev = nullptr;
  // The -1 selects the last request of a redirect chain, and CURLH_HEADER leaves out trailers and
  // interim answers.
  while (curl_header* h = curl_easy_nextheader(c, CURLH_HEADER, -1, prev)) {
    out.headers.emplace_back(h->name, h->value);
    prev = h;
  }
}

Result<Response> perform_unguarded(const Request& r) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) {
    return tl::unexpected(LpfrError(HttpFailure{std::string(kNoHandle), std::nullopt}));
  }
  Slist headers;
  if (!headers.add_all(r.headers)) {
    return tl::unexpected(LpfrError(HttpFailure{std::string(kHeadersNotBuilt), std::nullopt}));
  }
  Slist resolve;
  if (!resolve.add_all(r.resolve)) {
    return tl::unexpected(LpfrError(HttpFailure{std::string(kResolveNotBuilt), std::nullopt}));
  }
  CURL* c = handle.get();
  char detail[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.request = &r;
  t.handle = c;
  set_options(c, r, t, detail, headers, resolve);

  const CURLcode rc = curl_easy_perform(c);
  // A hook's exception outranks everything else: whatever was received is dropped and the error is
  // returned instead of a Response.
  if (t.thrown) {
    return tl::unexpected(LpfrError(HttpFailure{fmt::format("HTTP client failure: {}", *t.thrown), std::nullopt}));
  }
  Response out;
  // These are read after failures too, so an answer refused as too large still carries its status,
  // headers and the part of the body collected so far.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &out.os_errno);
  const char* content_type = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
    out.content_type = content_type;
  }
  if (out.status != 0) {
    read_headers(c, out);
  }
  out.body = std::move(t.body);
  if (rc == CURLE_OK) {
    return out;
  }
  out.curl_text = curl_easy_strerror(rc);
  out.detail = without_line_ends(detail);
  if (t.not_wanted) {
    out.fault = Fault::NotWanted;
  } else if (t.too_large) {
    out.fault = Fault::TooLarge;
  } else if (t.sink_refused) {
    // A cancellation counts only if libcurl really stopped for the callback; otherwise its own
    // result code decides.
    out.fault = Fault::SinkRefused;
  } else if (t.cancelled && rc == CURLE_ABORTED_BY_CALLBACK) {
    out.fault = Fault::Cancelled;
  } else {
    out.fault = transport_fault(rc);
  }
  return out;
}

}  // namespace

std::string Response::describe() const {
  if (!detail.empty()) {
    return fmt::format("{} ({})", curl_text, detail);
  }
  return curl_text;
}

Result<Response> perform(const Request& request) {
  // Covers exceptions raised outside the callbacks, such as a failed allocation while the lists or
  // the Response are built.
  try {
    return perform_unguarded(request);
  } catch (const std::exception& e) {
    return tl::unexpected(LpfrError(HttpFailure{fmt::format("HTTP client failure: {}", e.what()), std::nullopt}));
  }
}

}  // namespace lpfr::http
