#include "monitor.hpp"

#include "app.hpp"

namespace lpfr {

Result<void> spawn_card_monitor(std::shared_ptr<AppHandle> /*app*/) { return {}; }

}  // namespace lpfr
