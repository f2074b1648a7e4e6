// The shell's Windows layers through the real Windows calls (under wine in the test command): the
// Credential Manager behind secure storage, the spooler, the TCP printer against a loopback listener,
// the dump folder.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "torvik/shell/dump_folder.hpp"
#include "torvik/shell/print_system.hpp"
#include "torvik/shell/secure_storage.hpp"
#include "torvik/shell/tcp_printer.hpp"

namespace torvik::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Every test's own name: the suites may run at once in one wine prefix.
std::string unique(const std::string& base) {
  // current_test_info() is null outside a running test, so this may be called only from a test or
  // its fixture. The process id keeps two runs of the same test apart.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return base + "." + info->name() + "." + std::to_string(GetCurrentProcessId());
}

// Gives 4 x 256 = 1024 bytes, including 0x00, 0x0A, 0x0D and 0x1A, which C strings or Windows text
// mode would cut short or change.
Bytes all_byte_values() {
  Bytes b;
  for (int round = 0; round < 4; ++round) {
    for (int v = 0; v < 256; ++v) {
      b.push_back(static_cast<std::uint8_t>(v));
    }
  }
  return b;
}

// ---- The Credential Manager.

// A read as one text: "none", "value <v>" or "error <text>".
std::string shown(const tl::expected<std::optional<std::string>, std::string>& r) {
  // The outer layer tells failure from success and the inner one a stored value from none, so one
  // string comparison covers all three outcomes.
  if (!r) {
    return "error " + r.error();
  }
  return *r ? "value " + **r : "none";
}

class CredentialManagerTest : public ::testing::Test {
 protected:
  // Stored credentials outlive the process, so both keys that tests may store are removed, also
  // after a failed assertion. The results are dropped because a key may well be absent.
  void TearDown() override {
    for (const auto& key : {std::string("pin"), std::string(kMaxKeyBytes, 'k')}) {
      (void)storage_.remove(key);
    }
  }
  // Must stay above storage_: members are initialised in order of declaration, and storage_ is
  // built from this name.
  std::string app_ = unique("rs.torvik.test");
  SecureStorage storage_{platform_credential_store(), app_};
};

TEST_F(CredentialManagerTest, ASecretIsWrittenReadReplacedAndRemoved) {
  // The emoji lies outside the Basic Multilingual Plane and takes two UTF-16 units, so the round
  // trip covers surrogate pairs as well as plain letters.
  const std::string value = "\xC5\xA0ifra 1234 \xF0\x9F\x98\x80";  // "Šifra 1234" and an emoji
  EXPECT_EQ(shown(storage_.get("pin")), "none");
  ASSERT_TRUE(storage_.set("pin", value).has_value());
  EXPECT_EQ(shown(storage_.get("pin")), "value " + std::string(value));
  ASSERT_TRUE(storage_.set("pin", "second").has_value());
  EXPECT_EQ(shown(storage_.get("pin")), "value " + std::string("second"));
  ASSERT_TRUE(storage_.remove("pin").has_value());
  EXPECT_EQ(shown(storage_.get("pin")), "none");
  EXPECT_TRUE(storage_.remove("pin").has_value());  // nothing stored is no failure
}

TEST_F(CredentialManagerTest, TheCredentialIsGenericUnderKeyDotAppWithTheValueInUtf16) {
  // The literal is split because a hex escape takes in all hex digits that follow; unsplit, the 1
  // would become part of the escape.
  ASSERT_TRUE(storage_.set("pin", "\xC4\x8C" "1").has_value());  // "Č1"
  // Widens character by character, which is right only because the application name is plain
  // ASCII.
  const std::wstring target = L"pin." + std::wstring(app_.begin(), app_.end());
  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) << GetLastError();
  EXPECT_EQ(std::wstring(cred->UserName), L"pin");
  EXPECT_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(std::wstring(cred->Comment), L"Torvik desktop secure storage");
  // Copied before CredFree, which releases the credential together with the memory its pointers
  // refer to.
  const Bytes blob(cred->CredentialBlob, cred->CredentialBlob + cred->CredentialBlobSize);
  CredFree(cred);
  // "Č" is U+010C, stored low byte first as 0C 01, and "1" becomes 31 00. The size of 4 shows that
  // no terminator is stored.
  EXPECT_EQ(blob, (Bytes{0x0C, 0x01, '1', 0x00}));
}

TEST_F(CredentialManagerTest, TheLimitsHoldAndWhatPassesThemIsRefusedAndNotStored) {
  const std::string longest_key(kMaxKeyBytes, 'k');
  const std::string longest_value(kMaxValueUnits, 'v');
  // Wine keeps a credential as a registry key named by its target, and such a name holds at most 255
  // characters: the longest key's target is refused there, where Windows takes up to 32767.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  const auto longest = storage_.set(longest_key, "x");
  if (wine) {
    EXPECT_EQ(longest, tl::unexpected(std::string("keychain write failed: Platform secure storage failure: "
                                                  "Windows error code 1168")));
  } else {
    ASSERT_TRUE(longest.has_value()) << longest.error();
    EXPECT_EQ(shown(storage_.get(longest_key)), "value x");
  }
  ASSERT_TRUE(storage_.set("pin", longest_value).has_value());
  EXPECT_EQ(shown(storage_.get("pin")), "value " + std::string(longest_value));
  // Clears the slot, so that the final "none" proves the two refused values below left nothing
  // behind.
  ASSERT_TRUE(storage_.remove("pin").has_value());

  // One byte over the limit fails while opening the entry, whereas a value that is too long fails
  // while writing; the prefixes keep the two apart.
  const auto long_key = storage_.set(longest_key + "k", "x");
  ASSERT_FALSE(long_key.has_value());
  EXPECT_TRUE(long_key.error().starts_with("keychain open failed: ")) << long_key.error();
  const auto long_value = storage_.set("pin", longest_value + "v");
  ASSERT_FALSE(long_value.has_value());
  EXPECT_TRUE(long_value.error().starts_with("keychain write failed: ")) << long_value.error();
  // The byte 0xFF never occurs in UTF-8, so this can't be converted to UTF-16 and must be refused,
  // not stored in altered form.
  EXPECT_EQ(storage_.set("pin", "\xFF"), tl::unexpected(std::string(
                                              "keychain write failed: Platform secure storage failure: the value is not UTF-8")));
  EXPECT_EQ(shown(storage_.get("pin")), "none");
}

// ---- The TCP printer.

struct Winsock {
  Winsock() {
    WSADATA data;
    // Socket calls in a process fail until WSAStartup has succeeded. It returns its error code
    // directly, so zero is the only success.
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Winsock() { WSACleanup(); }
  bool ok = false;
};

// A loopback listener that takes one connection and keeps what arrives until the peer closes.
class Sink {
 public:
  // Port 0 lets the system choose. If any step fails the constructor returns with port_ still 0
  // and no thread, so tests look at port() before they rely on the listener.
  explicit Sink(std::uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    int len = sizeof a;
    if (fd_ == INVALID_SOCKET || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    // The socket is already listening here, so a client may connect before the thread reaches
    // accept; the connection waits in the backlog.
    thread_ = std::thread([this] {
      const SOCKET c = accept(fd_, nullptr, nullptr);
      if (c == INVALID_SOCKET) {
        return;
      }
      accepted_ = true;
      char buf[4096];
      // recv gives 0 when the peer has closed in order and a negative value on an error; both end
      // the loop.
      for (int n = 0; (n = recv(c, buf, sizeof buf, 0)) > 0;) {
        got_.insert(got_.end(), buf, buf + n);
      }
      closesocket(c);
      // Set last, after the final change to got_. The atomic flag is what allows received() to
      // read the bytes from another thread without a lock.
      done_ = true;
    });
  }
  ~Sink() {
    closesocket(fd_);  // ends an accept that is still waiting
    // There is no thread when the constructor gave up early. If a connection was taken, the join
    // waits until the peer closes it.
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // What arrived once the peer closed, or nullopt when it did not within `bound`.
  std::optional<Bytes> received(std::chrono::milliseconds bound) {
    // The flag is tested before the clock, so data that is complete just as the time runs out
    // still counts.
    for (const auto until = Clock::now() + bound; !done_;) {
      if (Clock::now() >= until) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(10ms);
    }
    return got_;
  }
  [[nodiscard]] bool accepted() const { return accepted_; }

 private:
  SOCKET fd_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::thread thread_;
  Bytes got_;
  std::atomic<bool> accepted_{false};
  std::atomic<bool> done_{false};
};

// A port nothing listens on: one that was just bound and closed again.
std::uint16_t closed_port() {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  // The zeroed port asks the system for a free one, and getsockname reads it back. Winsock must be
  // started before this is called.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return ntohs(a.sin_port);
}

class TcpPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(winsock_.ok); }
  Winsock winsock_;
};

TEST_F(TcpPrinterTest, EveryByteValueArrivesUnchanged) {
  Sink sink;
  ASSERT_NE(sink.port(), 0);
  const Bytes all = all_byte_values();
  const auto r = tcp_print("127.0.0.1", sink.port(), 2000ms, 2000ms, all);
  ASSERT_TRUE(r.has_value()) << r.error();
  // received() returns bytes only after the peer has closed, so this also shows that tcp_print
  // ends its connection.
  EXPECT_EQ(sink.received(5s), std::optional<Bytes>{all});
}

TEST_F(TcpPrinterTest, ARefusedConnectCarriesTheSystemTextAndItsCode) {
  const Bytes payload{'x'};
  const auto r = tcp_print("127.0.0.1", closed_port(), 2000ms, 2000ms, payload);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("TCP connect failed: ")) << r.error();
  // The text between prefix and code is the system's own and depends on its language, so only the
  // two ends are compared.
  EXPECT_TRUE(r.error().ends_with(" (os error 10061)")) << r.error();  // WSAECONNREFUSED
  const auto probe = tcp_probe("127.0.0.1", closed_port(), 2000ms, 100ms);
  ASSERT_FALSE(probe.has_value());
  EXPECT_TRUE(probe.error().starts_with("unreachable: ")) << probe.error();
  EXPECT_TRUE(probe.error().ends_with(" (os error 10061)")) << probe.error();
}

TEST_F(TcpPrinterTest, AZeroConnectTimeoutFailsAtOnceWithoutConnecting) {
  Sink sink;
  const Bytes payload{'x'};
  const auto start = Clock::now();
  EXPECT_EQ(tcp_print("127.0.0.1", sink.port(), 0ms, 0ms, payload),
            tl::unexpected(std::string("TCP connect failed: timed out")));
  EXPECT_LT(Clock::now() - start, 500ms);
  // The listener would have taken a connection, so a late attempt gets time to show up before the
  // flag is read.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(sink.accepted());
}

TEST_F(TcpPrinterTest, AProbeOfAListeningPrinterWritesNothing) {
  Sink sink;
  ASSERT_TRUE(tcp_probe("127.0.0.1", sink.port(), 2000ms, 100ms).has_value());
  // An empty result differs from none: the probe did connect and close, and sent no bytes.
  EXPECT_EQ(sink.received(5s), std::optional<Bytes>{Bytes{}});
}

TEST_F(TcpPrinterTest, BadHostsKeepTheirPrefix) {
  const Bytes payload{'x'};
  const auto empty = tcp_print("", 9100, 100ms, 100ms, payload);
  ASSERT_FALSE(empty.has_value());
  // Windows would resolve "" to this computer; it is refused as a name that is not known.
  EXPECT_TRUE(empty.error().starts_with("Invalid host/port: ")) << empty.error();
  EXPECT_TRUE(empty.error().ends_with(" (os error 11001)")) << empty.error();  // WSAHOST_NOT_FOUND
  // The length 11 counts 9 address characters, the NUL and the x. Without it the string would end
  // at the NUL and name a valid host.
  EXPECT_EQ(tcp_print(std::string("127.0.0.1\0x", 11), 9100, 100ms, 100ms, payload),
            tl::unexpected(std::string("Invalid host/port: host holds a NUL character")));
}

// ---- The spooler: a RAW job on a queue of the stage's private cupsd, which sends each job to a
// loopback port (TORVIK_TEST_RAW_QUEUE and TORVIK_TEST_RAW_QUEUE_PORT).

class SpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(winsock_.ok);
    const char* queue = std::getenv("TORVIK_TEST_RAW_QUEUE");
    const char* port = std::getenv("TORVIK_TEST_RAW_QUEUE_PORT");
    // A variable set to nothing counts as unset. Skipping in SetUp keeps the test body from
    // running.
    if (queue == nullptr || *queue == '\0' || port == nullptr || *port == '\0') {
      GTEST_SKIP() << "TORVIK_TEST_RAW_QUEUE is not set (the test command's windows stage starts the queue)";
    }
    queue_ = queue;
    port_ = static_cast<std::uint16_t>(std::stoul(port));
  }
  Winsock winsock_;
  std::string queue_;
  std::uint16_t port_ = 0;
};

TEST_F(SpoolerTest, ARawJobArrivesByteForByteThroughEveryStage) {
  // The queue delivers to a fixed port, so the listener must be up before the job is sent.
  Sink printer(port_);
  ASSERT_EQ(printer.port(), port_);
  auto system = platform_print_system();
  auto queue = system->open_queue(queue_);
  ASSERT_TRUE(queue.has_value()) << queue.error();
  const Bytes all = all_byte_values();
  // The stages nest: the document is opened before the page and closed after it, with the bytes
  // written in between.
  ASSERT_TRUE((*queue)->start_doc("Torvik test label", "RAW").has_value());
  ASSERT_TRUE((*queue)->start_page().has_value());
  const auto written = (*queue)->write(all);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, all.size());
  (*queue)->end_page();
  const auto ended = (*queue)->end_doc();
  EXPECT_TRUE(ended.has_value()) << ended.error();
  (*queue)->close();
  // The job passes through the spooler and the scheduler before it reaches the port, hence the
  // longer wait.
  EXPECT_EQ(printer.received(20s), std::optional<Bytes>{all});
}

TEST_F(SpoolerTest, AQueueOfAnotherNameCannotBeOpened) {
  auto system = platform_print_system();
  const auto queue = system->open_queue(queue_ + "-missing");
  ASSERT_FALSE(queue.has_value());
  EXPECT_TRUE(queue.error().ends_with(" (os error 1801)")) << queue.error();  // ERROR_INVALID_PRINTER_NAME
}

// ---- The dump folder.

class DumpFolderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ec;
    // The error code overload doesn't throw, and the folder may not exist because some tests never
    // create it.
    fs::remove_all(root_, ec);
  }
  fs::path root_ = user_temp_dir() / unique("torvik-dump-test");
};

TEST_F(DumpFolderTest, TheUsersTemporaryFolderIsAnAbsoluteFolderThatExists) {
  const fs::path dir = user_temp_dir();
  EXPECT_TRUE(dir.is_absolute()) << dir.string();
  EXPECT_TRUE(fs::is_directory(dir)) << dir.string();
}

TEST_F(DumpFolderTest, MissingFoldersAreMadeAndEachWriteReplacesTheWholeFile) {
  auto folder = open_dump_folder(root_ / "a" / "b");
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "b"));
  const Bytes all = all_byte_values();
  ASSERT_TRUE((*folder)->write("label.tspl", all).has_value());
  const auto read = [&] {
    std::ifstream in(root_ / "a" / "b" / "label.tspl", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(), all);
  // Three bytes replace 1024, so leftovers of the longer file would show, and the 0D 0A pair would
  // reveal a text-mode write.
  ASSERT_TRUE((*folder)->write("label.tspl", Bytes{'A', 0x0D, 0x0A}).has_value());
  EXPECT_EQ(read(), (Bytes{'A', 0x0D, 0x0A}));
  // Only the file itself: no temporary left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "a" / "b"), fs::directory_iterator()), 1);
}

TEST_F(DumpFolderTest, AFolderThatIsAFileIsRefused) {
  fs::create_directories(root_);
  // The temporary stream is closed at the end of this statement, so a finished ordinary file
  // stands where the folder is asked for.
  std::ofstream(root_ / "plain") << "x";
  const auto folder = open_dump_folder(root_ / "plain");
  EXPECT_FALSE(folder.has_value());
}

}  // namespace
}  // namespace torvik::shell
