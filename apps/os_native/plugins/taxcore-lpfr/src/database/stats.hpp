// The store's counts of invoices and audit packages, read one statement after the other (they need not
// come from one instant: nothing is locked).
#pragma once

#include "database/database.hpp"
#include "error.hpp"
#include "models/store_stats.hpp"

namespace lpfr {

// Invoice counts cover every card (the table has no UID); of the package counts only the total does,
// the pending and failed counts are those of the active taxpayer's UID (the empty text when none is
// active). The first failing statement ends it.
[[nodiscard]] Result<DbStats> get_db_stats(const Database& db);

}  // namespace lpfr
