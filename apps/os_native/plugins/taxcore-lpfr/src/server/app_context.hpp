// The POS API's state over the registered fiscal processor: the card session, the store, the connect
// flow and the invoice routes, all reached through the application handle.
#pragma once

#include <memory>

#include "processor/app_handle.hpp"
#include "server/pos_api.hpp"

namespace lpfr::pos_api {

// Needs the registered `Smartcard`, `ProcessorState` and `TaxcoreLpfr`; the caller checks they are there.
[[nodiscard]] PosApiContext pos_api_context(const std::shared_ptr<AppHandle>& app);

}  // namespace lpfr::pos_api
