// The card presence monitor: a plain thread, "lpfr-card-monitor", that watches the chosen reader with
// a PC/SC context of its own and reports insertion and removal.
#pragma once

#include <memory>

#include "error.hpp"

namespace lpfr {

class AppHandle;

// Starts the monitor thread, detached. Fails only when the thread cannot be created.
[[nodiscard]] Result<void> spawn_card_monitor(std::shared_ptr<AppHandle> app);

}  // namespace lpfr
