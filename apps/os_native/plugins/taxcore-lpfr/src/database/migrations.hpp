// The store's schema as forward migrations carried in the program, and the run that applies the
// missing ones and keeps the migration ledger. A migration's SQL text is frozen once shipped: its
// SHA-384 digest is recorded in every store it was applied to, and a store whose digest differs is
// refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tl/expected.hpp>

#include "database/sqlite.hpp"
#include "error.hpp"

namespace lpfr {

struct Migration {
  std::int64_t version = 0;
  std::string_view description;
  std::string_view sql;  // one batch of statements, run inside one transaction
  // False for a text SQLite refuses inside a transaction (a journal mode): it runs just before the
  // transaction of its ledger row.
  bool in_transaction = true;
};

// The ledger table; the name keeps clear of the store's own tables.
inline constexpr std::string_view kMigrationLedger = "_lpfr_migrations";

// Versions 1 to 12, ascending.
[[nodiscard]] std::span<const Migration> embedded_migrations();

using Checksum = std::array<std::uint8_t, 48>;

// SHA-384 of the text exactly as stored; none only when the digest cannot be computed.
[[nodiscard]] std::optional<Checksum> migration_checksum(std::string_view sql);

// Brings the store on `conn` up to the given migrations (ascending versions): refuses a ledger row
// left unfinished, a recorded version missing from `migrations` and a recorded checksum that differs;
// applies each missing migration in its own transaction together with its ledger row.
[[nodiscard]] tl::expected<void, MigrateFailure> run_migrations(sql::Connection& conn,
                                                                std::span<const Migration> migrations);

}  // namespace lpfr
