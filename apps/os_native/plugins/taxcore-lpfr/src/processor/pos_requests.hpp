// The answers given for POS RequestIds, shared by the POS API's invoice handler and the offline
// fiscalization command: one request id is worked on by one caller at a time, and an answer once
// given is the answer for that id from then on. Answers live in the store's pos_requests table; one
// whose store write failed after the card signed is kept in memory (and written again at the next
// look-up), so a retry still gets it and never signs the sale again.
//
// Use: hold `lock(id)` across find → sign → keep.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.hpp"
#include "error.hpp"
#include "utils/keyed_lock.hpp"

namespace lpfr {

class PosRequestLedger {
 public:
  [[nodiscard]] boost::asio::awaitable<KeyedAsyncLock::Guard> lock(std::string request_id) {
    auto g = co_await locks_.lock(std::move(request_id));
    co_return g;
  }

  // The answer given for `request_id`: the stored one, else one kept in memory (which is written to
  // the store now, when it can be). A store read failure is returned as it is.
  [[nodiscard]] Result<std::optional<std::string>> find(const Database& db, std::string_view request_id);

  // Records the answer of a sale the card signed: in the store, or, when that fails, in memory with
  // an Error line on "lpfr::api". Never fails.
  void keep(const Database& db, std::string_view request_id, const std::string& answer_json);

  [[nodiscard]] std::size_t unsaved_for_testing() const;

 private:
  KeyedAsyncLock locks_;
  mutable std::mutex m_;
  std::map<std::string, std::string, std::less<>> unsaved_;
};

}  // namespace lpfr
