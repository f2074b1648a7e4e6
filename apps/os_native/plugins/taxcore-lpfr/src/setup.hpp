// The fiscal processor's set-up as one plugin of the application ("taxcore-lpfr"): the start-up
// sequence that builds and registers the shared state and starts the background work, in a fixed
// order. The window framework calls it once while the application starts; the headless host calls it
// from its main.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string_view>

#include "processor/app_handle.hpp"
#include "processor/fiscal_processor.hpp"
#include "error.hpp"

namespace lpfr {

inline constexpr std::string_view kPluginName = "taxcore-lpfr";

// The start-up sequence: language "en"; the data folder "lpfr" inside the application's data folder;
// the MRC; `ProcessorState` with the store, then `Smartcard`; registration of `ProcessorState`,
// `Smartcard`, `TaxcoreLpfr` and `LanAccess` (on only for a stored "pos_api_lan_access" of "1"); then, detached, the
// POS API server task, the sweep task, the card monitor thread "lpfr-card-monitor" and the audit-cycle task. A failure
// to find the data folder or to build the state ends it with that error, with nothing registered and nothing started.
[[nodiscard]] boost::asio::awaitable<Result<void>> setup_plugin(std::shared_ptr<AppHandle> app);

// The same, run on the application's scheduler and waited for on the calling thread.
[[nodiscard]] Result<void> setup_plugin_blocking(const std::shared_ptr<AppHandle>& app);

// The processor facade with its follow-up flows: the post-sign submission and the connect follow-up.
[[nodiscard]] std::shared_ptr<TaxcoreLpfr> make_fiscal_processor(const std::shared_ptr<AppHandle>& app);

}  // namespace lpfr
