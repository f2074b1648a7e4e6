/*
 * Fills a DbStats by running COUNT queries through one helper, which turns a row into a number and
 * a store error into an LpfrError. The two queries tied to a taxpayer come last because they need
 * the uid that is looked up just before them. Each result is checked before the next statement
 * runs, so the caller receives either a complete DbStats or an error, never a half-filled one.
 */
#include "database/stats.hpp"

#include <string>
#include <string_view>

namespace lpfr {
namespace {

template <class... A>
Result<std::int64_t> count(const Database& db, std::string_view sql, const A&... args) {
  return db.with_connection([&](sql::Connection& conn) -> Result<std::int64_t> {
    auto row = conn.fetch_optional(sql, args...);
    if (!row) {
      return tl::unexpected(LpfrError(row.error()));
    }
    // A query that succeeds without a row counts as zero, not as an error.
    if (!*row) {
      return std::int64_t{0};
    }
    // The column is read by name, so every statement passed in must alias its result as "count".
    auto n = (*row)->int64("count");
    if (!n) {
      return tl::unexpected(LpfrError(n.error()));
    }
    return *n;
  });
}

}  // namespace

Result<DbStats> get_db_stats(const Database& db) {
  DbStats s;
  auto total = count(db, "SELECT COUNT(*) as count FROM invoices");
  if (!total) {
    return tl::unexpected(total.error());
  }
  s.total_invoices = *total;
  auto pending = count(db, "SELECT COUNT(*) as count FROM invoices WHERE status = 'pending'");
  if (!pending) {
    return tl::unexpected(pending.error());
  }
  s.pending_invoices = *pending;
  auto packages = count(db, "SELECT COUNT(*) as count FROM audit_packages");
  if (!packages) {
    return tl::unexpected(packages.error());
  }
  s.total_audit_packages = *packages;
  auto active = db.get_active_taxpayer();
  if (!active) {
    return tl::unexpected(active.error());
  }
  // Two levels are unwrapped here: the outer one, checked above, is a failed lookup, the inner one
  // tells whether a taxpayer is active.
  const std::string uid = *active ? (*active)->uid : std::string();
  auto pending_packages =
      count(db, "SELECT COUNT(*) as count FROM audit_packages WHERE status = 'pending' AND uid = ?", uid);
  if (!pending_packages) {
    return tl::unexpected(pending_packages.error());
  }
  s.pending_audit_packages = *pending_packages;
  auto failed_packages =
      count(db, "SELECT COUNT(*) as count FROM audit_packages WHERE status = 'failed' AND uid = ?", uid);
  if (!failed_packages) {
    return tl::unexpected(failed_packages.error());
  }
  s.failed_audit_packages = *failed_packages;
  return s;
}

}  // namespace lpfr
