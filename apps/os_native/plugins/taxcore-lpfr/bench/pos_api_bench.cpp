// Requests per second and latency of GET /api/v3/status and /api/v3/attention on loopback, with 1, 4
// and 16 keep-alive connections, each a closed loop for a fixed time. Without a card it measures the
// frame (layers, routing, the status record with no card). With the card simulator behind pcscd
// (TORVIK_CARD_SIM_CONTROL set) it measures status with a connected card (three card exchanges each),
// then the same while another thread signs invoices back to back under `card_lock`: status must wait
// at most for the one exchange in flight, never for a whole signing. Prints its figures; it checks nothing.
//
//   lpfr_pos_api_bench [--seconds S] [--sign-delay-ms MS]
//
// --sign-delay-ms makes the simulator hold back each Sign Invoice answer, as a real card's signing
// takes time on the chip.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "database/database.hpp"
#include "server/api_error.hpp"
#include "server/backend.hpp"
#include "server/pos_api.hpp"
#include "smartcard/invoice.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lpfr::pos_api::PosApiBackend;

// ---- A backend with no card, for the frame's own cost.

class NoCardBackend final : public PosApiBackend {
 public:
  bool is_connected() override { return false; }
  bool is_card_present() override { return false; }
  bool check_card_present() override { return false; }
  bool is_pin_verified() override { return false; }
  // Ignored: is_pin_verified stays false whatever is set here.
  void set_pin_verified(bool) override {}
  std::optional<lpfr::TaxpayerInfo> taxpayer_info() override { return std::nullopt; }
  std::optional<std::string> mrc() override { return std::string("01-0001-MRC00001"); }
  std::optional<std::string> api_url() override { return std::nullopt; }
  lpfr::Result<lpfr::AmountStatus> amount_status() override { return fail<lpfr::AmountStatus>(); }
  lpfr::Result<lpfr::CardVersion> get_version() override { return fail<lpfr::CardVersion>(); }
  lpfr::Result<lpfr::InvoiceResult> get_last_signed_invoice() override { return fail<lpfr::InvoiceResult>(); }
  lpfr::Result<bool> verify_pin(std::string_view) override { return fail<bool>(); }
  lpfr::Result<std::uint8_t> pin_tries_left() override { return fail<std::uint8_t>(); }
  lpfr::Timestamp sdc_now() override { return lpfr::Timestamp::from_sys(std::chrono::system_clock::now()); }
  // An empty optional is a success that holds nothing, unlike fail(), which is an error.
  lpfr::Result<std::optional<lpfr::TaxpayerInfo>> get_active_taxpayer() override { return std::nullopt; }
  lpfr::Result<std::optional<lpfr::TaxRates>> get_tax_rates(std::string_view) override { return std::nullopt; }
  lpfr::Result<lpfr::Configuration> get_environment_parameters() override { return fail<lpfr::Configuration>(); }
  lpfr::Result<lpfr::ConnectResult> connect(const lpfr::SecretText&) override { return fail<lpfr::ConnectResult>(); }

 private:
  template <class T>
  static lpfr::Result<T> fail() {
    // One error serves every card call; T only fits it to the caller's return type.
    return tl::unexpected(lpfr::LpfrError::smartcard("No card connected"));
  }
};

// A connect flow that only connects the card (the bench has no certificate or TaxCore).
class CardOnlyFlow final : public lpfr::ConnectFlow {
 public:
  explicit CardOnlyFlow(std::shared_ptr<lpfr::Smartcard> card) : card_(std::move(card)) {}
  boost::asio::awaitable<lpfr::Result<lpfr::ConnectResult>> connect(lpfr::SecretText pin) override {
    // There is no suspension point here, so the thread that runs the coroutine is held until the
    // card has answered.
    co_return card_->connect(pin.reveal());
  }
  boost::asio::awaitable<lpfr::Result<lpfr::Configuration>> get_environment_parameters() override {
    // This flow keeps no configuration, so the call fails each time. The bench itself requests
    // only the attention and status paths.
    co_return tl::unexpected(lpfr::LpfrError::smartcard("No configuration found in database. Please connect first."));
  }

 private:
  std::shared_ptr<lpfr::Smartcard> card_;
};

// ---- A keep-alive client: one connection, reopened when the server closes it.

class Connection {
 public:
  // Opens nothing; the first get() connects.
  explicit Connection(std::uint16_t port) : port_(port) {}
  ~Connection() { close(); }
  // A copy would close the same descriptor a second time.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One GET; false when the exchange failed.
  bool get(const std::string& request) {
    // The server may have closed a kept connection since the last request, which shows only when
    // it is used, so a failed exchange gets one more try on a new socket. A failed connect is not
    // retried. Sending twice is harmless for these GETs, which change nothing.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !open()) {
        return false;
      }
      if (exchange(request)) {
        return true;
      }
      close();
    }
    return false;
  }

 private:
  bool open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Used to turn on TCP_NODELAY: otherwise the kernel may hold back small requests, and that
    // wait would appear in the latencies.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Each receive waits at most 30 seconds, so a silent server gives a failed request instead of
    // a thread that never joins.
    timeval tv{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close();
      return false;
    }
    // Bytes left from the old connection would be read as the start of the first answer on the new
    // one.
    buffer_.clear();
    return true;
  }
  void close() {
    // Does nothing when already closed, so exchange(), get() and the destructor can each call it.
    // The -1 tells get() to open again.
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  bool exchange(const std::string& request) {
    // A partial send counts as a failure. MSG_NOSIGNAL turns a write to a closed connection into
    // an error instead of a SIGPIPE that would end the bench.
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return false;
    }
    std::size_t head_end = std::string::npos;
    // The head may arrive in several pieces, or already lie in the buffer, so the buffer is
    // searched before more is read.
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) {
        return false;
      }
    }
    const std::string head = buffer_.substr(0, head_end);
    std::size_t length = 0;
    // Header names are matched in these two spellings only. With neither of them the body is taken
    // as empty.
    for (std::string_view key : {"Content-Length: ", "content-length: "}) {
      if (const auto at = head.find(key); at != std::string::npos) {
        length = std::stoul(head.substr(at + key.size()));
      }
    }
    const bool closing = head.find("Connection: close") != std::string::npos;
    // The 4 is the blank line's "\r\n\r\n". With head_end at 150 and a body of 20 bytes, the
    // answer is complete at 174.
    while (buffer_.size() < head_end + 4 + length) {
      if (!fill()) {
        return false;
      }
    }
    // Any other status is a failure. The unread answer can stay in the buffer, since get() closes
    // the connection and open() clears it.
    if (!head.starts_with("HTTP/1.1 200")) {
      return false;
    }
    // Removes this one answer; bytes that came after it stay for the next call.
    buffer_.erase(0, head_end + 4 + length);
    // Closing now spares the next get() a first try on a socket the server is giving up.
    if (closing) {
      close();
    }
    return true;
  }
  bool fill() {
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // End of stream, an error and the receive timeout all end here as false.
    if (n <= 0) {
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::uint16_t port_;
  int fd_ = -1;
  std::string buffer_;
};

// requests counts successful exchanges only, and the latencies come from those alone. With no
// success the three latency figures stay 0.
struct Figures {
  std::size_t requests = 0;
  std::size_t failures = 0;
  double seconds = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
};

// Each thread sends its next request only after the last answer, so a slower server also receives
// fewer requests. The threads record into vectors of their own, and these are merged and sorted
// after the join.
Figures run_load(std::uint16_t port, const std::string& path, int connections, std::chrono::milliseconds duration) {
  // No Connection header is needed: HTTP/1.1 keeps the connection open by default.
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Sized before the threads start and not resized after, so each thread can hold a reference to
  // its own vector without a lock.
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
  std::atomic<std::size_t> failures{0};
  const auto start = Clock::now();
  const auto end = start + duration;
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    // c is copied because the loop moves on while the thread runs. The other captures are
    // references, which stay valid until the join below.
    threads.emplace_back([&, c] {
      Connection conn(port);
      auto& mine = latencies[static_cast<std::size_t>(c)];
      // The time is checked between requests, so the last one may finish after the end.
      while (Clock::now() < end) {
        const auto t0 = Clock::now();
        // The measured time includes a reconnect if one was needed. Failed requests are counted
        // but not timed.
        if (!conn.get(request)) {
          ++failures;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  Figures f;
  // Taken after the join, not from the planned duration, because the last requests run over and
  // are counted too.
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto& l : latencies) {
    all.insert(all.end(), l.begin(), l.end());
  }
  f.requests = all.size();
  f.failures = failures;
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    // Positions in the sorted list: with 200 latencies p50 is index 100 and p99 is index 198. A
    // single latency gives index 0 for both.
    f.p50_ms = all[all.size() / 2];
    f.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    f.max_ms = all.back();
  }
  return f;
}

void print(std::string_view what, int connections, const Figures& f) {
  fmt::print("{:<44} {:>3} conn  {:>9.0f} req/s  p50 {:>8.3f} ms  p99 {:>8.3f} ms  max {:>8.3f} ms  ({} req, {} failed)\n",
             what, connections, static_cast<double>(f.requests) / f.seconds, f.p50_ms, f.p99_ms, f.max_ms, f.requests,
             f.failures);
  // Flushed so that each result shows as its run ends, even when the output goes to a pipe.
  std::fflush(stdout);
}

// Sends one command on a new connection and returns one answer line without its newline. A failed
// connection gives an empty string, which the callers that check for "ok" take as a failure. The
// address is HOST:PORT with a numeric IPv4 host, since inet_pton looks up no names.
std::string control(const std::string& address, const std::string& line) {
  const auto colon = address.rfind(':');
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
  ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &a.sin_addr);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string out = line + "\n";
    (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    char c = 0;
    // One byte at a time, so reading stops at the newline without waiting for the simulator to
    // close the connection.
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') {
      answer += c;
    }
  }
  ::close(fd);
  return answer;
}

// Signs invoices back to back, each whole signing under card_lock: AmountStatus, Sign Invoice and the
// TaxCore key read, as one signing asks of the card.
struct SigningLoad {
  // Atomic because the main thread sets it, and reads signed_count, while the signer is running.
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> signed_count{0};
  std::atomic<std::size_t> failed{0};
  // Not guarded: the signer alone appends, and main reads it after the join.
  std::vector<double> lock_hold_ms;
};

void sign_back_to_back(const lpfr::ProcessorState& state, lpfr::Smartcard& card, const std::string& tin,
                       SigningLoad& load) {
  // One item at 1 under a single 20 percent rate labelled A, paid in cash. Request and taxes are
  // the same for each signing, so they are worked out once; only the time passed to the APDU
  // changes.
  lpfr::TaxRateGroup group;
  group.valid_from = "2024-01-01T00:00:00Z";
  group.group_id = 1;
  group.tax_categories = {lpfr::TaxCategoryInfo{"VAT", 0, {lpfr::TaxRateInfo{20.0, "A"}}, 1}};
  lpfr::InvoiceData request;
  request.payment = {lpfr::Payment{1.0, lpfr::PaymentType::Cash}};
  lpfr::InvoiceItem item;
  item.name = "bench";
  item.labels = {"A"};
  item.quantity = lpfr::ItemNumber::from_number(1);
  item.unit_price = lpfr::ItemNumber::from_number(1);
  item.total_amount = lpfr::ItemNumber::from_number(1);
  request.items = {item};
  const auto items = lpfr::compute_tax_items(group, request);
  while (!load.stop) {
    // A failed try means another thread has the card. Yielding and trying again lets the loop see
    // stop, which a blocking wait would not.
    auto guard = card.card_lock().try_lock();
    if (!guard) {
      std::this_thread::yield();
      continue;
    }
    // Started once the lock is held, so the figure is the time it is kept, not the time spent
    // waiting for it.
    const auto t0 = Clock::now();
    // The card steps run in order, and each is skipped once an earlier one has failed. Building
    // the APDU needs no card and is done either way.
    bool ok = card.amount_status().has_value();
    const auto apdu = lpfr::build_sign_invoice_apdu_hex(state.sdc_time()->now_millis(), tin, request, group, items);
    ok = ok && apdu.has_value();
    if (ok) {
      const auto answer = lpfr::execute_apdu(card, "SignInvoice", *apdu);
      // 9000 is the ISO 7816 status word for success, here as the last four hex digits of the
      // answer.
      ok = answer && answer->ends_with("9000");
    }
    ok = ok && lpfr::get_taxcore_public_key(card).has_value();
    // Failed rounds are timed as well, since they also kept others from the card.
    load.lock_hold_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // Released before the counting; otherwise the guard would hold the card to the end of the
    // round.
    guard->release();
    (ok ? load.signed_count : load.failed)++;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 2;
  int sign_delay_ms = 0;
  // Flags are read in pairs with their values: an unknown flag is skipped with its value, and a
  // last flag with no value is ignored. Text that is not a number reads as 0, which becomes 1
  // second or no delay.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--seconds") {
      seconds = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--sign-delay-ms") {
      sign_delay_ms = std::max(0, std::atoi(argv[i + 1]));
    }
  }
  const auto duration = std::chrono::milliseconds(seconds * 1000);
  // Request log lines would measure the console, not the server.
  lpfr::api_logger()->set_level(spdlog::level::err);
  lpfr::card_logger()->set_level(spdlog::level::err);

  fmt::print("POS API on loopback, {} s per run, keep-alive connections, closed loop\n\n", seconds);
  {
    // Port 0 lets the system choose a free port; listener->port() then tells which one.
    auto bound = lpfr::pos_api::PosApiListener::bind(
        lpfr::pos_api::pos_api_router({std::make_shared<NoCardBackend>(), {}}), "127.0.0.1", 0);
    if (!bound) {
      fmt::print(stderr, "bind: {}\n", bound.error());
      return 1;
    }
    auto listener = std::move(*bound);
    // listen() blocks until stop(), so it gets a thread of its own.
    std::thread serving([&] { (void)listener->listen(); });
    const auto port = static_cast<std::uint16_t>(listener->port());
    for (const std::string path : {"/api/v3/attention", "/api/v3/status"}) {
      for (const int c : {1, 4, 16}) {
        print("GET " + path + " (no card)", c, run_load(port, path, c, duration));
      }
    }
    // stop() must come before the join, because the thread ends only when listen() returns.
    listener->stop();
    serving.join();
  }

  const char* sim = std::getenv("TORVIK_CARD_SIM_CONTROL");
  // Unset and empty are treated alike. The runs without a card are already printed, so this is a
  // normal end.
  if (sim == nullptr || *sim == '\0') {
    fmt::print("\nTORVIK_CARD_SIM_CONTROL is not set: no card runs.\n");
    return 0;
  }
  const std::string sim_address = sim;
  const std::string tin = "100200300";
  // Brings the simulator to a known state whatever an earlier run left in it. The order is kept
  // and the first answer other than "ok" ends the bench. The PIN must match the one given to
  // connect(), and the TIN the one used for signing.
  for (const std::string line : {"insert", "await present 10000", "force clear", "delay clear", "set pin 1234",
                                 "set tries 3", "set uid AB12CD34", "set tin 100200300", "set limit 0", "set sum 0"}) {
    if (!control(sim_address, line).starts_with("ok")) {
      fmt::print(stderr, "simulator: {} failed\n", line);
      return 1;
    }
  }
  // mkdtemp writes the chosen name over the six X's, so this has to be a writable array.
  char dir_template[] = "/tmp/lpfr-pos-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    return 1;
  }
  const std::filesystem::path dir = dir_template;
  auto db = lpfr::Database::open(dir);
  if (!db) {
    fmt::print(stderr, "store: {}\n", db.error().display());
    return 1;
  }
  auto store = std::make_shared<const lpfr::Database>(std::move(*db));
  auto state = std::make_shared<lpfr::ProcessorState>(lpfr::ProcessorStateOptions{.data_dir = dir, .database = store});
  lpfr::SmartcardOptions options;
  options.mrc = "01-0001-MRC00001";
  const char* reader = std::getenv("TORVIK_PCSC_READER");
  options.selected_reader = reader != nullptr && *reader != '\0' ? reader : "Virtual PCD 00 00";
  auto card = std::make_shared<lpfr::Smartcard>(lpfr::pcsc::system_api(), options);
  // Connected before the server starts, so that the first status request already meets a connected
  // card.
  if (auto c = card->connect("1234"); !c) {
    fmt::print(stderr, "connect: {}\n", c.error().display());
    return 1;
  }
  // The backend is given this pool's executor, so the pool is joined only after the listener has
  // stopped.
  boost::asio::thread_pool scheduler(2);
  auto backend = lpfr::pos_api::make_smartcard_backend(
      {card, state, std::make_shared<CardOnlyFlow>(card), scheduler.get_executor()});
  auto bound = lpfr::pos_api::PosApiListener::bind(lpfr::pos_api::pos_api_router({backend, {}}), "127.0.0.1", 0);
  if (!bound) {
    return 1;
  }
  auto listener = std::move(*bound);
  std::thread serving([&] { (void)listener->listen(); });
  const auto port = static_cast<std::uint16_t>(listener->port());

  fmt::print("\nwith the simulated card connected and unlocked (3 card exchanges per status)\n");
  for (const int c : {1, 4, 16}) {
    print("GET /api/v3/status (card, idle)", c, run_load(port, "/api/v3/status", c, duration));
  }

  // Set after the idle runs, so those are measured without it. With 0 the earlier "delay clear"
  // still stands.
  if (sign_delay_ms > 0) {
    (void)control(sim_address, fmt::format("delay 13 {}", sign_delay_ms));
  }
  fmt::print("\nwhile signing runs at full rate under card_lock{}\n",
             sign_delay_ms > 0 ? fmt::format(" (Sign Invoice answered after {} ms)", sign_delay_ms) : "");
  for (const int c : {1, 4, 16}) {
    // New for each run, so the counts and hold times of one connection count do not mix with the
    // next.
    SigningLoad load;
    std::thread signer([&] { sign_back_to_back(*state, *card, tin, load); });
    // Gives the signer time to get going, so the load is measured against signing already under
    // way.
    std::this_thread::sleep_for(200ms);
    // Signings from the warm-up are left out of the rate: 12 before and 112 after make 100,
    // divided by the measured seconds of the run.
    const std::size_t before = load.signed_count;
    const Figures f = run_load(port, "/api/v3/status", c, duration);
    const std::size_t during = load.signed_count - before;
    // The order matters: the count is taken first, then the signer is told to stop, and
    // lock_hold_ms is read only after the join.
    load.stop = true;
    signer.join();
    print("GET /api/v3/status (card, signing)", c, f);
    auto hold = load.lock_hold_ms;
    std::sort(hold.begin(), hold.end());
    // Unlike the rate, the hold times and the failures cover the signer's whole life, warm-up
    // included.
    fmt::print("{:<44}           {:>9.1f} signings/s, card_lock held p50 {:.3f} ms, max {:.3f} ms ({} failed)\n",
               "  signing beside it", static_cast<double>(during) / f.seconds, hold.empty() ? 0.0 : hold[hold.size() / 2],
               hold.empty() ? 0.0 : hold.back(), load.failed.load());
  }
  (void)control(sim_address, "delay clear");
  // The server is stopped and its thread joined before the pool, and the store's folder is removed
  // last. A failed removal is ignored and does not change the exit code.
  listener->stop();
  serving.join();
  scheduler.join();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
