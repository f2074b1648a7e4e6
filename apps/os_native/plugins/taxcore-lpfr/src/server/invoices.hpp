// POST /api/v3/invoices (sign one invoice for the POS) and GET /api/v3/invoices/{requestId} (the
// answer given for a RequestId). An answer once given for a RequestId is the answer for it from then
// on: requests with one RequestId take turns from the replay look-up until their answer is kept, so a
// POS that retries, or sends twice at once, gets one fiscal receipt.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/backend.hpp"
#include "server/environment.hpp"
#include "server/http.hpp"
#include "server/pos_api.hpp"

namespace lpfr::pos_api {

// "sr-Cyrl-RS" when the header's text, lower-cased, begins with "sr"; else (also without a header) "en".
[[nodiscard]] std::string journal_locale(const std::optional<std::string>& accept_language);

// In this order: body → InvoiceData (2805); the RequestId, the header's first value byte for byte
// (not RequestId text, is_request_id_text: 400 "2805"); replay of the answer kept for it; open
// connection and verified PIN (1300, 1500); the field checks; the signing limit (2210); the labels
// against the current tax rates of the cached identity's UID, rewritten to their stored spelling
// (2310); the receipt text language from Accept-Language; the signing; the answer, kept under the
// RequestId. 200 with the answer, or the refusal.
[[nodiscard]] HandlerResult post_invoice_handler(PosApiBackend& backend, const HttpHeaders& headers,
                                                 std::string_view body);

// No card present: 1300; a percent-decoded id that is not RequestId text: 400 "2805"; the kept answer
// for the id: 200 with its exact text; none: 404 "404"; a store failure: 500.
[[nodiscard]] HandlerResult get_invoice_handler(PosApiBackend& backend, std::string_view raw_request_id);

// The two routes over `backend`.
[[nodiscard]] InvoiceRoutes invoice_routes(std::shared_ptr<PosApiBackend> backend);

}  // namespace lpfr::pos_api
