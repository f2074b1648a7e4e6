/*
 * Turns database rows into Configuration and TaxpayerInfo values, reading columns by name. Each
 * reader fills a local struct field by field through sql::Row, or through read_json_column for the
 * two JSON columns, and stops at the first column that fails. The caller then gets that column's
 * error and never a partly filled struct.
 */
#include "database/rows.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/json_column.hpp"

namespace lpfr {
namespace {

// Moves a successful read into its field and reduces the result to success or error, so that reads
// of different types can be chained. On failure the field is left untouched.
template <class T>
sql::SqlResult<void> assign(sql::SqlResult<T>&& read, T& out) {
  if (!read) {
    return tl::unexpected(std::move(read.error()));
  }
  out = std::move(*read);
  return {};
}

// Pairs a column name with a pointer to the member it fills, so that one loop can serve all the
// fields.
struct TextColumn {
  std::string_view column;
  std::string TaxpayerInfo::*field;
};

// The array size is fixed at 11, so adding a column means raising it too.
constexpr std::array<TextColumn, 11> kTaxpayerColumns{{
    {"uid", &TaxpayerInfo::uid},
    {"tin", &TaxpayerInfo::tin},
    {"common_name", &TaxpayerInfo::common_name},
    {"given_name", &TaxpayerInfo::given_name},
    {"surname", &TaxpayerInfo::surname},
    {"organizational_unit", &TaxpayerInfo::organizational_unit},
    {"organization", &TaxpayerInfo::organization},
    {"street", &TaxpayerInfo::street},
    {"locality", &TaxpayerInfo::locality},
    {"state", &TaxpayerInfo::state},
    {"country", &TaxpayerInfo::country},
}};

}  // namespace

sql::SqlResult<Configuration> configuration_from_row(const sql::Row& row) {
  using Endpoints = json::codec_t<ConfigurationEndpoints>;
  using Languages = json::codec_t<std::vector<std::string>>;
  Configuration c;
  // and_then runs its lambda only after a success, so the first failing column ends the chain: if
  // "street" fails, "city" and the columns after it are not read. The lambdas run at once, which
  // makes capturing the locals by reference sound.
  auto r = assign(row.optional_text("uid"), c.uid)
               .and_then([&] { return assign(row.text("organization_name"), c.organization_name); })
               .and_then([&] { return assign(row.text("server_time_zone"), c.server_time_zone); })
               .and_then([&] { return assign(row.text("street"), c.street); })
               .and_then([&] { return assign(row.text("city"), c.city); })
               .and_then([&] { return assign(row.text("country"), c.country); })
               .and_then([&] { return assign(sql::read_json_column<Endpoints>(row, "endpoints"), c.endpoints); })
               .and_then([&] { return assign(row.text("environment_name"), c.environment_name); })
               .and_then([&] { return assign(row.text("logo"), c.logo); })
               .and_then([&] { return assign(row.text("ntp_server"), c.ntp_server); })
               .and_then([&] {
                 // The whole list sits in one column as JSON text, so a NULL or malformed value
                 // fails the row and does not yield an empty list.
                 return assign(sql::read_json_column<Languages>(row, "supported_languages"), c.supported_languages);
               });
  if (!r) {
    return tl::unexpected(std::move(r.error()));
  }
  return c;
}

sql::SqlResult<TaxpayerInfo> taxpayer_info_from_row(const sql::Row& row) {
  TaxpayerInfo info;
  // The array's order decides which error is reported when several columns would fail.
  for (const auto& [column, field] : kTaxpayerColumns) {
    if (auto r = assign(row.text(column), info.*field); !r) {
      return tl::unexpected(std::move(r.error()));
    }
  }
  return info;
}

// Fills the same fields as taxpayer_info_from_row but reads them with non_null_text, so a NULL in
// one of these columns fails the row.
sql::SqlResult<TaxpayerInfo> taxpayer_info_from_text_row(const sql::Row& row) {
  TaxpayerInfo t;
  const std::pair<std::string_view, std::string TaxpayerInfo::*> columns[] = {
      {"uid", &TaxpayerInfo::uid},
      {"tin", &TaxpayerInfo::tin},
      {"common_name", &TaxpayerInfo::common_name},
      {"given_name", &TaxpayerInfo::given_name},
      {"surname", &TaxpayerInfo::surname},
      {"organizational_unit", &TaxpayerInfo::organizational_unit},
      {"organization", &TaxpayerInfo::organization},
      {"street", &TaxpayerInfo::street},
      {"locality", &TaxpayerInfo::locality},
      {"state", &TaxpayerInfo::state},
      {"country", &TaxpayerInfo::country},
  };
  for (const auto& [column, member] : columns) {
    auto v = row.non_null_text(column);
    if (!v) {
      return tl::unexpected(std::move(v.error()));
    }
    // The value is moved out of the result, which is not used again.
    t.*member = std::move(*v);
  }
  return t;
}

}  // namespace lpfr
