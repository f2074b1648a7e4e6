// Raw printing, the printer list and health, and TSPL dumps: payload rules and texts, the network
// mode against TCP listeners on loopback, the queue mode through a private cupsd whose raw queue
// sends to a listener here, the spooler stages through a fake that fails each on demand, and dump
// files in a temporary folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/record.hpp"
#include "json/text_source.hpp"
#include "tests/support/ipp_warning_proxy.hpp"
#include "tests/support/private_cups.hpp"
#include "torvik/shell/app_commands.hpp"
#include "torvik/shell/printing.hpp"
#include "torvik/shell/tcp_printer.hpp"

namespace torvik::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Puts a result into one string, so a single comparison checks both how the call ended and its
// exact text. The two prefixes separate different endings: a print that was tried and failed is
// still "ok" followed by {"ok":false,...}, while a request refused or a queue that would not open
// is "error" and plain text.
std::string show(const tl::expected<PrintResult, std::string>& r) {
  return r ? "ok " + lpfr::json::to_text(*r) : "error " + r.error();
}

// Same scheme for decoded payloads. The bytes go in unescaped, so an empty payload shows as "ok "
// with its trailing blank, which differs from an error text.
std::string show_bytes(const tl::expected<Bytes, std::string>& r) {
  return r ? "ok " + std::string(r->begin(), r->end()) : "error " + r.error();
}

// The 256 values from 00 to FF in order, among them NUL, LF, CR and bytes that are not valid
// UTF-8. A path that treats the payload as text, ends it at NUL or rewrites line endings changes
// this sequence.
Bytes all_byte_values() {
  Bytes b;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int i = 0; i < 256; ++i) {
    b.push_back(static_cast<std::uint8_t>(i));
  }
  return b;
}

// Base64 from OpenSSL's encoder, not ours.
std::string openssl_base64(const Bytes& b) {
  // Base64 turns each started group of 3 bytes into 4 symbols, and EVP_EncodeBlock also writes a
  // closing NUL, hence the extra 1. For 256 bytes that is 4 * 86 + 1 = 345 characters.
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(), static_cast<int>(b.size()));
  // The returned length leaves out the NUL, so 256 input bytes end as 344 characters.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Bad JSON in a test is reported with its text, and a default value is returned so that the test
// can run on instead of reading an empty result.
lpfr::json::Value parse(std::string_view text) {
  auto v = lpfr::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : lpfr::json::Value();
}

// One call through the application's command table, as the framework makes it.
app::CommandResult call(std::string_view name, std::string_view args) {
  // Built at the first call and shared by the later ones, so the pointer from find stays good for
  // the whole run.
  static const app::CommandTable table = app_command_table();
  const app::CommandHandler* handler = table.find(name);
  if (handler == nullptr) {
    return tl::unexpected("no command " + std::string(name));
  }
  // The reply lambda writes to these two locals by reference, so the handler has to answer before
  // it returns. With no answer the text "no answer" stays in place. The count check fails both for
  // that and for a second answer.
  int answers = 0;
  app::CommandResult out = tl::unexpected(std::string("no answer"));
  (*handler)(parse(args), app::CallContext{std::string(name), "main", "torvik://localhost", true, true},
             app::Reply([&](app::CommandResult r) {
               ++answers;
               out = std::move(r);
             }));
  EXPECT_EQ(answers, 1);
  return out;
}

// Reads the request from JSON as a caller would send it, so missing fields, nulls and zeros go
// through the real field reader. Text that does not fit reports a failure and gives a default
// request.
PrintTsplRequest request(std::string_view json_text) {
  auto r = lpfr::json::from_text<PrintTsplRequest>(json_text);
  EXPECT_TRUE(r.has_value()) << json_text;
  return r ? *r : PrintTsplRequest{};
}

// ---- TCP listeners on loopback.

int listen_on(std::uint16_t port, int backlog) {
  // Close-on-exec keeps the socket out of the programs the tests start. A child that inherited it
  // would hold the port open after the listener here is gone. Port 0 lets the kernel choose a free
  // one, which port_of then reads back.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Address reuse lets a fixed port such as 9100 be bound again while connections of an earlier
  // run are still in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    // The text is taken from errno before close, which may change it. The failure is recorded
    // without ending the test, and the caller gets -1.
    ADD_FAILURE() << "cannot listen on 127.0.0.1:" << port << ": " << std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Asks the socket for its bound address, which is how a test learns the port the kernel chose for
// port 0. The number comes in network byte order and is turned to the host's.
std::uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Accepts connections and keeps what each one sent until it closed.
class Sink {
 public:
  explicit Sink(std::uint16_t port = 0) : fd_(listen_on(port, 8)) {
    // The thread starts in the constructor's body, when the mutex, the condition variable and the
    // list declared after it have been built.
    thread_ = std::thread([this] { run(); });
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  // The order matters. The flag goes up first so that the woken thread knows to leave, shutdown
  // then wakes a blocked accept, and the descriptor is closed after the join so that its number
  // cannot be reused while the thread still holds it. A recv in progress is not woken by this, so
  // clients must have closed their ends.
  ~Sink() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  [[nodiscard]] std::uint16_t port() const { return port_of(fd_); }

  // The bytes of the first finished connection, waiting at most `limit`.
  std::optional<Bytes> first(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The condition is also tested before the first wait, so a connection that finished before
    // this call is returned at once. The result is a copy and nothing is taken off the list, so a
    // repeated call gives the same bytes.
    if (!cv_.wait_for(lock, limit, [this] { return !done_.empty(); })) {
      return std::nullopt;
    }
    return done_.front();
  }
  // Tests that share a Sink take this count before they print. With 2 connections finished, the
  // next one is nth(2).
  std::size_t finished() {
    std::lock_guard lock(mutex_);
    return done_.size();
  }
  // The bytes of the finished connection of that index (0 the first), waiting at most `limit`.
  std::optional<Bytes> nth(std::size_t index, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The index counts connections since the Sink was built and not since the call, so index n
    // needs at least n + 1 finished ones.
    if (!cv_.wait_for(lock, limit, [&] { return done_.size() > index; })) {
      return std::nullopt;
    }
    return done_[index];
  }

 private:
  void run() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        // An interrupted accept is tried again. Other errors, among them the one shutdown causes,
        // end the thread.
        if (stop_ || errno != EINTR) {
          return;
        }
        continue;
      }
      Bytes got;
      unsigned char buf[4096];
      for (;;) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        // Zero means the peer closed and a negative value means the connection failed. Both end
        // the record, and the bytes received up to then are kept.
        if (n <= 0) {
          break;
        }
        got.insert(got.end(), buf, buf + n);
      }
      ::close(c);
      // The lock is taken once the connection is complete, so a waiting test sees whole payloads
      // and does not hold up the receiving.
      std::lock_guard lock(mutex_);
      done_.push_back(std::move(got));
      cv_.notify_all();
    }
  }

  int fd_;
  // Atomic because the destructor sets it and the thread reads it without the mutex.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Guarded by mutex_. Entries are appended and not removed, so indexes stay valid for the life of
  // the Sink.
  std::vector<Bytes> done_;
};

// A listener whose accept queue is full: further connects get no answer to their SYN, so they hang
// until their own time-out.
class FullListener {
 public:
  // On Linux a backlog of 0 still lets one finished connection wait to be accepted. Nothing here
  // calls accept, so the first filler takes that place for good and the second makes sure the
  // queue is full.
  FullListener() : fd_(listen_on(0, 0)) {
    for (int i = 0; i < 2; ++i) {
      // Non-blocking, because a blocking connect to the full queue would hang this constructor
      // just as it is meant to hang the code under test.
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port());
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(c);
    }
    // The connects above return before their handshakes are done. The pause lets them settle, or
    // the tested connect might still find the free place.
    std::this_thread::sleep_for(100ms);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  ~FullListener() {
    for (int c : fillers_) {
      ::close(c);
    }
    ::close(fd_);
  }
  [[nodiscard]] std::uint16_t port() const { return port_of(fd_); }

 private:
  int fd_;
  // Kept open until the destructor, since the waiting connection has to stay for the queue to
  // remain full.
  std::vector<int> fillers_;
};

// Accepts and then neither reads nor writes, with a small receive buffer.
class SilentListener {
 public:
  SilentListener() : fd_(listen_on(0, 8)) {
    // Accepted sockets inherit the receive buffer size of the listener, so it is set here before
    // any accept. A small buffer fills soon and the sender's write then stalls.
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    thread_ = std::thread([this] {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        // The accepted socket stays open and unread until the destructor raises the flag. The wait
        // tests the flag itself, so a notification sent before the wait began is not lost.
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return stop_; });
        ::close(c);
      }
    });
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  // The thread may be in one of two places: the notification frees it from the wait, and the
  // shutdown frees it from an accept that no client ever answered. Both are needed before the
  // join.
  ~SilentListener() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  [[nodiscard]] std::uint16_t port() const { return port_of(fd_); }

 private:
  int fd_;
  std::mutex mutex_;
  std::condition_variable cv_;
  // A plain bool is enough because it is read and written under mutex_.
  bool stop_ = false;
  std::thread thread_;
};

// ---- A print system that records the spooler calls and fails the stage it is told to.

struct FakeSpool {
  // Compared as text with the name of each stage. "end_doc" and "list" are understood too, and an
  // empty string fails none of them.
  std::string fail_at;  // "open", "start_doc", "start_page", "write"
  // How many bytes write leaves out of its count while still reporting success. It must not exceed
  // the payload's size, because it is subtracted without a check.
  std::size_t short_by = 0;
  std::vector<std::string> calls;
  std::string document;
  std::string data_type;
  Bytes written;
  std::vector<PrinterInfo> printers;
};

// Each method records its name before it decides whether to fail, so the list shows a failing
// stage as called. That lets a test check which closing calls follow a failure.
class FakeQueue final : public SpoolQueue {
 public:
  explicit FakeQueue(FakeSpool& s) : s_(s) {}
  tl::expected<void, std::string> start_doc(std::string_view doc, std::string_view type) override {
    s_.calls.emplace_back("start_doc");
    s_.document = std::string(doc);
    s_.data_type = std::string(type);
    return stage("start_doc");
  }
  tl::expected<void, std::string> start_page() override {
    s_.calls.emplace_back("start_page");
    return stage("start_page");
  }
  tl::expected<std::size_t, std::string> write(std::span<const std::uint8_t> bytes) override {
    s_.calls.emplace_back("write");
    // A failing write stores nothing. The short write below is a different case: it succeeds with
    // a smaller count, so the caller has to compare the count with what it sent.
    if (s_.fail_at == "write") {
      return tl::unexpected(std::string("The device is not ready."));
    }
    // With 5 bytes and short_by 2, the first 3 are stored and 3 is returned.
    s_.written.assign(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(s_.short_by));
    return bytes.size() - s_.short_by;
  }
  void end_page() override { s_.calls.emplace_back("end_page"); }
  tl::expected<void, std::string> end_doc() override {
    s_.calls.emplace_back("end_doc");
    // Here the error comes after the data was accepted, as when a job is cancelled later, so it
    // has a text of its own.
    if (s_.fail_at == "end_doc") {
      return tl::unexpected(std::string("job 7 was cancelled: The printer is out of paper."));
    }
    return {};
  }
  void close() override { s_.calls.emplace_back("close"); }

 private:
  // The shared decision of the two start stages, which fail with the same text. The prefix in the
  // final message is therefore what tells them apart.
  tl::expected<void, std::string> stage(std::string_view name) {
    if (s_.fail_at == name) {
      return tl::unexpected(std::string("The printer is out of paper."));
    }
    return {};
  }
  FakeSpool& s_;
};

// Hands out queues that write to the same FakeSpool, so opening, listing and the stages appear in
// one list in the order they happened.
class FakePrintSystem final : public PrintSystem {
 public:
  explicit FakePrintSystem(FakeSpool& s) : s_(s) {}
  tl::expected<std::unique_ptr<SpoolQueue>, std::string> open_queue(std::string_view name) override {
    // The name is recorded exactly as received, so a trimmed or changed name would show in the
    // list.
    s_.calls.push_back("open " + std::string(name));
    if (s_.fail_at == "open") {
      return tl::unexpected(std::string("The printer name is invalid."));
    }
    return std::make_unique<FakeQueue>(s_);
  }
  tl::expected<std::vector<PrinterInfo>, std::string> list_printers() override {
    s_.calls.emplace_back("list");
    if (s_.fail_at == "list") {
      return tl::unexpected(std::string("Printer list command failed: spooler down"));
    }
    return s_.printers;
  }

 private:
  FakeSpool& s_;
};

// ---- Payload rules.

struct PayloadCase {
  const char* name;
  std::optional<std::string> payload;
  std::optional<std::string> base64;
  std::string expected;  // "ok <bytes>" or "error <text>"
};

TEST(ResolvePayload, FollowsTheBase64AndPayloadRules) {
  // In the two cases about bits after the last byte the unused low bits of the last symbol are not
  // zero. In "Zh==" the h has the value 33, binary 100001, of which one byte needs the top two
  // bits, and the remaining 0001 is refused. The number in these messages is the character code: h
  // is 104. In the length message padding is not counted, so "Zm9vY===" has length 5, and a lone
  // fifth symbol holds too few bits for a byte.
  const std::string decode = "error payloadBase64 decode failed: ";
  const std::vector<PayloadCase> cases{
      // The test vectors of RFC 4648, section 10.
      {"f", std::nullopt, "Zg==", "ok f"},
      {"fo", std::nullopt, "Zm8=", "ok fo"},
      {"foo", std::nullopt, "Zm9v", "ok foo"},
      {"foob", std::nullopt, "Zm9vYg==", "ok foob"},
      {"fooba", std::nullopt, "Zm9vYmE=", "ok fooba"},
      {"foobar", std::nullopt, "Zm9vYmFy", "ok foobar"},
      {"base64 wins over payload", "TEXT", "Zm9v", "ok foo"},
      {"blank base64 gives the payload", "TEXT", " \t\r\n ", "ok TEXT"},
      {"line breaks at the ends are trimmed", std::nullopt, "\r\nZm9v\n", "ok foo"},
      {"line break inside", std::nullopt, "Zm\n9v", decode + "Invalid symbol 10, offset 2."},
      {"blank inside", std::nullopt, "Zm 9v", decode + "Invalid symbol 32, offset 2."},
      {"symbol outside the alphabet", std::nullopt, "Zm9*", decode + "Invalid symbol 42, offset 3."},
      {"URL-safe alphabet", std::nullopt, "-_8=", decode + "Invalid symbol 45, offset 0."},
      {"padding before symbols", std::nullopt, "Zg=v", decode + "Invalid symbol 61, offset 2."},
      {"one symbol too many", std::nullopt, "Zm9vY", decode + "Invalid input length: 5"},
      {"one symbol too many, padded", std::nullopt, "Zm9vY===", decode + "Invalid input length: 5"},
      {"padding missing", std::nullopt, "Zg", decode + "Invalid padding"},
      {"padding short", std::nullopt, "Zg=", decode + "Invalid padding"},
      {"padding too long", std::nullopt, "Zg===", decode + "Invalid padding"},
      {"padding after a full group", std::nullopt, "Zm9v=", decode + "Invalid padding"},
      {"bits after the last byte (one byte)", std::nullopt, "Zh==", decode + "Invalid last symbol 104, offset 1."},
      {"bits after the last byte (two bytes)", std::nullopt, "Zm9=", decode + "Invalid last symbol 57, offset 2."},
      {"empty payload", "", std::nullopt, "error payload or payloadBase64 is required"},
      {"empty payload, blank base64", "", "  ", "error payload or payloadBase64 is required"},
      {"neither", std::nullopt, std::nullopt, "error payload or payloadBase64 is required"},
      {"one blank is a payload", " ", std::nullopt, "ok  "},
      {"payload kept as sent", "\r\nA B\n", std::nullopt, "ok \r\nA B\n"},
  };
  // The case name is printed with a mismatch, since the inputs differ by little more than a blank
  // or a padding sign.
  for (const auto& c : cases) {
    EXPECT_EQ(show_bytes(resolve_payload(c.payload, c.base64)), c.expected) << c.name;
  }
}

// The table above holds short texts. This one runs through the whole byte range with input from an
// independent encoder, so an error shared by an encoder and decoder of our own could not hide.
TEST(ResolvePayload, DecodesEveryByteValue) {
  const Bytes all = all_byte_values();
  auto r = resolve_payload(std::nullopt, openssl_base64(all));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, all);
}

TEST(ResolvePayload, DumpsAcceptAnEmptyPayload) {
  // Accept lets a payload that was given but is empty through. A payload that was not given at all
  // is still refused, as the second check shows.
  EXPECT_EQ(show_bytes(resolve_payload(std::string(), std::nullopt, EmptyPayload::Accept)), "ok ");
  EXPECT_EQ(show_bytes(resolve_payload(std::nullopt, std::nullopt, EmptyPayload::Accept)),
            "error payload or payloadBase64 is required");
}

// ---- print_tspl: checks before any printing.

TEST(PrintTspl, RefusesInTheOrderOfItsChecks) {
  FakeSpool spool;
  FakePrintSystem system(spool);
  // Most cases break two rules at once, and the answer shows which is checked first. A wrong mode
  // without a payload is told about the payload, so the payload comes before the mode, and bad
  // base64 without a host is told about the base64. The mode is case-sensitive: "SystemQueue" is
  // unknown.
  const std::vector<std::pair<const char*, const char*>> cases{
      {R"({"targetMode":"SystemQueue","payload":"x"})", "error Unknown targetMode: SystemQueue"},
      {R"({"targetMode":"SystemQueue"})", "error payload or payloadBase64 is required"},
      {R"({"targetMode":"network","payloadBase64":"Zg"})", "error payloadBase64 decode failed: Invalid padding"},
      {R"({"targetMode":"network","payload":"x"})", "error network print requires host"},
      {R"({"targetMode":"systemQueue","payload":"x","host":"127.0.0.1"})",
       "error systemQueue print requires printerName"},
  };
  for (const auto& [json_text, expected] : cases) {
    EXPECT_EQ(show(print_tspl(request(json_text), system)), expected) << json_text;
  }
  // None of the refused requests opened a queue.
  EXPECT_TRUE(spool.calls.empty());
}

TEST(PrintTspl, NetworkSettingsTakeDefaultsAndCaps) {
  struct Case {
    const char* req;
    NetworkSettings print;
    NetworkSettings health;
  };
  // A missing field and a null both take the default, while 0 is kept as a real value. Too large a
  // value is lowered to the cap and not refused: a write time-out of 60001 becomes 60000. The same
  // connect time-out can end differently for the two uses, 30000 staying 30000 for a print and
  // becoming 10000 for a health check. The write time-out of a health check is 0 in each case.
  const std::vector<Case> cases{
      {R"({"targetMode":"network"})", {9100, 5000ms, 10000ms}, {9100, 2000ms, 0ms}},
      {R"({"targetMode":"network","port":null,"connectTimeoutMs":null,"writeTimeoutMs":null})",
       {9100, 5000ms, 10000ms},
       {9100, 2000ms, 0ms}},
      {R"({"targetMode":"network","port":0,"connectTimeoutMs":0,"writeTimeoutMs":0})",
       {0, 0ms, 0ms},
       {0, 0ms, 0ms}},
      {R"({"targetMode":"network","port":65535,"connectTimeoutMs":120000,"writeTimeoutMs":60001})",
       {65535, 30000ms, 60000ms},
       {65535, 10000ms, 0ms}},
      {R"({"targetMode":"network","connectTimeoutMs":30000,"writeTimeoutMs":60000})",
       {9100, 30000ms, 60000ms},
       {9100, 10000ms, 0ms}},
      {R"({"targetMode":"network","connectTimeoutMs":9999})", {9100, 9999ms, 10000ms}, {9100, 9999ms, 0ms}},
      {R"({"targetMode":"network","connectTimeoutMs":60000})", {9100, 30000ms, 10000ms}, {9100, 10000ms, 0ms}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(print_network_settings(request(c.req)), c.print) << c.req;
    EXPECT_EQ(health_network_settings(request(c.req)), c.health) << c.req;
  }
}

// ---- The network mode.

TEST(NetworkPrint, EveryByteArrivesUnchangedThroughTheCommand) {
  Sink sink;
  FakeSpool spool;
  FakePrintSystem system(spool);
  const Bytes all = all_byte_values();
  // The request carries both payload forms, so the bytes that arrive also show that base64 wins on
  // this path.
  const std::string args = R"({"req":{"targetMode":"network","host":"127.0.0.1","port":)" +
                           std::to_string(sink.port()) + R"(,"payloadBase64":")" + openssl_base64(all) +
                           R"(","payload":"ignored"}})";
  auto r = print_tspl_command(system, parse(args));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, R"({"ok":true})");
  // The answer can come before the Sink has read to the end of the connection, so the test waits
  // for the finished record.
  auto got = sink.first(5s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, all);
  EXPECT_TRUE(spool.calls.empty());
}

TEST(NetworkPrint, PayloadTextIsSentAsItsUtf8Bytes) {
  Sink sink;
  FakeSpool spool;
  FakePrintSystem system(spool);
  // "Č" is C4 8C in UTF-8; the line ending stays CR LF.
  PrintTsplRequest req{"network", std::string("SIZE 50 mm\r\nTEXT \"\xC4\x8C\"\r\n"), std::nullopt,
                       "127.0.0.1", sink.port(), std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(show(print_tspl(req, system)), R"(ok {"ok":true})");
  auto got = sink.first(5s);
  ASSERT_TRUE(got.has_value());
  // Written out byte by byte so that a conversion, an added byte-order mark or a closing NUL would
  // show.
  const Bytes expected{'S', 'I', 'Z', 'E', ' ', '5', '0', ' ', 'm', 'm', 0x0D, 0x0A, 'T', 'E', 'X',
                       'T', ' ', '"', 0xC4, 0x8C, '"', 0x0D, 0x0A};
  EXPECT_EQ(*got, expected);
}

// Needs 127.0.0.1:9100 free (RESOURCE_LOCK port9100).
TEST(NetworkPrintDefaultPort, ConnectsToPort9100WhenNoneIsGiven) {
  Sink sink(9100);
  FakeSpool spool;
  FakePrintSystem system(spool);
  EXPECT_EQ(show(print_tspl(request(R"({"targetMode":"network","host":"127.0.0.1","payload":"PRINT 1\r\n"})"),
                            system)),
            R"(ok {"ok":true})");
  auto got = sink.first(5s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::string(got->begin(), got->end()), "PRINT 1\r\n");
}

TEST(NetworkPrint, ZeroConnectTimeoutFailsAtOnceWithoutConnecting) {
  Sink sink;
  FakeSpool spool;
  FakePrintSystem system(spool);
  // The seventh value is the connect time-out and the eighth the write time-out. Here the connect
  // time-out is 0.
  PrintTsplRequest req{"network", std::string("x"), std::nullopt, "127.0.0.1", sink.port(), std::nullopt, 0U,
                       std::nullopt};
  const auto start = Clock::now();
  EXPECT_EQ(show(print_tspl(req, system)), "error TCP connect failed: timed out");
  EXPECT_LT(Clock::now() - start, 100ms);
  // Leaves a connection made in spite of the time-out enough time to reach the Sink before the
  // count is read.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink.finished(), 0U);
}

TEST(NetworkPrint, ConnectTimeoutEndsAHangingConnect) {
  FullListener full;
  FakeSpool spool;
  FakePrintSystem system(spool);
  PrintTsplRequest req{"network", std::string("x"), std::nullopt, "127.0.0.1", full.port(), std::nullopt, 400U,
                       std::nullopt};
  const auto start = Clock::now();
  EXPECT_EQ(show(print_tspl(req, system)), "error TCP connect failed: timed out");
  const auto took = Clock::now() - start;
  // The lower bound shows that the connect really hung, with 10 ms allowed for timer rounding. An
  // early failure for another reason would return sooner. The wide upper bound allows for a busy
  // machine.
  EXPECT_GE(took, 390ms);
  EXPECT_LT(took, 2s);
}

TEST(NetworkPrint, RefusedConnectCarriesTheSystemText) {
  // Binding and closing gives a port that was free a moment ago and has no listener, so the kernel
  // refuses the connect at once.
  const int fd = listen_on(0, 1);
  const std::uint16_t port = port_of(fd);
  ::close(fd);
  FakeSpool spool;
  FakePrintSystem system(spool);
  PrintTsplRequest req{"network", std::string("x"), std::nullopt, "127.0.0.1", port, std::nullopt, std::nullopt,
                       std::nullopt};
  EXPECT_EQ(show(print_tspl(req, system)), "error TCP connect failed: Connection refused (os error 111)");
}

TEST(NetworkPrint, WriteTimeoutEndsAWriteThePrinterDoesNotTake) {
  SilentListener silent;
  FakeSpool spool;
  FakePrintSystem system(spool);
  // 64U << 20 is 67,108,864 bytes, far more than the socket buffers on both sides take in, so the
  // write has to stall. The connect itself succeeds because the listener accepts.
  PrintTsplRequest req{"network", std::string(64U << 20U, 'A'), std::nullopt, "127.0.0.1", silent.port(),
                       std::nullopt, std::nullopt, 300U};
  const auto start = Clock::now();
  // A send time-out on a blocking socket is reported by Linux as EAGAIN, number 11, which explains
  // the wording of this text.
  EXPECT_EQ(show(print_tspl(req, system)), "error TCP write failed: Resource temporarily unavailable (os error 11)");
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 5s);
}

TEST(NetworkPrint, LookupFailuresKeepTheirPrefix) {
  FakeSpool spool;
  FakePrintSystem system(spool);
  // An empty host counts as given: it passes the check for a missing host and fails later, at the
  // name lookup.
  PrintTsplRequest req{"network", std::string("x"), std::nullopt, std::string(), 9100, std::nullopt, std::nullopt,
                       std::nullopt};
  EXPECT_EQ(show(print_tspl(req, system)), "error Invalid host/port: Name or service not known");
  req.host = std::string("127.0.0.1\0x", 11);
  EXPECT_EQ(show(print_tspl(req, system)), "error Invalid host/port: host holds a NUL character");
}

// ---- The spooler stages, failed one by one.

TEST(SpoolerPrint, EachStageFailureAnswersItsCodeAndClosesWhatWasOpened) {
  struct Case {
    const char* fail_at;
    std::size_t short_by;
    const char* expected;
    std::vector<std::string> calls;
  };
  // The closing calls mirror how far the print came. A failed start_doc needs just close, a failed
  // start_page also needs end_doc, and from write on end_page comes before both. The failure to
  // open is an error, while the later ones are answers with the code WRITE_FAIL. "HELLO" has 5
  // bytes, so a short_by of 2 gives "sent 3 of 5".
  const std::vector<Case> cases{
      {"open", 0, "error OpenPrinterW failed: The printer name is invalid.", {"open Label-1"}},
      {"start_doc",
       0,
       R"(ok {"ok":false,"code":"WRITE_FAIL","message":"StartDocPrinterW: The printer is out of paper."})",
       {"open Label-1", "start_doc", "close"}},
      {"start_page",
       0,
       R"(ok {"ok":false,"code":"WRITE_FAIL","message":"StartPagePrinter: The printer is out of paper."})",
       {"open Label-1", "start_doc", "start_page", "end_doc", "close"}},
      {"write",
       0,
       R"(ok {"ok":false,"code":"WRITE_FAIL","message":"WritePrinter: The device is not ready."})",
       {"open Label-1", "start_doc", "start_page", "write", "end_page", "end_doc", "close"}},
      {"",
       2,
       R"x(ok {"ok":false,"code":"WRITE_FAIL","message":"Partial RAW write: sent 3 of 5 bytes (check printer queue supports RAW/TSPL passthrough)"})x",
       {"open Label-1", "start_doc", "start_page", "write", "end_page", "end_doc", "close"}},
      {"end_doc",
       0,
       R"(ok {"ok":false,"code":"WRITE_FAIL","message":"EndDocPrinter: job 7 was cancelled: The printer is out of paper."})",
       {"open Label-1", "start_doc", "start_page", "write", "end_page", "end_doc", "close"}},
      {"", 0, R"(ok {"ok":true})", {"open Label-1", "start_doc", "start_page", "write", "end_page", "end_doc", "close"}},
  };
  for (const auto& c : cases) {
    FakeSpool spool;
    spool.fail_at = c.fail_at;
    spool.short_by = c.short_by;
    FakePrintSystem system(spool);
    EXPECT_EQ(show(print_tspl(request(R"({"targetMode":"systemQueue","printerName":"Label-1","payload":"HELLO"})"),
                              system)),
              c.expected)
        << c.fail_at;
    EXPECT_EQ(spool.calls, c.calls) << c.fail_at;
    // More than one call means that start_doc was reached. When opening fails, the document name
    // and data type were not set.
    if (spool.calls.size() > 1) {
      EXPECT_EQ(spool.document, "TorvikTicket");
      EXPECT_EQ(spool.data_type, "RAW");
    }
  }
}

TEST(SpoolerPrint, QueueNameIsUsedAsSent) {
  FakeSpool spool;
  FakePrintSystem system(spool);
  EXPECT_EQ(show(print_tspl(request(R"({"targetMode":"systemQueue","printerName":" Label 1 ","payload":"x"})"),
                            system)),
            R"(ok {"ok":true})");
  ASSERT_FALSE(spool.calls.empty());
  // Two blanks after "open": one from the fake's own text and one that begins the queue name.
  EXPECT_EQ(spool.calls.front(), "open  Label 1 ");
  EXPECT_EQ(spool.written, Bytes{'x'});
}

// ---- printer_health.

TEST(PrinterHealth, QueueModeMatchesTheNameExactly) {
  FakeSpool spool;
  // The second printer has no known default state, and a health check by name does not depend on
  // it.
  spool.printers = {{"Label-1", true}, {"Receipt", std::nullopt}};
  FakePrintSystem system(spool);
  // The check does not read the payload, so the invalid "!!" does no harm. A printer that is not
  // found is an answer with a code, while a missing name, a missing host or an unknown mode is an
  // error. A quote in the name is escaped twice, first as a JSON string inside the message and
  // then with the message itself.
  const std::vector<std::pair<const char*, const char*>> cases{
      {R"({"targetMode":"systemQueue","printerName":"Label-1"})", R"(ok {"ok":true})"},
      {R"({"targetMode":"systemQueue","printerName":"Receipt","payloadBase64":"!!"})", R"(ok {"ok":true})"},
      {R"({"targetMode":"systemQueue","printerName":"label-1"})",
       R"(ok {"ok":false,"code":"PRINTER_NOT_FOUND","message":"No printer named \"label-1\""})"},
      {R"({"targetMode":"systemQueue","printerName":"Label-1 "})",
       R"(ok {"ok":false,"code":"PRINTER_NOT_FOUND","message":"No printer named \"Label-1 \""})"},
      {R"({"targetMode":"systemQueue","printerName":"Say \"hi\""})",
       R"(ok {"ok":false,"code":"PRINTER_NOT_FOUND","message":"No printer named \"Say \\\"hi\\\"\""})"},
      {R"({"targetMode":"systemQueue"})", "error printerName required"},
      {R"({"targetMode":"network"})", "error host required"},
      {R"({"targetMode":"Network","host":"127.0.0.1"})", "error Unknown targetMode: Network"},
  };
  for (const auto& [json_text, expected] : cases) {
    EXPECT_EQ(show(printer_health(request(json_text), system)), expected) << json_text;
  }
  // The fake reads this setting at each call, so the same system now fails to list. That is
  // reported as an error and not as a printer that was not found.
  spool.fail_at = "list";
  EXPECT_EQ(show(printer_health(request(R"({"targetMode":"systemQueue","printerName":"Label-1"})"), system)),
            "error Printer list command failed: spooler down");
}

TEST(PrinterHealth, SilentPrinterIsThereAfterHalfASecond) {
  SilentListener silent;
  FakeSpool spool;
  FakePrintSystem system(spool);
  PrintTsplRequest req{"network", std::nullopt, std::nullopt, "127.0.0.1", silent.port(), std::nullopt,
                       std::nullopt, std::nullopt};
  const auto start = Clock::now();
  EXPECT_EQ(show(printer_health(req, system)), R"(ok {"ok":true})");
  const auto took = Clock::now() - start;
  // The check listens for about half a second after connecting and takes silence as a sign of
  // life. The lower bound shows the wait, and the upper one that it does not use the connect
  // time-out of 2 seconds.
  EXPECT_GE(took, 490ms);
  EXPECT_LT(took, 1500ms);
}

TEST(PrinterHealth, PrinterThatClosesAtOnceIsThere) {
  Sink sink;
  FakeSpool spool;
  FakePrintSystem system(spool);
  PrintTsplRequest req{"network", std::nullopt, std::nullopt, "127.0.0.1", sink.port(), std::nullopt, std::nullopt,
                       std::nullopt};
  EXPECT_EQ(show(printer_health(req, system)), R"(ok {"ok":true})");
  // The Sink files a connection when the client closes it, so getting a record here also shows
  // that the check let go of the printer.
  auto got = sink.first(5s);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());  // nothing written to the printer
}

TEST(PrinterHealth, ConnectFailuresAreUnreachable) {
  const int fd = listen_on(0, 1);
  const std::uint16_t port = port_of(fd);
  ::close(fd);
  FakeSpool spool;
  FakePrintSystem system(spool);
  PrintTsplRequest req{"network", std::nullopt, std::nullopt, "127.0.0.1", port, std::nullopt, std::nullopt,
                       std::nullopt};
  EXPECT_EQ(show(printer_health(req, system)), "error unreachable: Connection refused (os error 111)");
  // This port does accept connections, so the failure below comes from the time-out of 0 and not
  // from a refusal.
  Sink sink;
  req.port = sink.port();
  req.connect_timeout_ms = 0;
  EXPECT_EQ(show(printer_health(req, system)), "error unreachable: timed out");
}

TEST(PrinterHealth, ConnectTimeoutIsCappedAtTenSeconds) {
  FullListener full;
  FakeSpool spool;
  FakePrintSystem system(spool);
  // Asks for 60 seconds. The cap makes it 10, so this test takes about that long by design.
  PrintTsplRequest req{"network", std::nullopt, std::nullopt, "127.0.0.1", full.port(), std::nullopt, 60000U,
                       std::nullopt};
  const auto start = Clock::now();
  EXPECT_EQ(show(printer_health(req, system)), "error unreachable: timed out");
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 9900ms);
  EXPECT_LT(took, 12s);
}

// ---- The Windows printer-list program's output.

TEST(PrinterListOutput, ReadsTheProgramsForms) {
  struct Case {
    std::string output;
    std::string expected;  // the list as written, or "error ..."
  };
  // One printer comes as a bare object, several as an array, and none as nothing, blanks or null.
  // Order and repeated names are kept. Entries that are not objects, or whose name is missing,
  // empty or not a string, are dropped. A default mark that is not a boolean, such as "True", is
  // left out while its printer stays.
  const std::vector<Case> cases{
      {"", "[]"},
      {" \r\n", "[]"},
      {"null\r\n", "[]"},
      {R"({"Name":"Label-1","IsDefault":true})", R"([{"name":"Label-1","isDefault":true}])"},
      {R"([{"Name":"B","IsDefault":false},{"Name":"A","IsDefault":true},{"Name":"B","IsDefault":false}])",
       R"([{"name":"B","isDefault":false},{"name":"A","isDefault":true},{"name":"B","isDefault":false}])"},
      {R"([{"Name":""},{"Name":5},{"IsDefault":true},{"Name":"Kept"},"text",{"Name":"S","IsDefault":"True"}])",
       R"([{"name":"Kept"},{"name":"S"}])"},
      {"[{\"Name\":\"Bad\xFF\"}]", "[{\"name\":\"Bad\xEF\xBF\xBD\"}]"},
      {"[{\"Name\":", "error Invalid printer list JSON: "},
  };
  for (const auto& c : cases) {
    auto r = parse_printer_list_output(c.output);
    const std::string got = r ? lpfr::json::to_text(*r) : "error " + r.error();
    // The wording after the prefix belongs to the JSON reader, so the test asks just for some text
    // there and does not fix it.
    if (c.expected.starts_with("error ")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
      EXPECT_GT(got.size(), c.expected.size()) << "the reader's message follows";
    } else {
      EXPECT_EQ(got, c.expected) << c.output;
    }
  }
}

TEST(PrinterListOutput, ReplacesIllFormedUtf8) {
  // A sequence that begins well and is cut short, E2 82, becomes one replacement. Bytes that
  // cannot begin or continue a valid sequence are replaced one by one, so the surrogate ED A0 80
  // gives three. The literals are split before the b because a hex escape would otherwise take it
  // as another digit.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain", "plain"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC4\x8C", "\xC4\x8C"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                                  // cut short: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},      // a surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                      // overlong
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out);
  }
}

// ---- TSPL dumps.

class DumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp overwrites the X characters with
    // the name it chose.
    char tmpl[] = "/tmp/torvik-dump-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error code form does not throw, so a failed clean-up cannot hide the result of the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The milliseconds are captured by value because the clock function outlives this call. They
  // become the number in the file name.
  DumpPlace place(std::int64_t ms = 1700000000123) const {
    return DumpPlace{dir_, [ms] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)); }};
  }
  static std::string read(const fs::path& p) {
    // Binary mode and the unformatted iterators keep each byte, white space included.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path folder() const { return dir_ / "torvik-tspl-debug"; }
  fs::path dir_;
};

TEST(DumpPrefix, KeepsAsciiLettersDigitsAndDashesOnly) {
  // One character gives one underscore, however many bytes it has: the two-byte Ü and the
  // four-byte symbol become a single one each. Dots and both slashes are replaced too, so "../../"
  // turns into six underscores.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Show 12/05", "Show_12_05"}, {"../../etc/passwd", "______etc_passwd"}, {"a\\b.c_d", "a_b_c_d"},
      {"Ünï-ok", "_n_-ok"},         {"", ""},                                  {"\xF0\x9F\x8E\xAB", "_"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(sanitize_dump_prefix(in), out) << in;
  }
}

TEST_F(DumpTest, WritesTheWholePayloadUnderTheSanitisedName) {
  const Bytes all = all_byte_values();
  auto r = dump_tspl_debug_command(
      place(), parse(R"({"req":{"prefix":"Show 12/05","payloadBase64":")" + openssl_base64(all) + R"("}})"));
  ASSERT_TRUE(r.has_value()) << r.error();
  const fs::path file = folder() / "Show_12_05-1700000000123.tspl";
  // The path is quoted as JSON before comparing, as it may hold characters that JSON escapes.
  EXPECT_EQ(*r, R"({"ok":true,"path":)" + lpfr::json::quote(file.string()) + R"(,"message":null})");
  EXPECT_EQ(read(file), std::string(all.begin(), all.end()));
  // The folder must be open to its owner alone, mode 0700.
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
  // Nothing else is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(DumpTest, DefaultPrefixEmptyPayloadAndTheLaterDumpWins) {
  // The same prefix and the same clock give both dumps the same name, so the second has to replace
  // the first. Its size of 0 shows that none of the first five bytes were left behind.
  auto first = dump_tspl_debug(DumpTsplRequest{std::string("first"), std::nullopt, std::nullopt}, place(42));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first->path, (folder() / "ticket-42.tspl").string());
  auto second = dump_tspl_debug(DumpTsplRequest{std::string(), std::nullopt, std::nullopt}, place(42));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->path, first->path);
  EXPECT_TRUE(fs::exists(*second->path));
  EXPECT_EQ(fs::file_size(*second->path), 0U);
}

TEST_F(DumpTest, PathLikePrefixStaysInsideTheFolder) {
  // The prefix is the third value. Once cleaned it holds no separator, so the file lands directly
  // in the debug folder.
  auto r = dump_tspl_debug(DumpTsplRequest{std::string("x"), std::nullopt, std::string("../../evil")}, place(7));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r->path, (folder() / "______evil-7.tspl").string());
  EXPECT_EQ(read(*r->path), "x");
}

TEST_F(DumpTest, RefusalsCarryTheirTexts) {
  EXPECT_EQ(dump_tspl_debug(DumpTsplRequest{std::nullopt, std::string("Zg"), std::nullopt}, place()).error(),
            "payloadBase64 decode failed: Invalid padding");
  EXPECT_EQ(dump_tspl_debug(DumpTsplRequest{std::nullopt, std::string(" "), std::nullopt}, place()).error(),
            "payload or payloadBase64 is required");
  // One millisecond before the epoch, which has no usable number for the file name.
  EXPECT_EQ(dump_tspl_debug(DumpTsplRequest{std::string("x"), std::nullopt, std::nullopt}, place(-1)).error(),
            "System time error: the clock is before 1970-01-01 00:00:00 UTC");
  // The target name taken by a folder: the rename fails and no temporary file stays.
  fs::create_directories(folder() / "t-5.tspl");
  EXPECT_EQ(dump_tspl_debug(DumpTsplRequest{std::string("x"), std::nullopt, std::string("t")}, place(5)).error(),
            "Failed writing TSPL dump: Is a directory (os error 21)");
  // The one entry is the folder made above. It also shows that the refusals before it left no
  // file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(DumpTest, FolderProblemsComeFirst) {
  // The stream is a temporary, so the file is written and closed by the end of this statement.
  std::ofstream(folder()) << "a file where the folder belongs";
  // The request has no payload either, yet the folder is what is reported, so the folder is
  // prepared first.
  EXPECT_EQ(dump_tspl_debug(DumpTsplRequest{}, place()).error(),
            "Failed creating dump directory: Not a directory (os error 20)");
  fs::remove(folder());
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  // A link to a real folder is refused like a plain file. Following it would let the dump land
  // outside the chosen place, and the last check shows that it did not.
  fs::create_directory_symlink(elsewhere, folder());
  EXPECT_EQ(dump_tspl_debug(DumpTsplRequest{std::string("x"), std::nullopt, std::nullopt}, place()).error(),
            "Failed creating dump directory: Not a directory (os error 20)");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(DumpTest, FolderOfAnotherUserIsRefusedAndAnOpenOneIsClosed) {
  // The mode is set separately because create_directories is subject to the umask. A folder that
  // is too open but belongs to the user is tightened to 0700 and used.
  fs::create_directories(folder());
  ::chmod(folder().c_str(), 0777);
  auto r = dump_tspl_debug(DumpTsplRequest{std::string("x"), std::nullopt, std::nullopt}, place());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
  // Changing an owner needs root. The checks above have already run by then, so a skipped result
  // still covers them.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "handing the folder to another user needs root";
  }
  ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
  EXPECT_EQ(dump_tspl_debug(DumpTsplRequest{std::string("x"), std::nullopt, std::nullopt}, place()).error(),
            "Failed creating dump directory: " + folder().string() + " belongs to another user");
}

// An absolute TMPDIR comes first. A relative one is passed over in favour of XDG_RUNTIME_DIR, and
// /tmp is used when neither is set. The environment belongs to the whole process, and both
// variables are unset at the end.
TEST(DumpFolder, IsTheUsersOwnTemporaryFolder) {
  ::setenv("TMPDIR", "/srv/own-tmp", 1);
  EXPECT_EQ(user_temp_dir(), fs::path("/srv/own-tmp"));
  ::setenv("TMPDIR", "relative", 1);
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(user_temp_dir(), fs::path("/run/user/1000"));
  ::unsetenv("TMPDIR");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(user_temp_dir(), fs::path("/tmp"));
}

// ---- The queue mode and the printer list over a private cupsd (RESOURCE_LOCK cups).

class CupsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cups_ = new testing::PrivateCups();
    sink_ = new Sink();
  }
  static void TearDownTestSuite() {
    delete sink_;
    delete cups_;
  }
  void SetUp() override {
    // A scheduler that did not start is reported here, in each test, because the suite's set-up
    // does not look at it.
    ASSERT_TRUE(cups_->failure().empty()) << cups_->failure();
    // The queues are added before the first test and stay for the rest. The flag is set after the
    // last step, so an attempt that failed is made again by the next test.
    if (!queued_) {
      ASSERT_EQ(cups_->add_raw_queue("Torvik-Raw", sink_->port()), "");
      ASSERT_EQ(cups_->add_raw_queue("spare", 9), "");
      ASSERT_EQ(cups_->lpadmin({"-d", "Torvik-Raw"}), "");
      queued_ = true;
    }
  }
  static testing::PrivateCups* cups_;
  static Sink* sink_;
  static bool queued_;
};
testing::PrivateCups* CupsTest::cups_ = nullptr;
Sink* CupsTest::sink_ = nullptr;
bool CupsTest::queued_ = false;

TEST_F(CupsTest, RawJobBytesArriveUnchanged) {
  const Bytes all = all_byte_values();
  auto r = call("print_tspl", R"({"req":{"targetMode":"systemQueue","printerName":"Torvik-Raw","payloadBase64":")" +
                                  openssl_base64(all) + R"("}})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, R"({"ok":true})");
  // Takes the first connection the shared Sink ever finished, so this test has to print before the
  // others do. It comes first in the suite, and gtest runs tests in the order they are defined.
  auto got = sink_->first(30s);
  ASSERT_TRUE(got.has_value()) << "the queue sent nothing";
  EXPECT_EQ(*got, all);
}

TEST_F(CupsTest, ListsTheQueuesWithTheDefaultMarked) {
  // The text fixes the order as well: spare is listed first although it was added second.
  EXPECT_EQ(call("list_printers", "{}").value_or("failed"),
            R"([{"name":"spare","isDefault":false},{"name":"Torvik-Raw","isDefault":true}])");
}

TEST_F(CupsTest, HealthByExactQueueName) {
  auto system = platform_print_system();
  EXPECT_EQ(show(printer_health(request(R"({"targetMode":"systemQueue","printerName":"Torvik-Raw"})"), *system)),
            R"(ok {"ok":true})");
  // The name differs from the queue's in case alone and still has to be reported as not found.
  EXPECT_EQ(show(printer_health(request(R"({"targetMode":"systemQueue","printerName":"torvik-raw"})"), *system)),
            R"(ok {"ok":false,"code":"PRINTER_NOT_FOUND","message":"No printer named \"torvik-raw\""})");
}

TEST_F(CupsTest, UnknownQueueCannotBeOpened) {
  auto system = platform_print_system();
  EXPECT_EQ(show(print_tspl(request(R"({"targetMode":"systemQueue","printerName":"nowhere","payload":"x"})"),
                            *system)),
            "error OpenPrinterW failed: The printer or class does not exist.");
}

TEST_F(CupsTest, QueueThatRefusesJobsFailsTheDocumentStage) {
  // A queue that rejects jobs still exists and can be opened. The refusal comes when the job is
  // created, which is why the answer names the document stage.
  ASSERT_EQ(testing::run_program({"cupsreject", "spare"}, "/dev/null"), 0);
  auto system = platform_print_system();
  EXPECT_EQ(show(print_tspl(request(R"({"targetMode":"systemQueue","printerName":"spare","payload":"x"})"), *system)),
            R"(ok {"ok":false,"code":"WRITE_FAIL","message":"StartDocPrinterW: Destination \"spare\" is not accepting jobs."})");
  // Later tests print to this queue, so it has to take jobs again.
  ASSERT_EQ(testing::run_program({"cupsaccept", "spare"}, "/dev/null"), 0);
}

// A scheduler that takes the job "with warnings" (here every answer is successful-ok-ignored-or-
// substituted-attributes) has taken it: the job prints and the answer is ok.
TEST_F(CupsTest, JobTakenWithWarningsIsPrinted) {
  testing::IppWarningProxy proxy(cups_->socket());
  ASSERT_FALSE(proxy.socket().empty());
  // Earlier tests have used the shared Sink, so the count before the print is the index of the
  // connection this job will make.
  const std::size_t printed = sink_->finished();
  // The server name in libcups is kept per thread, and the command runs on this one. It is set
  // back right after the call, before any check can end the test and leave later ones talking to
  // the proxy.
  cupsSetServer(proxy.socket().c_str());
  const auto r = call("print_tspl", R"({"req":{"targetMode":"systemQueue","printerName":"Torvik-Raw","payload":"warned"}})");
  cupsSetServer(cups_->socket().c_str());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, R"({"ok":true})");
  EXPECT_GE(proxy.warnings(), 2) << "Create-Job and Send-Document were both answered with a warning";
  const auto got = sink_->nth(printed, 30s);
  ASSERT_TRUE(got.has_value()) << "the job taken with warnings never printed";
  EXPECT_EQ(*got, (Bytes{'w', 'a', 'r', 'n', 'e', 'd'}));
}

// The queue's jobs that are not finished ("lpstat -o"), one line each.
std::string unfinished_jobs(const std::string& queue) {
  // The process id keeps test programs that run side by side from sharing the file, and the
  // removal first makes sure that old text is not taken for this answer.
  const fs::path log = fs::temp_directory_path() / ("torvik-lpstat-" + std::to_string(::getpid()));
  fs::remove(log);
  EXPECT_EQ(testing::run_program({"lpstat", "-o", queue}, log), 0);
  std::ifstream in(log, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  fs::remove(log);
  return text;
}

// Gives the message field when there is one. Otherwise it returns the refusal or the whole answer
// behind a word of its own, so a failed comparison shows what really came back.
std::string message_of(const app::CommandResult& r) {
  if (!r) {
    return "refusal " + r.error();
  }
  const auto v = lpfr::json::parse(*r);
  const auto* m = v ? v->find("message") : nullptr;
  return m != nullptr && m->is_string() ? m->as_string() : "answer " + *r;
}

// A job the scheduler takes but will not print until someone acts is not a print: it is cancelled
// (nothing prints later, after the caller was told it failed) and answered with the queue's reason.
TEST_F(CupsTest, StoppedQueueAnswersItsReasonAndKeepsNoJob) {
  // A disabled queue still takes jobs but does not print them, unlike one that rejects them. The
  // reason given here has to appear in the answer.
  ASSERT_EQ(testing::run_program({"cupsdisable", "-r", "Out of paper", "spare"}, "/dev/null"), 0);
  const auto r = call("print_tspl", R"({"req":{"targetMode":"systemQueue","printerName":"spare","payload":"x"}})");
  // Enabled again before the checks, so a failed check does not leave the queue stopped for the
  // next test.
  ASSERT_EQ(testing::run_program({"cupsenable", "spare"}, "/dev/null"), 0);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->starts_with(R"({"ok":false,"code":"WRITE_FAIL",)")) << *r;
  const std::string m = message_of(r);
  // The job number depends on what ran before, so the text is checked on both sides of it.
  EXPECT_TRUE(m.starts_with("EndDocPrinter: queue spare is stopped (Out of paper); job ")) << m;
  EXPECT_TRUE(m.ends_with(" was cancelled")) << m;
  // With the queue running again, a job left in it would be sent on. An empty list shows that it
  // was cancelled.
  EXPECT_EQ(unfinished_jobs("spare"), "");
}

TEST_F(CupsTest, HeldJobIsCancelledAndAnsweredAsNotPrinted) {
  // New jobs on this queue are now held without end. The setting is put back straight after the
  // call and before the checks.
  ASSERT_EQ(cups_->lpadmin({"-p", "spare", "-o", "job-hold-until-default=indefinite"}), "");
  const auto r = call("print_tspl", R"({"req":{"targetMode":"systemQueue","printerName":"spare","payload":"x"}})");
  ASSERT_EQ(cups_->lpadmin({"-p", "spare", "-o", "job-hold-until-default=no-hold"}), "");
  const std::string m = message_of(r);
  EXPECT_TRUE(m.starts_with("EndDocPrinter: job ")) << m;
  // The words in the brackets are the hold reason, which the test leaves open.
  EXPECT_NE(m.find(" was held ("), std::string::npos) << m;
  EXPECT_TRUE(m.ends_with("; it was cancelled")) << m;
  EXPECT_EQ(unfinished_jobs("spare"), "");
}

// The scheduler refuses the document of a job cancelled after it was created: the end of the
// document carries its text, and nothing reaches the printer.
TEST_F(CupsTest, DocumentOfACancelledJobIsRefused) {
  const std::size_t printed = sink_->finished();
  auto system = platform_print_system();
  auto q = system->open_queue("Torvik-Raw");
  ASSERT_TRUE(q.has_value()) << q.error();
  ASSERT_TRUE((*q)->start_doc("TorvikTicket", "RAW").has_value());
  ASSERT_TRUE((*q)->start_page().has_value());
  // Cancels the job between its creation and its data, which a call through the command could not
  // time. The stages are therefore driven by hand, in the order a print uses.
  ASSERT_EQ(testing::run_program({"cancel", "-a", "Torvik-Raw"}, "/dev/null"), 0);
  const Bytes payload{'l', 'o', 's', 't'};
  const auto written = (*q)->write(payload);
  (*q)->end_page();
  const auto ended = (*q)->end_doc();
  (*q)->close();
  ASSERT_FALSE(ended.has_value()) << "the cancelled job was reported printed";
  EXPECT_FALSE(ended.error().empty());
  // The write itself succeeds. The refusal is known when the document ends, so a caller that looks
  // at the write alone would take the job for printed.
  EXPECT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(unfinished_jobs("Torvik-Raw"), "");
  // Gives a job that was sent in spite of this time to reach the Sink before the counts are
  // compared.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sink_->finished(), printed);
}

// Last: the scheduler goes away.
TEST_F(CupsTest, ZListWithoutTheSchedulerIsRefused) {
  // Stops the scheduler the whole suite shares and does not start it again, so a test placed after
  // this one would have none.
  cups_->stop();
  auto system = platform_print_system();
  auto r = list_printers_command(*system);
  ASSERT_FALSE(r.has_value()) << *r;
  EXPECT_TRUE(r.error().starts_with("Printer list command failed: ")) << r.error();
  // A reason has to follow the prefix. Its wording is left open.
  EXPECT_GT(r.error().size(), std::string_view("Printer list command failed: ").size());
  // The health check looks for the queue in the same list, so it passes on the same error and does
  // not report the printer as missing.
  EXPECT_TRUE(show(printer_health(request(R"({"targetMode":"systemQueue","printerName":"Torvik-Raw"})"), *system))
                  .starts_with("error Printer list command failed: "));
}

}  // namespace
}  // namespace torvik::shell
