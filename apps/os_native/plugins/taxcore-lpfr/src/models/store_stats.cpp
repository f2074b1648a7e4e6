/*
 * Gives the backlog counters their JSON form through one static table, found by the DbStats tag.
 */
#include "models/store_stats.hpp"

namespace lpfr {

const json::Record<DbStats>& json_record(json::Tag<DbStats>) {
  // All five are required: a count of zero is still written, as 0, and an object lacking one of
  // the keys is refused.
  static const json::Record<DbStats> r{"DbStats",
                                       {
                                           json::required<&DbStats::total_invoices>("total_invoices"),
                                           json::required<&DbStats::pending_invoices>("pending_invoices"),
                                           json::required<&DbStats::total_audit_packages>("total_audit_packages"),
                                           json::required<&DbStats::pending_audit_packages>("pending_audit_packages"),
                                           json::required<&DbStats::failed_audit_packages>("failed_audit_packages"),
                                       }};
  return r;
}

}  // namespace lpfr
