// Row decoders of the records the store keeps per card UID: the TaxCore configuration and the taxpayer
// identity. Columns are read by name, in the record's order; the first that fails names itself in
// the error and ends the decoding. Columns the records do not hold (id, times, active) are not read.
#pragma once

#include "database/sqlite.hpp"
#include "models/taxcore_records.hpp"
#include "models/taxpayer.hpp"

namespace lpfr {

// A row of `configuration`: `uid` may be NULL (absent), the other texts read NULL as the empty text,
// and the JSON columns `endpoints` and `supported_languages` must hold one whole JSON value each.
[[nodiscard]] sql::SqlResult<Configuration> configuration_from_row(const sql::Row& row);

// A row of `taxpayer_info`: eleven texts, NULL read as the empty text.
[[nodiscard]] sql::SqlResult<TaxpayerInfo> taxpayer_info_from_row(const sql::Row& row);

// The same row read strictly: the eleven columns by name, other columns ignored; the first column that
// is missing or not text (NULL included) ends the read with the SQL layer's failure.
[[nodiscard]] sql::SqlResult<TaxpayerInfo> taxpayer_info_from_text_row(const sql::Row& row);

}  // namespace lpfr
