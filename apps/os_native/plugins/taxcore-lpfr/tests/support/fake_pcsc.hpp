// A PC/SC resource manager in memory, for the codes the real stack cannot produce on demand. It holds
// readers with or without a card, a minimal TaxCore card (applet selection and PIN check), scripted
// failures per call, and a record of every call the transport made.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "smartcard/pcsc.hpp"
#include "codec/hex.hpp"

namespace lpfr::testing {

// Answers the PC/SC calls from tables kept in memory and records them, so a test scripts the
// set-up first, runs the transport and then reads the records. Establishing a context gives the id
// that connect needs, and connect gives the handle that transmit and disconnect look up. Scripted
// failures come before the simulated behaviour in the calls that consult failure(). One mutex
// guards the tables, and the getters return copies, so tests may read them while other threads are
// calling.
class FakeApi final : public pcsc::Api {
 public:
  enum class Call { Establish, IsValid, Release, ListReaders, StatusChange, Connect, Transmit, Disconnect };

  struct Reader {
    std::string name;
    bool card = false;
  };
  struct ConnectCall {
    std::string reader;
    std::uint32_t share_mode;
    std::uint32_t protocols;
  };
  struct DisconnectCall {
    pcsc::RawHandle handle;
    std::uint32_t disposition;
  };

  // ---- set-up (before the code under test runs, or between its calls)

  void set_readers(std::vector<Reader> readers) {
    // Handles already open are left alone: transmit looks only at handles_, so taking a card away
    // here shows in status changes and new connects, not in exchanges on an open handle.
    std::lock_guard l(m_);
    readers_ = std::move(readers);
  }
  // The next `times` calls of `call` fail with `code`.
  void fail_next(Call call, pcsc::Code code, int times = 1) {
    std::lock_guard l(m_);
    for (int i = 0; i < times; ++i) {
      // Queued per kind of call and used up one per call, so repeated fail_next calls add up and
      // different codes come out in the order they were queued.
      failures_[call].push_back(code);
    }
  }
  // Every call of `call` fails with `code` until cleared with kSuccess.
  void fail_always(Call call, pcsc::Code code) {
    std::lock_guard l(m_);
    always_[call] = code;
  }
  // The next transmissions are answered with these hexadecimal texts instead of the card's own answer.
  void answer_next(std::string hex) {
    std::lock_guard l(m_);
    // One text serves one transmission. It is taken only once the call has passed the scripted
    // failure, the handle check and the reset check, so a failed call leaves it for the next.
    answers_.push_back(std::move(hex));
  }
  // Every context established so far stops being valid (the service restarted).
  void invalidate_contexts() {
    std::lock_guard l(m_);
    for (auto& [id, valid] : contexts_) {
      // The entries are marked, not erased: open_contexts still counts them until they are
      // released.
      valid = false;
    }
  }
  void set_card_pin(std::string pin) {
    std::lock_guard l(m_);
    pin_ = std::move(pin);
  }
  void set_protocol(std::uint32_t protocol) {
    std::lock_guard l(m_);
    protocol_ = protocol;
  }
  void set_transmit_delay(std::chrono::milliseconds d) {
    std::lock_guard l(m_);
    delay_ = d;
  }

  // ---- what the code under test did

  std::vector<std::string> transmitted() const {  // upper-case hexadecimal, in order
    std::lock_guard l(m_);
    return transmitted_;
  }
  std::vector<ConnectCall> connects() const {
    std::lock_guard l(m_);
    return connects_;
  }
  std::vector<DisconnectCall> disconnects() const {
    std::lock_guard l(m_);
    return disconnects_;
  }
  int calls(Call call) const {
    std::lock_guard l(m_);
    // Calls that ended in a scripted failure are counted too. A lookup with find leaves the map
    // unchanged, as a const method must.
    auto it = counts_.find(call);
    return it == counts_.end() ? 0 : it->second;
  }
  int open_contexts() const {
    std::lock_guard l(m_);
    return static_cast<int>(contexts_.size());
  }
  std::vector<std::uint32_t> transmit_protocols() const {
    std::lock_guard l(m_);
    return transmit_protocols_;
  }
  bool saw_overlapping_transmissions() const { return overlap_.load(); }
  // "connect READER", "transmit", "disconnect", in the order they happened.
  std::vector<std::string> events() const {
    std::lock_guard l(m_);
    return events_;
  }
  // A card reset made by another PC/SC client: every open handle on `reader` sees it once.
  void reset_by_other_client(const std::string& reader) {
    std::lock_guard l(m_);
    for (auto& [id, h] : handles_) {
      // The "or" keeps a reset that is already pending on a handle of another reader.
      h.reset_seen = h.reset_seen || h.reader == reader;
    }
  }

  // ---- pcsc::Api

  pcsc::Code establish_context(pcsc::RawContext& out) override {
    std::lock_guard l(m_);
    if (auto f = failure(Call::Establish)) {
      return *f;
    }
    out = next_id_++;
    contexts_[out] = true;
    return pcsc::kSuccess;
  }

  pcsc::Code is_valid_context(pcsc::RawContext context) override {
    std::lock_guard l(m_);
    if (auto f = failure(Call::IsValid)) {
      return *f;
    }
    auto it = contexts_.find(context);
    // A released or unknown context and one marked by invalidate_contexts give the same code.
    return it != contexts_.end() && it->second ? pcsc::kSuccess : pcsc::kInvalidHandle;
  }

  pcsc::Code release_context(pcsc::RawContext context) override {
    std::lock_guard l(m_);
    // Counted here directly and not through failure(), so codes scripted for Release have no
    // effect.
    ++counts_[Call::Release];
    return contexts_.erase(context) == 1 ? pcsc::kSuccess : pcsc::kInvalidHandle;
  }

  pcsc::Code list_readers(pcsc::RawContext, std::span<char> buffer, std::size_t& length) override {
    std::lock_guard l(m_);
    if (auto f = failure(Call::ListReaders)) {
      return *f;
    }
    if (readers_.empty()) {
      return pcsc::kNoReadersAvailable;
    }
    // PC/SC's multi-string: each name ends in a NUL and one more NUL ends the list. A single
    // reader "R1" gives 'R', '1', NUL, NUL, so length becomes 4.
    std::string multi;
    for (const auto& r : readers_) {
      multi += r.name;
      multi += '\0';
    }
    multi += '\0';
    if (multi.size() > buffer.size()) {
      return pcsc::kInsufficientBuffer;
    }
    std::copy(multi.begin(), multi.end(), buffer.begin());
    length = multi.size();
    return pcsc::kSuccess;
  }

  pcsc::Code get_status_change(pcsc::RawContext, std::uint32_t timeout_ms,
                               std::span<pcsc::ReaderState> states) override {
    std::lock_guard l(m_);
    // Kept before the scripted failure is looked up, so a failing call leaves its timeout too. The
    // call itself answers at once and does not wait.
    last_status_timeout_ = timeout_ms;
    if (auto f = failure(Call::StatusChange)) {
      return *f;
    }
    for (auto& s : states) {
      const Reader* r = find_reader(s.reader);
      if (r == nullptr) {
        // States earlier in the span have already been filled in when an unknown name ends the
        // call.
        return pcsc::kUnknownReader;
      }
      constexpr std::uint32_t kChanged = 0x0002;
      constexpr std::uint32_t kEmpty = 0x0010;
      s.event_state = (r->card ? pcsc::kStatePresent : kEmpty) | kChanged;
    }
    return pcsc::kSuccess;
  }

  pcsc::Code connect(pcsc::RawContext context, const char* reader, std::uint32_t share_mode,
                     std::uint32_t preferred_protocols, pcsc::RawHandle& out, std::uint32_t& active_protocol) override {
    std::lock_guard l(m_);
    // Recorded before any check, so connects() also lists refused attempts, while events() gets a
    // "connect" only on success.
    connects_.push_back({reader, share_mode, preferred_protocols});
    if (auto f = failure(Call::Connect)) {
      return *f;
    }
    // Only presence is checked: a context marked by invalidate_contexts but not yet released can
    // still connect.
    if (!contexts_.contains(context)) {
      return pcsc::kInvalidHandle;
    }
    const Reader* r = find_reader(reader);
    if (r == nullptr) {
      return pcsc::kUnknownReader;
    }
    if (!r->card) {
      return pcsc::kNoSmartcard;
    }
    out = next_id_++;
    handles_[out] = Handle{reader, false};
    events_.push_back("connect " + std::string(reader));
    active_protocol = protocol_;
    return pcsc::kSuccess;
  }

  pcsc::Code transmit(pcsc::RawHandle card, std::uint32_t protocol, std::span<const std::uint8_t> send,
                      std::span<std::uint8_t> receive, std::size_t& received) override {
    // Counted before m_ is taken, because the lock would serialise the callers and hide the
    // overlap. A second thread that enters while the first sleeps or waits for the lock finds a
    // count of 1 and sets the flag for good.
    if (in_transmit_.fetch_add(1) != 0) {
      overlap_ = true;
    }
    std::chrono::milliseconds delay{};
    {
      std::lock_guard l(m_);
      delay = delay_;
    }
    // The sleep runs without m_, so other calls can go on during a slow exchange.
    if (delay.count() > 0) {
      std::this_thread::sleep_for(delay);
    }
    std::lock_guard l(m_);
    in_transmit_.fetch_sub(1);
    // Recorded before the failure and handle checks, so transmitted() shows what was sent even
    // when the call then fails.
    transmitted_.push_back(encode_hex_upper(send));
    transmit_protocols_.push_back(protocol);
    events_.push_back("transmit");
    if (auto f = failure(Call::Transmit)) {
      return *f;
    }
    auto h = handles_.find(card);
    if (h == handles_.end()) {
      return pcsc::kInvalidHandle;
    }
    if (h->second.reset_seen) {  // as pcsc-lite and WinSCard report a reset made through another handle
      // Cleared as it is reported, so the next transmission on this handle goes through.
      h->second.reset_seen = false;
      return pcsc::kResetCard;
    }
    std::string answer;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    } else {
      answer = card_answer(transmitted_.back());
    }
    auto bytes = decode_hex(answer);
    // A scripted text that is not valid hexadecimal ends in the same code as an answer too long
    // for the buffer.
    if (!bytes || bytes->size() > receive.size()) {
      return pcsc::kInsufficientBuffer;
    }
    std::copy(bytes->begin(), bytes->end(), receive.begin());
    received = bytes->size();
    return pcsc::kSuccess;
  }

  pcsc::Code disconnect(pcsc::RawHandle card, std::uint32_t disposition) override {
    std::lock_guard l(m_);
    disconnects_.push_back({card, disposition});
    events_.push_back("disconnect");
    ++counts_[Call::Disconnect];
    auto h = handles_.find(card);
    if (h == handles_.end()) {
      return pcsc::kInvalidHandle;
    }
    // Copied because erasing the entry invalidates h. The closing handle goes first, so that the
    // reset below marks only the other handles on that reader.
    const std::string reader = h->second.reader;
    handles_.erase(h);
    if (disposition == pcsc::kResetOnDisconnect) {
      for (auto& [id, other] : handles_) {
        other.reset_seen = other.reset_seen || other.reader == reader;
      }
    }
    return pcsc::kSuccess;
  }

  std::uint32_t last_status_timeout() const {
    std::lock_guard l(m_);
    return last_status_timeout_;
  }

 private:
  // Counts the call and gives the scripted failure for it, if any. The caller holds m_.
  std::optional<pcsc::Code> failure(Call call) {
    ++counts_[call];
    // A standing failure wins and leaves the queued ones untouched; they resume once it is cleared
    // with kSuccess.
    if (auto a = always_.find(call); a != always_.end() && a->second != pcsc::kSuccess) {
      return a->second;
    }
    auto& q = failures_[call];
    if (q.empty()) {
      return std::nullopt;
    }
    const pcsc::Code c = q.front();
    q.pop_front();
    return c;
  }

  const Reader* find_reader(const char* name) const {
    auto it = std::find_if(readers_.begin(), readers_.end(), [&](const Reader& r) { return r.name == name; });
    // Points into readers_, so it holds only while the caller keeps m_: set_readers replaces the
    // vector.
    return it == readers_.end() ? nullptr : &*it;
  }

  // SELECT of any applet: 9000. VERIFY (88 11): 9000 for the right digits, 63Cx with the tries left
  // otherwise. Anything else: 6D00 (instruction not supported).
  std::string card_answer(const std::string& apdu) {
    if (apdu.starts_with("00A40400")) {
      return "9000";
    }
    // Ten hex characters of header and length plus four data bytes make 18. The loop keeps the low
    // half of each byte: data 01020304 gives "1234".
    if (apdu.starts_with("8811000004") && apdu.size() == 18) {
      std::string digits;
      for (std::size_t i = 10; i < 18; i += 2) {
        digits += apdu[i + 1];
      }
      if (digits == pin_) {
        tries_ = 3;
        return "9000";
      }
      // Stops at 0, so from three tries wrong PINs answer 63C2, 63C1, 63C0 and then 63C0 again.
      // The right PIN sets the count back to 3, also from 0.
      if (tries_ > 0) {
        --tries_;
      }
      return "63C" + std::to_string(tries_);
    }
    return "6D00";
  }

  struct Handle {
    std::string reader;
    bool reset_seen = false;
  };

  // Not recursive: the private helpers rely on the caller's lock and must not call the public
  // methods, which take it themselves.
  mutable std::mutex m_;
  std::vector<Reader> readers_;
  std::map<pcsc::RawHandle, Handle> handles_;
  std::vector<std::string> events_;
  std::map<Call, std::deque<pcsc::Code>> failures_;
  std::map<Call, pcsc::Code> always_;
  std::map<Call, int> counts_;
  std::deque<std::string> answers_;
  std::map<pcsc::RawContext, bool> contexts_;
  std::vector<std::string> transmitted_;
  std::vector<std::uint32_t> transmit_protocols_;
  std::vector<ConnectCall> connects_;
  std::vector<DisconnectCall> disconnects_;
  std::string pin_ = "1234";
  // Belongs to the fake as a whole: neither a reconnect, a reset nor set_card_pin restores it.
  int tries_ = 3;
  std::uint32_t protocol_ = pcsc::kProtocolT1;
  std::uint32_t last_status_timeout_ = 0xFFFFFFFF;
  std::chrono::milliseconds delay_{0};
  // Shared by contexts and handles and only ever raised, so a stale id never matches a newer
  // entry: a first context gets 0x1000 and a handle opened next 0x1001.
  std::uintptr_t next_id_ = 0x1000;
  std::atomic<int> in_transmit_{0};
  std::atomic<bool> overlap_{false};
};

}  // namespace lpfr::testing
