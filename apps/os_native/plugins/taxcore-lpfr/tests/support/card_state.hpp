// The card session with its processor state, as the suites that build their own pair need them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "utils/sdc_time.hpp"

namespace lpfr::testing {

// What the connect flow does once the card's UID is read: the folder set, then the UID on the card.
inline Result<void> identify_card(ProcessorState& state, Smartcard& card, std::string_view uid) {
  auto made = state.init_paths(uid);
  if (made) {
    card.bind_uid(uid);
  }
  return made;
}

// 2024-03-05T13:30:05.123Z = 1 709 645 405 123 ms = 0x0000018E0ECE9BC3: the SDC clock of the suites
// that build their own card session.
inline constexpr std::int64_t kSdcMillis = 1'709'645'405'123;

// A processor state over `data_dir`, its SDC clock fixed at kSdcMillis.
inline ProcessorStateOptions fixed_clock_state(const std::filesystem::path& data_dir) {
  ProcessorStateOptions o;
  o.data_dir = data_dir;
  SdcTimeOptions clock;
  clock.utc_clock = [] { return Timestamp::from_unix_millis(kSdcMillis); };
  o.sdc_time = std::make_shared<SdcTime>(clock);
  return o;
}

}  // namespace lpfr::testing
