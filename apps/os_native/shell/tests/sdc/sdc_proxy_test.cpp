// The SDC proxy against real HTTP on loopback standing for the E-SDC device (cpp-httplib, and raw
// sockets for answers no well-behaved server gives), with a test resolver for host names: the
// endpoint rules, the request URL, the headers and body the device sees, the answer forms, the
// failures and their log lines, and the refusals that keep the traffic on the local network.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/text_source.hpp"
#include "json/writer.hpp"
#include "tests/support/log_capture.hpp"
#include "torvik/shell/app_commands.hpp"
#include "torvik/shell/sdc_proxy.hpp"

namespace torvik::shell::sdc {
namespace {

using namespace std::chrono_literals;
using lpfr::testing::LogCapture;

// Folds both outcomes into one string, so a table row can hold either a value or an error text and
// one comparison covers both. The prefix keeps a success apart from an error with the same words.
std::string show(const tl::expected<std::string, std::string>& r) { return r ? "ok " + *r : "error " + r.error(); }

// ---- The endpoint, the host rule, the request URL and the header values.

struct ConfigureCase {
  const char* input;
  const char* expected;  // "ok URL" or "error TEXT"
};

TEST(SdcConfigure, StoresTheNormalisedUrlOrRefusesWithTheText) {
  const ConfigureCase cases[] = {
      {"10.1.2.3:8080", "ok http://10.1.2.3:8080/"},
      {"HTTP://LocalHost:9000/Esdc", "ok http://localhost:9000/Esdc"},
      {"  printer.local.\u00a0", "ok http://printer.local./"},
      {"https://10.0.0.5:443", "ok https://10.0.0.5/"},
      {"http://10.0.0.5:443/", "ok http://10.0.0.5:443/"},
      {"http://@10.0.0.5/", "ok http://10.0.0.5/"},
      {"http://[FD12:0:0:0:0:0:0:1]:8080/api", "ok http://[fd12::1]:8080/api"},
      {"http://0x0a.1/", "ok http://10.0.0.1/"},
      {"http://bücher.local/", "ok http://xn--bcher-kva.local/"},
      {"router.home.arpa", "ok http://router.home.arpa/"},
      {"", "error SDC endpoint is empty"},
      {" \t\u3000 ", "error SDC endpoint is empty"},
      {"ftp://10.0.0.5", "error SDC endpoint scheme ftp is not allowed"},
      {"ws://10.0.0.5/", "error SDC endpoint scheme ws is not allowed"},
      {"http://operator@10.0.0.5", "error SDC endpoint must not carry credentials"},
      {"http://:secret@10.0.0.5", "error SDC endpoint must not carry credentials"},
      {"203.0.113.7", "error SDC endpoint 203.0.113.7 is reachable from the server; fiscalize it there instead"},
      {"home.arpa", "error SDC endpoint home.arpa is reachable from the server; fiscalize it there instead"},
      {"http://[::ffff:10.0.0.1]/",
       "error SDC endpoint [::ffff:a00:1] is reachable from the server; fiscalize it there instead"},
      {"0.0.0.0", "error SDC endpoint 0.0.0.0 is reachable from the server; fiscalize it there instead"},
      {"10.0.0.5:65536", "error SDC endpoint is not a URL: invalid port number"},
      {"10.0.0.5:80a", "error SDC endpoint is not a URL: invalid port number"},
      {"http://256.1.1.1/", "error SDC endpoint is not a URL: invalid IPv4 address"},
      {"http://10.0.0.1.5/", "error SDC endpoint is not a URL: invalid IPv4 address"},
      {"http://[fe80::1%25eth0]/", "error SDC endpoint is not a URL: invalid IPv6 address"},
      {"http://[::1/", "error SDC endpoint is not a URL: invalid IPv6 address"},
      {"http://kasa 1.local/", "error SDC endpoint is not a URL: invalid domain character"},
      {"http://:8080/", "error SDC endpoint is not a URL: empty host"},
      {"http://xn--a-\xF0\x9F.local/", "error SDC endpoint is not a URL: invalid international domain name"},
      {"://10.0.0.5", "error SDC endpoint is not a URL: relative URL without a base"},
  };
  for (const auto& c : cases) {
    // A fresh endpoint for each row, so a refused row must leave it empty and cannot pass or fail
    // on a URL stored by the row before.
    SdcEndpoint endpoint;
    const auto r = configure(endpoint, c.input);
    EXPECT_EQ(show(r), c.expected) << c.input;
    // The stored URL must be the very text that was returned, and a refusal must store nothing.
    EXPECT_EQ(endpoint.get(), r ? std::optional<std::string>(*r) : std::nullopt) << c.input;
  }
}

TEST(SdcConfigure, ARefusalKeepsTheEarlierEndpointAndClearEmptiesIt) {
  // Captures from before the first call, so the exact list below also proves that the refusal adds
  // no line under this log target.
  LogCapture log{std::string(kLogTarget)};
  SdcEndpoint endpoint;
  ASSERT_EQ(show(configure(endpoint, "10.1.2.3:8080")), "ok http://10.1.2.3:8080/");
  EXPECT_EQ(show(configure(endpoint, "203.0.113.7")),
            "error SDC endpoint 203.0.113.7 is reachable from the server; fiscalize it there instead");
  EXPECT_EQ(endpoint.get(), std::optional<std::string>("http://10.1.2.3:8080/"));
  EXPECT_EQ(log.lines(), (std::vector<lpfr::testing::LogLine>{{spdlog::level::info, "configured for http://10.1.2.3:8080/"}}));
  clear(endpoint);
  EXPECT_EQ(endpoint.get(), std::nullopt);
  // Still the single line from the accepted configure: clearing is silent.
  EXPECT_EQ(log.lines().size(), 1U);
}

// The cases where the proxy's parser follows the URL Standard; the same file is checked against the
// npm package whatwg-url (sdc_url_oracle.js), so both sides agree on every row.
TEST(SdcUrl, AgreesWithTheUrlStandardCorpus) {
  std::ifstream in(TORVIK_SDC_URL_CASES);
  ASSERT_TRUE(in) << TORVIK_SDC_URL_CASES;
  std::stringstream text;
  text << in.rdbuf();
  auto corpus = lpfr::json::parse(text.str());
  ASSERT_TRUE(corpus && corpus->is_array());
  // A floor on the row count, so a corpus that was cut short or emptied fails here and does not
  // pass with hardly anything compared.
  ASSERT_GE(corpus->as_array().size(), 30U);
  for (const auto& row : corpus->as_array()) {
    // Rows are read without a null check, so each row needs an "input" key, and a row with "href"
    // needs "host" as well.
    const std::string& input = row.find("input")->as_string();
    auto parsed = parse_url(input);
    // The presence of "href" decides the kind of row: with it the input must parse to exactly that
    // URL, without it the parser must refuse the input.
    if (const auto* href = row.find("href")) {
      ASSERT_TRUE(parsed) << input << ": " << parsed.error();
      EXPECT_EQ(parsed->href, href->as_string()) << input;
      EXPECT_EQ(parsed->host, row.find("host")->as_string()) << input;
    } else {
      EXPECT_FALSE(parsed) << input << " parsed as " << parsed->href;
    }
  }
}

TEST(SdcUrl, IsLocalHostFollowsTheAddressRanges) {
  const std::pair<const char*, bool> cases[] = {
      {"10.0.0.1", true},        {"10.255.255.255", true},  {"127.0.0.1", true},       {"169.254.1.1", true},
      {"169.255.0.1", false},    {"172.15.0.1", false},     {"172.16.0.1", true},      {"172.31.255.255", true},
      {"172.32.0.1", false},     {"192.168.0.9", true},     {"192.169.0.1", false},    {"100.64.0.1", false},
      {"0.0.0.0", false},        {"8.8.8.8", false},        {"010.0.0.1", false},      {" 192.168.1.1. ", true},
      {"[fd12::1]", true},       {"[fe80::1]", true},       {"fe80::1%eth0", true},    {"[fec0::1]", false},
      {"[::1]", true},           {"::", true},              {"[::ffff:10.0.0.1]", false}, {"2001:db8::1", false},
      {"localhost", true},       {"LocalHost.", true},      {"kasa.localhost", true},  {"printer.local", true},
      {"printer.local.", true},  {"router.home.arpa", true}, {"home.arpa", false},     {"local", false},
      {"example.com", false},    {"mylocal", false},
  };
  for (const auto& [host, local] : cases) {
    EXPECT_EQ(is_local_host(host), local) << host;
  }
}

TEST(SdcUrl, JoinsTheRequestPathOntoTheEndpoint) {
  struct Case {
    const char* endpoint;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"http://10.0.0.5:8080/api/", "/v3/invoices", "ok http://10.0.0.5:8080/api/v3/invoices"},
      {"http://10.0.0.5:8080/api/", "v3/invoices", "ok http://10.0.0.5:8080/api/v3/invoices"},
      {"http://10.0.0.5:8080/api/", "", "ok http://10.0.0.5:8080/api/"},
      {"http://10.0.0.5:8080/api/", " / ", "ok http://10.0.0.5:8080/api/"},
      {"http://10.0.0.5:8080/", "../../x", "ok http://10.0.0.5:8080/x"},
      {"http://10.0.0.5/esdc?k=1", "v3/status", "ok http://10.0.0.5/esdc?k=1/v3/status"},
      {"http://10.0.0.5/", "a b/{c}", "ok http://10.0.0.5/a%20b/%7Bc%7D"},
      {"http://10.0.0.5/", "@203.0.113.7/x", "ok http://10.0.0.5/@203.0.113.7/x"},
      {"http://10.0.0.5/", "\\\\203.0.113.7\\x", "ok http://10.0.0.5///203.0.113.7/x"},
      {"http://10.0.0.5/", "//203.0.113.7/x", "error SDC request path must be relative"},
      {"http://10.0.0.5/", "http://203.0.113.7/x", "error SDC request path must be relative"},
      {"http://10.0.0.5/", "x?next=https://203.0.113.7", "error SDC request path must be relative"},
  };
  for (const auto& c : cases) {
    auto endpoint = parse_url(c.endpoint);
    ASSERT_TRUE(endpoint) << c.endpoint;
    auto joined = join_request_url(*endpoint, c.path);
    EXPECT_EQ(joined ? "ok " + joined->href : "error " + joined.error(), c.expected) << c.endpoint << " + " << c.path;
  }
  // A joined URL on another host or port is refused, whatever made it so.
  Url other = *parse_url("http://10.0.0.5:8080/api/");
  // The fields are made to disagree on purpose: port says 9000 and href says 8081. No path in the
  // table above reaches this second check, so it needs an endpoint built by hand.
  other.port = 9000;
  other.href = "http://10.0.0.5:8081/";
  EXPECT_EQ(join_request_url(other, "x").error(), "SDC request path must stay on the configured endpoint");
}

TEST(SdcUrl, HeaderValuesAreTrimmedPrintableAsciiWithinTheLimit) {
  // Exactly the limit of 32. With two spaces before and one after, the text is 35 bytes long and
  // still passes, because the length is measured after trimming; 33 letters give no value at all,
  // not a shortened one.
  const std::string k32(32, 'r');
  // A tab inside the text and bytes above ASCII reject the whole value, and so does text that is
  // empty after trimming. The last row holds a space and a tilde, the two ends of the printable
  // range.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {k32, k32},
      {"  " + k32 + " ", k32},
      {k32 + "r", std::nullopt},
      {"ab\tcd", std::nullopt},
      {"ab\xC4\x8D", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"a~ !", "a~ !"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(header_value(text, 32), expected) << text;
  }
}

TEST(SdcUrl, TheTimeOutIsThirtySecondsByDefaultAndAtMostTwoMinutes) {
  EXPECT_EQ(request_timeout(std::nullopt), 30'000ms);
  EXPECT_EQ(request_timeout(5'000), 5'000ms);
  EXPECT_EQ(request_timeout(120'000), 120'000ms);
  // One millisecond above the limit is cut to the limit and is not an error.
  EXPECT_EQ(request_timeout(120'001), 120'000ms);
  EXPECT_EQ(request_timeout(600'000), 120'000ms);
}

TEST(SdcText, DecodesByCharsetAndByteOrderMark) {
  struct Case {
    std::string bytes;
    const char* content_type;
    const char* expected;
  };
  // A byte order mark beats the declared charset: FE FF 00 68 00 69 reads as "hi" in UTF-16
  // although the header says iso-8859-1. Without a mark or a known charset the bytes are read as
  // UTF-8, and a bad or cut sequence becomes one U+FFFD. Literals with zero bytes carry an
  // explicit length, since they would otherwise end at the first zero, and "\xFF" "b" is split so
  // that b is not taken as another hex digit.
  const Case cases[] = {
      {"caf\xC3\xA9", "", "caf\xC3\xA9"},
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"\xEA", "text/plain;charset=\"windows-1251\"", "\xD0\xBA"},
      {std::string("h\0i\0", 4), "application/json; charset=utf-16le", "hi"},
      {std::string("\xFF\xFEh\0i\0", 6), "", "hi"},
      {std::string("\xFE\xFF\0h\0i", 6), "text/plain; charset=iso-8859-1", "hi"},
      {"\xEF\xBB\xBFok", "text/plain; charset=iso-8859-1", "ok"},
      {"a\xFF" "b", "", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "application/json", "\xEF\xBF\xBD"},
      {"ok", "text/plain; charset=no-such-charset", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text(c.bytes, c.content_type), c.expected) << c.content_type;
  }
}

// ---- Against a device on loopback.

struct Seen {
  std::string method;
  std::string path;
  std::string body;
  // Ordered without regard to case, because HTTP header names may arrive in any case, and a
  // multimap because a name may occur more than once.
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  // An absent header gives nullopt and a header sent empty gives "", so a test can tell "left out"
  // from "sent blank". With repeated names the first match is returned.
  [[nodiscard]] std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

// A stand-in E-SDC device: records every request and answers by path.
class Device {
 public:
  // The order matters: routes are set first, then the port is bound, then the thread starts. The
  // constructor returns only once the server runs, so a test may send at once and the destructor
  // has a running server to stop.
  Device() {
    // Recorded before the answer is written, so a caller that has its answer sees the record.
    server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      // The handler runs on the server's threads while the test thread reads through seen(), hence
      // the lock. Recording here and not in the routes also catches requests for paths without a
      // route, which the tests that expect no request at all rely on.
      std::lock_guard lock(mutex_);
      seen_.push_back(Seen{req.method, req.path, req.body, {req.headers.begin(), req.headers.end()}});
    });
    server_.Post("/api/v3/invoices", [](const httplib::Request&, httplib::Response& res) {
      // The keys are out of order on purpose, so a sorted answer shows that the proxy wrote the
      // JSON anew. The text is 16 bytes long, the number the log line must show.
      res.set_content(R"({"z":1,"a":"ok"})", "application/json");
    });
    server_.Get("/api/v3/status", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"isPinRequired":false})", "application/json");
    });
    server_.Post("/api/v3/pin", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"("0100")", "application/json");
    });
    server_.Get("/bad", [](const httplib::Request&, httplib::Response& res) {
      res.status = 400;
      res.set_content(R"({"modelState":[],"message":"Bad Request"})", "application/json");
    });
    server_.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("internal failure", "text/plain");
    });
    server_.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_.Get("/null", [](const httplib::Request&, httplib::Response& res) {
      // Valid JSON with space around it, which must come back as a null body and not as text.
      res.set_content(" null \n", "application/json");
    });
    server_.Get("/latin", [](const httplib::Request&, httplib::Response& res) {
      // A lone E9 byte is é in iso-8859-1 but broken UTF-8, so the right answer depends on the
      // charset in the header.
      res.set_content("caf\xE9", "text/plain; charset=iso-8859-1");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Long enough to outlast the short time-out and the "handler returned" bound used below, and
      // short enough for the 10 second wait in the command tests.
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
    // The target is read when the request comes in, so a test can set it after construction.
    // redirect_to() must be called before the request is sent, as the mutex does not cover this
    // string.
    server_.Get("/redirect", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", redirect_to_);
    });
    // Nothing is echoed in the answer; tests use this route for what the device recorded about the
    // request.
    const auto echo = [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); };
    server_.Get("/echo", echo);
    server_.Post("/echo", echo);
    // The system picks a free port, so several devices can live side by side. port_ is set before
    // the thread starts and does not change afterwards.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) {
      std::this_thread::sleep_for(1ms);
    }
  }
  // stop() makes listen_after_bind() return, and only then can the join finish. The join must come
  // before the members go, since the thread and the handlers use them.
  ~Device() {
    server_.stop();
    thread_.join();
  }
  // The thread and several handlers hold this object's address, so a copy would leave them
  // pointing at the first one.
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void redirect_to(std::string url) { redirect_to_ = std::move(url); }
  // Returns a copy taken under the lock, so the caller can look through it while further requests
  // are recorded.
  [[nodiscard]] std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string redirect_to_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

// A listener that answers each connection with fixed bytes and then holds it for `hold`, or closes.
class RawDevice {
 public:
  // The thread serves one connection and ends, so a test can send a single request to each
  // RawDevice. Binding and listening happen in the constructor, which lets a client connect even
  // before the thread reaches accept().
  RawDevice(std::string answer, std::chrono::milliseconds hold) : answer_(std::move(answer)), hold_(hold) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system chooses a free one; getsockname() reads the choice
    // back into the same struct.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    EXPECT_EQ(listen(fd_, 4), 0);
    thread_ = std::thread([this] {
      const int c = accept(fd_, nullptr, nullptr);
      // Taken when the destructor shuts the listening socket down before a client has come.
      if (c < 0) {
        return;
      }
      char buf[4096];
      (void)read(c, buf, sizeof buf);  // the request head; what it holds does not matter here
      (void)write(c, answer_.data(), answer_.size());
      // With a hold of 0 the close follows at once and the client sees the stream end early. With
      // a long hold the connection stays open and silent, so only the client's own time-out can
      // end its wait.
      std::this_thread::sleep_for(hold_);
      close(c);
    });
  }
  // The shutdown comes first because closing a descriptor need not wake a thread blocked in
  // accept(). The join also waits out what is left of the hold, so the test with a 3000 ms hold
  // runs for about that long.
  ~RawDevice() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  RawDevice(const RawDevice&) = delete;
  RawDevice& operator=(const RawDevice&) = delete;
  [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string answer_;
  std::chrono::milliseconds hold_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Sets the two required fields; the rest keep their defaults until a test fills them in.
SdcRequestArgs args(std::string method, std::string path) {
  SdcRequestArgs a;
  a.method = std::move(method);
  a.path = std::move(path);
  return a;
}

// Reports bad JSON with EXPECT, since ASSERT cannot be used in a function that returns a value,
// and then goes on with a default value so that nothing reads an empty result.
lpfr::json::Value json_of(std::string_view text) {
  auto v = lpfr::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : lpfr::json::Value();
}

// A refused URL is reported here, and the endpoint is still returned, empty, so a later request in
// that test fails as not configured.
std::shared_ptr<SdcEndpoint> configured(const std::string& url) {
  auto e = std::make_shared<SdcEndpoint>();
  EXPECT_TRUE(configure(*e, url)) << url;
  return e;
}

// The log lines of one request with the milliseconds replaced by "N".
std::vector<std::string> lines_without_times(const LogCapture& log) {
  // "200 in 12ms (16 bytes)" becomes "200 in Nms (16 bytes)": only digits directly followed by ms
  // are replaced, so status, size and port stay exact. Static, so the pattern is compiled once.
  static const std::regex ms(R"(\b\d+ms\b)");
  std::vector<std::string> out;
  for (const auto& l : log.lines()) {
    const auto level = spdlog::level::to_string_view(l.level);
    out.push_back(std::string(level.data(), level.size()) + " " + std::regex_replace(l.text, ms, "Nms"));
  }
  return out;
}

TEST(SdcRequest, PostsTheSortedJsonBodyWithTheHeadersAndAnswersTheDeviceJson) {
  Device device;
  const auto endpoint = configured(device.base() + "/api/");
  // Created after configured(), so the "configured for" line is not among the lines compared
  // below.
  LogCapture log{std::string(kLogTarget)};
  // The spaces and lower case are deliberate: the device must see POST.
  auto a = args(" post ", "/v3/invoices");
  // Keys are out of order at both levels and the text holds a non-ASCII letter, so the body check
  // covers nested sorting and UTF-8 kept as it is.
  a.body = json_of(R"({"b":1,"a":{"d":[true,null],"c":"č"}})");
  a.request_id = "  " + std::string(32, '7') + " ";
  a.accept_language = "sr-Cyrl-RS";

  EXPECT_EQ(show(request(*endpoint, a)), R"(ok {"status":200,"ok":true,"body":{"a":"ok","z":1}})");

  const auto seen = device.seen();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/v3/invoices");
  EXPECT_EQ(seen[0].body, R"({"a":{"c":"č","d":[true,null]},"b":1})");
  EXPECT_EQ(seen[0].header("Content-Type"), std::optional<std::string>("application/json"));
  EXPECT_EQ(seen[0].header("Accept"), std::optional<std::string>("application/json"));
  EXPECT_EQ(seen[0].header("RequestId"), std::optional<std::string>(std::string(32, '7')));
  EXPECT_EQ(seen[0].header("Accept-Language"), std::optional<std::string>("sr-Cyrl-RS"));
  EXPECT_EQ(seen[0].header("Host"), std::optional<std::string>("127.0.0.1:" + std::to_string(device.port())));

  const std::string url = device.base() + "/api/v3/invoices";
  // One line is written for the request and one for the answer. The 16 bytes count the device's
  // body as it was sent, not the longer JSON handed to the caller.
  EXPECT_EQ(lines_without_times(log), (std::vector<std::string>{
                                          "info POST " + url,
                                          "info POST " + url + " \u2192 200 in Nms (16 bytes)",
                                      }));
}

TEST(SdcRequest, ThePinInTheBodyNeverReachesTheLog) {
  Device device;
  const auto endpoint = configured(device.base() + "/api");
  LogCapture log{std::string(kLogTarget)};
  auto a = args("POST", "v3/pin");
  // A JSON string, not a number, so the device must receive it with its quotes.
  a.body = lpfr::json::Value("4821");
  EXPECT_EQ(show(request(*endpoint, a)), R"(ok {"status":200,"ok":true,"body":"0100"})");
  ASSERT_EQ(device.seen().size(), 1U);
  EXPECT_EQ(device.seen()[0].body, R"("4821")");
  // Pins the count first: with an empty log the search for the PIN would pass without proving
  // anything.
  EXPECT_EQ(log.lines().size(), 2U);
  EXPECT_EQ(log.joined().find("4821"), std::string::npos) << log.joined();
}

TEST(SdcRequest, GetSendsNoBodyAndPostWithoutBodySendsAnEmptyOne) {
  Device device;
  const auto endpoint = configured(device.base());
  auto get = args("get", "echo");
  // A body given with GET must be dropped without an error.
  get.body = json_of(R"({"ignored":true})");
  ASSERT_TRUE(request(*endpoint, get));
  ASSERT_TRUE(request(*endpoint, args("POST", "echo")));
  const auto seen = device.seen();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen[0].header("Content-Length"), std::nullopt);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "");
  // The explicit zero tells the device that the POST has no body; there is no Content-Type because
  // there is nothing to describe.
  EXPECT_EQ(seen[1].header("Content-Length"), std::optional<std::string>("0"));
  EXPECT_EQ(seen[1].header("Content-Type"), std::nullopt);
}

TEST(SdcRequest, HeaderValuesThatFailTheirTestAreLeftOutAndTheRequestStillGoes) {
  Device device;
  const auto endpoint = configured(device.base());
  struct Case {
    std::optional<std::string> request_id;
    std::optional<std::string> accept_language;
    std::optional<std::string> seen_request_id;
    std::optional<std::string> seen_accept_language;
  };
  const std::string k64(64, 'l');
  // The two limits differ: 32 bytes for RequestId, so 33 letters are left out, and 64 for
  // Accept-Language, so k64 passes and 65 letters do not. The third row shows that one bad header
  // does not take the good one with it.
  const Case cases[] = {
      {std::string(33, 'r'), std::nullopt, std::nullopt, std::nullopt},
      {"r-1\tx", "en\xC4\x8D", std::nullopt, std::nullopt},
      {"r-\xC3\xA9-1", " en-US ", std::nullopt, "en-US"},
      {" r-1 ", k64, "r-1", k64},
      {"", k64 + "l", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = args("GET", "echo");
    a.request_id = c.request_id;
    a.accept_language = c.accept_language;
    ASSERT_TRUE(request(*endpoint, a));
    // The device is shared by the rows, so the newest record belongs to the current one.
    const auto seen = device.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().header("RequestId"), c.seen_request_id) << c.request_id.value_or("-");
    EXPECT_EQ(seen.back().header("Accept-Language"), c.seen_accept_language) << c.accept_language.value_or("-");
  }
  // One request per row arrived, which shows that a bad header value never stopped a request.
  EXPECT_EQ(device.seen().size(), std::size(cases));
}

TEST(SdcRequest, EveryDeviceAnswerIsASuccessInItsForm) {
  Device device;
  const auto endpoint = configured(device.base());
  // The outer "ok" means that the device answered; the inner "ok" follows the status, so 400 and
  // 500 are false inside a successful result. JSON comes back under "body" and other content under
  // "text", which keeps a JSON null apart from an empty answer.
  const std::pair<const char*, const char*> cases[] = {
      {"bad", R"({"status":400,"ok":false,"body":{"message":"Bad Request","modelState":[]}})"},
      {"fail", R"({"status":500,"ok":false,"text":"internal failure"})"},
      {"empty", R"({"status":204,"ok":true,"text":""})"},
      {"null", R"({"status":200,"ok":true,"body":null})"},
      {"latin", R"({"status":200,"ok":true,"text":"café"})"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(show(request(*endpoint, args("GET", path))), std::string("ok ") + expected) << path;
  }
}

TEST(SdcRequest, ARedirectIsTheDevicesAnswerAndIsNotFollowed) {
  Device device;
  Device elsewhere;
  // The second device has no such route, but it would still record the request if the proxy
  // followed the redirect.
  device.redirect_to(elsewhere.base() + "/stolen");
  const auto endpoint = configured(device.base());
  EXPECT_EQ(show(request(*endpoint, args("GET", "redirect"))), R"(ok {"status":302,"ok":false,"text":""})");
  EXPECT_EQ(device.seen().size(), 1U);
  EXPECT_TRUE(elsewhere.seen().empty());
}

TEST(SdcRequest, RefusalsBeforeAnythingIsSent) {
  Device device;
  const auto endpoint = configured(device.base() + "/api/");
  // The method is put in upper case before it is checked, as the error text shows.
  EXPECT_EQ(show(request(*endpoint, args("delete", "v3/invoices"))), "error SDC request method DELETE is not allowed");
  EXPECT_EQ(show(request(*endpoint, args("GET", "//127.0.0.1:1/x"))), "error SDC request path must be relative");
  EXPECT_EQ(show(request(SdcEndpoint{}, args("GET", "v3/status"))), "error SDC endpoint is not configured");
  // One check for all the refusals above. The device was up the whole time, so an empty record
  // means that nothing was sent to it.
  EXPECT_TRUE(device.seen().empty());
}

TEST(SdcRequest, NothingListeningIsUnreachableWithAWarning) {
  int port = 0;
  {
    // A port that was free a moment ago, now closed.
    Device gone;
    // Read while the device lives; leaving the block then stops the server and frees the port.
    port = gone.port();
  }
  const auto endpoint = configured("http://127.0.0.1:" + std::to_string(port) + "/");
  LogCapture log{std::string(kLogTarget)};
  const auto r = request(*endpoint, args("GET", "api/v3/status"));
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix, which leaves any detail after the fixed words free
  // to differ.
  EXPECT_EQ(r.error().rfind("SDC unreachable: Couldn't connect to server", 0), 0U) << r.error();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/v3/status";
  const auto lines = lines_without_times(log);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], "info GET " + url);
  // The log carries the same detail as the error, only without the "SDC unreachable: " in front.
  EXPECT_EQ(lines[1], "warning GET " + url + " failed after Nms: " + r.error().substr(std::string("SDC unreachable: ").size()));
}

TEST(SdcRequest, TheTimeOutBoundsTheWaitForTheAnswer) {
  Device device;
  const auto endpoint = configured(device.base());
  LogCapture log{std::string(kLogTarget)};
  auto a = args("GET", "slow");
  a.timeout_ms = 300;
  const auto start = std::chrono::steady_clock::now();
  const auto r = request(*endpoint, a);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("SDC unreachable: Timeout was reached", 0), 0U) << r.error();
  // The lower bound shows that the request really waited, with 10 ms of slack below the 300 ms
  // asked for. The upper bound lies under the device's 1500 ms, so the late answer cannot be what
  // ended the wait.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 1200ms);
  const auto lines = lines_without_times(log);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[1].rfind("warning GET " + device.base() + "/slow failed after Nms: Timeout was reached", 0), 0U)
      << lines[1];
}

TEST(SdcRequest, AnAnswerCutMidwayCouldNotBeRead) {
  // Promises 100 bytes, sends 11 and closes. The status line and headers did arrive, so the
  // failure must be reported as an unreadable response and not as an unreachable device.
  RawDevice device("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"partial\":", 0ms);
  const auto endpoint = configured(device.base());
  LogCapture log{std::string(kLogTarget)};
  const auto r = request(*endpoint, args("GET", "api/v3/status"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("SDC response could not be read: Transferred a partial file", 0), 0U) << r.error();
  const auto lines = lines_without_times(log);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[1], "warning GET " + device.base() + "/api/v3/status body unreadable: " +
                          r.error().substr(std::string("SDC response could not be read: ").size()));
}

TEST(SdcRequest, AnAnswerThatStallsWhileReadingIsBoundByTheTimeOut) {
  // The same short body, but the connection stays open. The hold of 3000 ms is well above the 1500
  // ms bound, so finishing in time proves that the 400 ms limit also covers the reading of the
  // body.
  RawDevice device("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":", 3000ms);
  const auto endpoint = configured(device.base());
  auto a = args("GET", "api/v3/status");
  a.timeout_ms = 400;
  const auto start = std::chrono::steady_clock::now();
  const auto r = request(*endpoint, a);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("SDC response could not be read: Timeout was reached", 0), 0U) << r.error();
}

// ---- Host names: resolved once, every address checked, the connection pinned.

struct TestResolver {
  std::map<std::string, std::vector<std::string>> names;
  // Shared and not a plain counter, because the resolver is copied into the options; every copy
  // must add to the number the test reads.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  // The lambda takes copies of the names and of the counter's pointer, so the options do not
  // depend on this object's lifetime. Names added after this call are not seen by the options
  // already made.
  [[nodiscard]] RequestOptions options() const {
    RequestOptions o;
    o.resolver = [names = names, calls = calls](const std::string& host)
        -> tl::expected<std::vector<std::string>, std::string> {
      ++*calls;
      auto it = names.find(host);
      if (it == names.end()) {
        return tl::unexpected("could not resolve host " + host + ": Name or service not known");
      }
      return it->second;
    };
    return o;
  }
};

TEST(SdcRequest, ANameGoesToTheAddressItWasCheckedAt) {
  Device device;
  // No resolver outside this test knows the name, so the answer shows the pinned address was used.
  const std::string host = "kasa-7f3e.local";
  const auto endpoint = configured("http://" + host + ":" + std::to_string(device.port()) + "/api/");
  TestResolver resolver{{{host, {"127.0.0.1"}}}};
  EXPECT_EQ(show(request(*endpoint, args("GET", "v3/status"), resolver.options())),
            R"(ok {"status":200,"ok":true,"body":{"isPinRequired":false}})");
  // A single lookup: a second one could return another address than the one that was checked.
  EXPECT_EQ(*resolver.calls, 1);
  ASSERT_EQ(device.seen().size(), 1U);
  EXPECT_EQ(device.seen()[0].header("Host"), std::optional<std::string>(host + ":" + std::to_string(device.port())));
}

TEST(SdcRequest, ANameWithAnyAddressOffTheLocalNetworkIsRefusedBeforeConnecting) {
  Device device;
  const std::string host = "kasa-7f3e.local";
  const auto endpoint = configured("http://" + host + ":" + std::to_string(device.port()) + "/");
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"203.0.113.9"}, "error SDC unreachable: host kasa-7f3e.local resolves to 203.0.113.9, which is not on a local network"},
      {{"127.0.0.1", "8.8.8.8"}, "error SDC unreachable: host kasa-7f3e.local resolves to 8.8.8.8, which is not on a local network"},
      {{"::ffff:127.0.0.1"},
       "error SDC unreachable: host kasa-7f3e.local resolves to ::ffff:127.0.0.1, which is not on a local network"},
      {{}, "error SDC unreachable: host kasa-7f3e.local has no address"},
  };
  for (const auto& [addresses, expected] : cases) {
    // A new capture and a new resolver for each row, so the counts of two lines and one lookup
    // start from zero.
    LogCapture log{std::string(kLogTarget)};
    TestResolver resolver{{{host, addresses}}};
    EXPECT_EQ(show(request(*endpoint, args("GET", "api/v3/status"), resolver.options())), expected);
    EXPECT_EQ(*resolver.calls, 1);
    const auto lines = lines_without_times(log);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1].rfind("warning GET http://" + host + ":" + std::to_string(device.port()) +
                                 "/api/v3/status failed after Nms: host kasa-7f3e.local ",
                             0),
              0U)
        << lines[1];
  }
  // Has no names at all, so its lookup fails and the resolver's own error text must reach the
  // caller behind the usual prefix.
  TestResolver unknown;
  EXPECT_EQ(show(request(*endpoint, args("GET", "x"), unknown.options())),
            "error SDC unreachable: could not resolve host kasa-7f3e.local: Name or service not known");
  EXPECT_TRUE(device.seen().empty());
}

TEST(SdcRequest, TheSystemResolverServesLocalhost) {
  Device device;
  const auto endpoint = configured("localhost:" + std::to_string(device.port()));
  EXPECT_EQ(show(request(*endpoint, args("GET", "api/v3/status"))),
            R"(ok {"status":200,"ok":true,"body":{"isPinRequired":false}})");
  EXPECT_EQ(device.seen().size(), 1U);
}

// Points the proxy variables at one address for the length of a scope. The environment belongs to
// the whole process, so the object must outlive the requests it is meant to affect and go away
// before the next test.
class ProxyVariables {
 public:
  explicit ProxyVariables(const std::string& proxy) {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      // Keeps "not set" apart from "set but empty", so the destructor knows whether to write the
      // old value back or remove the name.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, proxy.c_str(), 1);
    }
    // An exemption for loopback in these variables would let the request bypass the proxy and the
    // test would pass for the wrong reason.
    unsetenv("NO_PROXY");
    unsetenv("no_proxy");
  }
  ~ProxyVariables() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  ProxyVariables(const ProxyVariables&) = delete;
  ProxyVariables& operator=(const ProxyVariables&) = delete;

 private:
  // Both spellings are listed because programs differ in which one they read.
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(SdcRequest, TheProxyVariablesAreNotUsed) {
  Device device;
  int dead_port = 0;
  {
    Device gone;
    dead_port = gone.port();
  }
  // Nothing listens on that port any more, so a request that honoured the variables would fail to
  // connect and could not reach the device.
  ProxyVariables proxies("http://127.0.0.1:" + std::to_string(dead_port));
  const auto endpoint = configured(device.base());
  EXPECT_EQ(show(request(*endpoint, args("GET", "api/v3/status"))),
            R"(ok {"status":200,"ok":true,"body":{"isPinRequired":false}})");
  ASSERT_EQ(device.seen().size(), 1U);
  EXPECT_EQ(device.seen()[0].path, "/api/v3/status");
}

// ---- Through the application's command table.

class Answer {
 public:
  app::Reply reply() {
    // The closure owns a share of the promise, so a reply that comes after call() has given up
    // still has a live promise to set. A promise takes one value, so the handler may reply once.
    return app::Reply([state = state_](app::CommandResult r) { state->set_value(std::move(r)); });
  }
  [[nodiscard]] bool ready_within(std::chrono::milliseconds d) const {
    return future_.wait_for(d) == std::future_status::ready;
  }
  // Waits for the reply without a limit, so callers check ready_within() first. The future is used
  // up by this, so it can be called once per Answer.
  std::string get() {
    auto r = future_.get();
    return r ? "ok " + *r : "error " + r.error();
  }

 private:
  std::shared_ptr<std::promise<app::CommandResult>> state_ = std::make_shared<std::promise<app::CommandResult>>();
  // Initialised from state_, which must therefore stay declared above it.
  std::future<app::CommandResult> future_ = state_->get_future();
};

// Runs a command the way the application does, by name with JSON arguments, and waits for its
// reply. An unknown name and a missing reply give texts without the "ok" or "error" prefix, so
// they cannot match a real result.
std::string call(const app::CommandTable& table, std::string_view name, std::string_view args_json) {
  Answer answer;
  const app::CommandHandler* handler = table.find(name);
  if (handler == nullptr) {
    return "no command";
  }
  (*handler)(json_of(args_json), app::CallContext{std::string(name), "main", "torvik://localhost", true, true},
             answer.reply());
  if (!answer.ready_within(10s)) {
    return "no answer";
  }
  return answer.get();
}

// Taking the endpoint as a shared pointer lets a test keep its own handle and look at what the
// commands stored.
app::CommandTable table_with(std::shared_ptr<SdcEndpoint> endpoint, RequestOptions options = {}) {
  AppCommandServices services;
  services.sdc_endpoint = std::move(endpoint);
  services.sdc_options = std::move(options);
  return app_command_table(std::move(services));
}

TEST(SdcCommands, ConfigureRequestAndClearThroughTheTable) {
  Device device;
  auto endpoint = std::make_shared<SdcEndpoint>();
  const auto table = table_with(endpoint);
  const std::string base = device.base() + "/api";
  EXPECT_EQ(call(table, "sdc_configure", R"({"endpoint":" 127.0.0.1:)" + std::to_string(device.port()) + R"(/api "})"),
            "ok " + lpfr::json::quote(base));
  EXPECT_EQ(endpoint->get(), std::optional<std::string>(base));
  // This refusal must leave the earlier endpoint in place, or the two requests below would have
  // nowhere to go.
  EXPECT_EQ(call(table, "sdc_configure", R"({"endpoint":"203.0.113.7"})"),
            "error SDC endpoint 203.0.113.7 is reachable from the server; fiscalize it there instead");
  EXPECT_EQ(call(table, "sdc_request",
                 R"({"args":{"method":"POST","path":"v3/invoices","body":{"b":2,"a":1},"requestId":"r-1"}})"),
            R"(ok {"status":200,"ok":true,"body":{"a":"ok","z":1}})");
  // The arguments may also come as an array, matched by position; null leaves a place unset, and
  // the sixth place is what reaches the device as Accept-Language.
  EXPECT_EQ(call(table, "sdc_request", R"({"args":["GET","v3/status",null,1000,null,"en"]})"),
            R"(ok {"status":200,"ok":true,"body":{"isPinRequired":false}})");
  const auto seen = device.seen();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].body, R"({"a":1,"b":2})");
  EXPECT_EQ(seen[0].header("RequestId"), std::optional<std::string>("r-1"));
  EXPECT_EQ(seen[1].header("Accept-Language"), std::optional<std::string>("en"));

  // The command has no value to give, so its reply is the JSON null.
  EXPECT_EQ(call(table, "sdc_clear", "{}"), "ok null");
  EXPECT_EQ(endpoint->get(), std::nullopt);
  EXPECT_EQ(call(table, "sdc_request", R"({"args":{"method":"GET","path":"v3/status"}})"),
            "error SDC endpoint is not configured");
}

TEST(SdcCommands, ArgumentTextsOfTheThreeCommands) {
  // No endpoint is configured, yet the sdc_request rows expect argument errors, so the arguments
  // must be checked before the endpoint is looked at.
  const auto table = table_with(std::make_shared<SdcEndpoint>());
  struct Case {
    const char* command;
    const char* args;
    const char* expected;
  };
  // An empty args object lacks both fields and the error names method, the first one. For
  // timeoutMs, 1.0 is refused for being a floating point number although its value is whole, and
  // -1 for its sign. The array form has room for six entries, so seven fail even when they are
  // null.
  const Case rows[] = {
      {"sdc_configure", "{}", "error command sdc_configure missing required key endpoint"},
      {"sdc_configure", R"({"endpoint":null})",
       "error invalid args `endpoint` for command `sdc_configure`: invalid type: null, expected a string"},
      {"sdc_request", "{}", "error command sdc_request missing required key args"},
      {"sdc_request", R"({"args":{}})", "error invalid args `args` for command `sdc_request`: missing field `method`"},
      {"sdc_request", R"({"args":{"method":"POST"}})",
       "error invalid args `args` for command `sdc_request`: missing field `path`"},
      {"sdc_request", R"({"args":{"method":"POST","path":"api/v3/pin","timeoutMs":1.0}})",
       "error invalid args `args` for command `sdc_request`: invalid type: floating point `1.0`, expected an unsigned "
       "64-bit integer"},
      {"sdc_request", R"({"args":{"method":"GET","path":"x","timeoutMs":-1}})",
       "error invalid args `args` for command `sdc_request`: invalid value: integer `-1`, expected an unsigned 64-bit "
       "integer"},
      {"sdc_request", R"({"args":["GET","x",null,null,null,null,null]})",
       "error invalid args `args` for command `sdc_request`: invalid length 7, expected fewer elements in array"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(call(table, r.command, r.args), r.expected) << r.command << " " << r.args;
  }
}

TEST(SdcCommands, ARequestRunsAsATaskAndAnswersLater) {
  Device device;
  auto endpoint = std::make_shared<SdcEndpoint>();
  ASSERT_TRUE(configure(*endpoint, device.base()));
  const auto table = table_with(endpoint);
  Answer answer;
  // Taken just before the handler is called, so the 500 ms bound measures the call itself. The
  // device sleeps 1500 ms, so a handler that waited for the answer would break it.
  const auto start = std::chrono::steady_clock::now();
  (*table.find("sdc_request"))(json_of(R"({"args":{"method":"GET","path":"slow"}})"),
                               app::CallContext{"sdc_request", "main", "torvik://localhost", true, true},
                               answer.reply());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);  // the handler returned; the device is still waiting
  EXPECT_FALSE(answer.ready_within(0ms));
  // No timeoutMs is given, so the 30 second default applies and the slow answer arrives well
  // within it.
  ASSERT_TRUE(answer.ready_within(10s));
  EXPECT_EQ(answer.get(), R"(ok {"status":200,"ok":true,"text":"late"})");
}

}  // namespace
}  // namespace torvik::shell::sdc
