// Shared pieces of the monitor tests: an event sink that records what the interface would receive, a
// real store with taxpayer rows, and the handle that the monitor looks its state up through.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/store_fixture.hpp"
#include "processor/app_handle.hpp"
#include "database/database.hpp"
#include "smartcard/smartcard.hpp"

namespace lpfr::testing {

struct Emitted {
  std::string event;
  std::string payload;
  friend bool operator==(const Emitted&, const Emitted&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Emitted& e) { return os << e.event << " " << e.payload; }

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard l(m_);
      events_.push_back({std::string(event), std::move(payload_json)});
    }
    cv_.notify_all();
  }
  std::vector<Emitted> events() const {
    std::lock_guard l(m_);
    return events_;
  }
  // Waits up to `bound` until `count` events have arrived; answers whether they did.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock l(m_);
    return cv_.wait_for(l, bound, [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<Emitted> events_;
};

inline TaxpayerInfo taxpayer(const std::string& uid) {
  TaxpayerInfo t;
  t.uid = uid;
  t.tin = "100000001";
  t.common_name = "Monitor Test " + uid;
  t.organization = "Monitor d.o.o.";
  return t;
}

// The uid of every row of `taxpayer_info` with its active mark, "UID=1" or "UID=0", ordered by uid.
inline std::vector<std::string> taxpayer_marks(const Database& db) {
  auto c = db.connection();
  EXPECT_TRUE(c.has_value());
  std::vector<std::string> out;
  for (const auto& row : rows_of(**c, "SELECT uid, active FROM taxpayer_info ORDER BY uid")) {
    out.push_back(row.at(0) + "=" + row.at(1));
  }
  return out;
}

inline void run_sql(const Database& db, std::string_view sql) {
  auto c = db.connection();
  ASSERT_TRUE(c.has_value());
  exec(**c, sql);
}

inline std::string status_json(bool card, bool reader, const std::string& name) {
  return std::string(R"({"cardPresent":)") + (card ? "true" : "false") + R"(,"readerPresent":)" +
         (reader ? "true" : "false") + R"(,"readerName":")" + name + R"(","reconnected":false})";
}

}  // namespace lpfr::testing
