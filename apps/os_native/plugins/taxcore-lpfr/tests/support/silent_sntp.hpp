// An SNTP client that never gets an answer (each query times out) and records whom it was asked.
#pragma once

#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "utils/sdc_time.hpp"

namespace lpfr::testing {

class SilentSntp final : public SntpClient {
 public:
  tl::expected<Timestamp, IoFailure> query(const std::string& address) override {
    std::lock_guard l(m_);
    asked_.push_back(address);
    return tl::unexpected(IoFailure{std::make_error_code(std::errc::timed_out), "SNTP query"});
  }
  std::vector<std::string> asked() const {
    std::lock_guard l(m_);
    return asked_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> asked_;
};

}  // namespace lpfr::testing
