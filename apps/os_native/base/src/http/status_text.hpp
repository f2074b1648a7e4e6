// The reason phrases of the registered HTTP statuses (RFC 9110 and the extensions in common use), one
// table for the POS API's status lines and the TaxCore client's refusal texts.
#pragma once

#include <optional>
#include <string_view>

namespace lpfr::http {

// The phrase of `status`, or none for a status outside the table.
[[nodiscard]] std::optional<std::string_view> reason_phrase(long status);

}  // namespace lpfr::http
