// `DbStats`: the store's backlog as the interface shows it. Its keys are snake_case, unlike every other
// command result.
#pragma once

#include <cstdint>

#include "json/record.hpp"

namespace lpfr {

struct DbStats {
  std::int64_t total_invoices = 0;
  std::int64_t pending_invoices = 0;
  std::int64_t total_audit_packages = 0;
  std::int64_t pending_audit_packages = 0;  // of the active taxpayer's UID
  std::int64_t failed_audit_packages = 0;   // of the active taxpayer's UID
  friend bool operator==(const DbStats&, const DbStats&) = default;
};

const json::Record<DbStats>& json_record(json::Tag<DbStats>);

}  // namespace lpfr
