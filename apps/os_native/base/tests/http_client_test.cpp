// The HTTPS client against a loopback TLS server with the test PKI (scripts/fixtures/make-card-pki):
// each rule of a request — time bounds, redirects, TLS checks, address filter, body limits and the
// cancellation hook — judged by what the client answers.
#include "http/client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lpfr::http {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Paths into the generated key material: ca and untrusted serve the client as trust roots, cert
// and key serve the server.
struct Pki {
  fs::path ca, untrusted, cert, key;
};

// The function-local static runs the script once, on the first call, and later callers share the
// same paths. Both Server and the request setup come through here, so the files are made before
// either needs them.
const Pki& pki() {
  static const Pki p = [] {
    const fs::path dir = fs::path(TORVIK_TEST_OUTPUT_DIR) / "http-client-pki";
    const std::string cmd = std::string(TORVIK_MAKE_CARD_PKI) + " " + dir.string() + " > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return Pki{dir / "ca.pem", dir / "untrusted.pem", dir / "server.pem", dir / "server.key"};
  }();
  return p;
}

// A port on loopback that nothing listens on.
int closed_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port stays 0 from the zeroed struct, so bind() lets the kernel pick a free one and
  // getsockname() reads it back. The socket never listens and is closed before returning, so a
  // connect to that port is refused.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// A TLS server that is ready for requests once its constructor returns and has stopped its thread
// once its destructor returns.
class Server {
 public:
  Server() : server_(pki().cert.c_str(), pki().key.c_str()) {
    server_.Get("/status", [](const httplib::Request&, httplib::Response& res) {
      res.status = 418;
      res.set_header("X-Answer", "teapot");
      res.set_content("short and stout", "text/plain");
    });
    // Sends back method, X-Sent header and body in one line, so a single comparison proves that
    // all three arrived.
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + req.get_header_value("X-Sent") + " " + req.body, "text/plain");
    });
    // 4096 bytes, well past the 1000-byte limit that one case sets.
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'b'), "application/octet-stream");
    });
    // Holds its answer until the test ends, so a bound or the cancellation hook must end the exchange.
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(m_);
      // The predicate makes a release that came before the wait count as well, and the 10 seconds
      // cap the wait if no release comes.
      released_.wait_for(lock, std::chrono::seconds(10), [this] { return release_; });
      res.set_content("late", "text/plain");
    });
    // The handler captures this, not the port, because port_ is still 0 when the route is
    // registered.
    server_.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(port_) + "/status");
    });
    server_.Get("/to-https", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(base() + "/status");
    });
    // Redirects to itself, so only the client's own bound can end the chain.
    server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    // Bound before the thread starts, so port_ is final before a handler or base() reads it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits for the accept loop, so neither the first request nor an early stop() can come before
    // the server is running.
    while (!server_.is_running()) {
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  // Order matters: a /slow handler still waiting is released first, else it could hold up the
  // shutdown for the rest of its 10 seconds. The thread must then be joined, since destroying a
  // joinable std::thread terminates the program.
  ~Server() {
    {
      std::lock_guard lock(m_);
      release_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  [[nodiscard]] std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex m_;
  std::condition_variable released_;
  bool release_ = false;
};

// One row of the table: shape adjusts a request that already has the common settings, then fault
// and status are compared and check looks at anything further. A status of 0 stands for an
// exchange that ended before an HTTP answer.
struct Case {
  const char* name;
  std::function<void(Request&, const Server&)> shape;
  Fault fault;
  long status;
  std::function<void(const Response&)> check = [](const Response&) {};
};

// Compares names exactly, case included, and returns the first match. A missing header gives an
// empty string, the same as an empty value.
std::string header(const Response& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) {
      return v;
    }
  }
  return {};
}

// A failed exchange is still a Response, with its fault and whatever status had arrived. That is
// why each row can expect both, such as TooLarge together with 200.
TEST(HttpClient, AnswersEachRuleOfTheRequest) {
  const Case cases[] = {
      {"a status answer with its headers and body",
       [](Request& r, const Server& s) { r.url = s.base() + "/status"; }, Fault::None, 418,
       [](const Response& a) {
         EXPECT_EQ(a.body, "short and stout");
         EXPECT_EQ(header(a, "X-Answer"), "teapot");
         EXPECT_EQ(a.content_type, "text/plain");
       }},
      {"a verb as text with headers and a body",
       [](Request& r, const Server& s) {
         r.url = s.base() + "/echo";
         r.method = "POST";
         r.method_as_text = true;
         r.headers = {"X-Sent: yes", "Expect:"};
         r.body = "payload";
       },
       Fault::None, 200, [](const Response& a) { EXPECT_EQ(a.body, "POST yes payload"); }},
      {"the total bound ends a server that does not answer",
       [](Request& r, const Server& s) {
         r.url = s.base() + "/slow";
         // Far below the 10 seconds that /slow holds its answer, so only this bound can end the
         // exchange.
         r.time.total = milliseconds(300);
       },
       Fault::TimedOut, 0},
      {"a redirect is not followed without a redirect rule",
       [](Request& r, const Server& s) { r.url = s.base() + "/to-https"; }, Fault::None, 302},
      {"an https redirect is followed under https-only",
       [](Request& r, const Server& s) {
         r.url = s.base() + "/to-https";
         r.redirects = RedirectRule::https_only(5);
       },
       Fault::None, 418},
      {"a redirect to http is refused under https-only",
       [](Request& r, const Server& s) {
         r.url = s.base() + "/to-http";
         // The status stays 302, from the redirect answer itself, because the http target is
         // refused.
         r.redirects = RedirectRule::https_only(5);
       },
       Fault::Other, 302, [](const Response& a) { EXPECT_NE(a.describe().find("http"), std::string::npos); }},
      {"redirects past the bound are refused",
       [](Request& r, const Server& s) {
         r.url = s.base() + "/loop";
         r.redirects = RedirectRule::https_only(2);
       },
       Fault::Other, 302},
      {"a server outside the trusted roots fails verification",
       [](Request& r, const Server& s) {
         r.url = s.base() + "/status";
         // Replaces the root set by the common setup with one that did not sign the server's
         // certificate. The handshake fails before any HTTP answer, hence status 0.
         r.tls.ca_file = pki().untrusted.string();
       },
       Fault::TlsPeer, 0, [](const Response& a) { EXPECT_FALSE(a.detail.empty()); }},
      {"a CA file that cannot be read",
       [](Request& r, const Server& s) {
         r.url = s.base() + "/status";
         r.tls.ca_file = (pki().ca.parent_path() / "missing.pem").string();
       },
       Fault::TlsCaFile, 0},
      {"the cancellation hook stops a waiting exchange",
       [](Request& r, const Server& s) {
         r.url = s.base() + "/slow";
         // The clock starts here, just before perform() runs. Cancelling after 200 ms comes long
         // before the 10 second total bound, so the fault is Cancelled and not TimedOut.
         const auto start = std::chrono::steady_clock::now();
         r.cancelled = [start] { return std::chrono::steady_clock::now() - start > milliseconds(200); };
       },
       Fault::Cancelled, 0},
      {"a refused connection",
       [](Request& r, const Server&) { r.url = "https://127.0.0.1:" + std::to_string(closed_port()) + "/"; },
       Fault::Connect, 0, [](const Response& a) { EXPECT_NE(a.os_errno, 0); }},
      {"the address filter refuses the connection",
       [](Request& r, const Server& s) {
         r.url = s.base() + "/status";
         r.allow_address = [](std::string_view a) { return a != "127.0.0.1"; };
       },
       Fault::Connect, 0},
      {"a pinned name reaches the pinned address",
       [](Request& r, const Server& s) {
         // rfind takes the last colon, the one before the port, and not the one after the scheme.
         const std::string port = s.base().substr(s.base().rfind(':') + 1);
         r.url = "https://localhost:" + port + "/status";
         r.resolve = {"localhost:" + port + ":127.0.0.1"};
         // The filter judges the address and not the name: localhost passes only because the pin
         // leads to 127.0.0.1.
         r.allow_address = [](std::string_view a) { return a == "127.0.0.1"; };
       },
       Fault::None, 418},
      {"a body past the limit",
       [](Request& r, const Server& s) {
         r.url = s.base() + "/big";
         r.max_body = 1000;
       },
       Fault::TooLarge, 200},
      {"a body the caller does not want is not read",
       [](Request& r, const Server& s) {
         r.url = s.base() + "/status";
         // The hook is asked with the status, and 418 is not 200, so the body stays empty while
         // the status is still reported.
         r.wants_body = [](long status) { return status == 200; };
       },
       Fault::NotWanted, 418, [](const Response& a) { EXPECT_TRUE(a.body.empty()); }},
      {"a sink that cannot keep the body",
       [](Request& r, const Server& s) {
         r.url = s.base() + "/big";
         r.sink = [](std::string_view) { return false; };
       },
       Fault::SinkRefused, 200},
  };
  Server server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request r;
    // Common settings come first so that shape can override them, and each case gets a fresh
    // Request so nothing carries over.
    r.tls.ca_file = pki().ca.string();
    r.tls.ca_file_only = true;
    r.proxy = ProxyRule::None;
    r.time.connect = milliseconds(5000);
    r.time.total = milliseconds(10000);
    c.shape(r, server);
    auto a = perform(r);
    // Fatal, because the lines below dereference the response.
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ(a->fault, c.fault) << a->describe();
    EXPECT_EQ(a->status, c.status);
    c.check(*a);
  }
}

TEST(HttpClient, SinkAndProgressSeeTheWholeBody) {
  Server server;
  Request r;
  r.url = server.base() + "/big";
  r.tls.ca_file = pki().ca.string();
  r.proxy = ProxyRule::None;
  std::string kept;
  std::int64_t seen = 0;
  // The body may come in several chunks, so they are appended. What the sink takes is not also
  // kept in the response, whose body stays empty.
  r.sink = [&kept](std::string_view chunk) {
    kept.append(chunk);
    return true;
  };
  // Keeps the largest count reported, so the check does not depend on which progress call comes
  // last.
  r.progress = [&seen](const Progress& p) { seen = std::max(seen, p.download_now); };
  auto a = perform(r);
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->fault, Fault::None) << a->describe();
  EXPECT_EQ(kept, std::string(4096, 'b'));
  EXPECT_TRUE(a->body.empty());
  EXPECT_EQ(seen, 4096);
}

// A sink that returns false yields a Response with SinkRefused, but one that throws yields no
// Response at all: perform() returns an error carrying the exception's text.
TEST(HttpClient, AHookThatThrowsBecomesAnError) {
  Server server;
  Request r;
  r.url = server.base() + "/big";
  r.tls.ca_file = pki().ca.string();
  r.proxy = ProxyRule::None;
  r.sink = [](std::string_view) -> bool { throw std::runtime_error("disk gone"); };
  auto a = perform(r);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().display(), "HTTP client failure: disk gone");
}

}  // namespace
}  // namespace lpfr::http
