// Checks of the taxpayer identity read from the card: the TIN and the UID go into fixed-width card
// fields and file names, so they are tested wherever they are used, not only when the certificate is
// read. Lengths are bytes of the UTF-8 text; characters are Unicode scalar values. Nothing is logged.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace lpfr {

// Empty: "TIN cannot be empty"; outside 5-20 bytes: "TIN length invalid: {bytes} (expected 5-20
// characters)"; a character neither alphabetic nor numeric in the Unicode sense: "TIN contains invalid
// characters: {tin}". All LpfrError::SmartcardError, the first rule that fails.
[[nodiscard]] Result<void> validate_tin(std::string_view tin);

// The same with 4-20 bytes and "UID cannot be empty", "UID length invalid: {} (expected 4-20
// characters)", "UID contains invalid characters: {}".
[[nodiscard]] Result<void> validate_uid(std::string_view uid);

// True when the command's uid is meant for the card's UID: equal byte lengths and equal bytes, ASCII
// letters compared without regard to case.
[[nodiscard]] bool uid_matches(std::string_view command_uid, std::string_view card_uid);

// Keeps, in their order and in the same storage, the commands whose `uid` matches the card's UID;
// returns how many were dropped.
template <class CommandT>
std::size_t filter_commands_for_uid(std::vector<CommandT>& commands, std::string_view uid) {
  return std::erase_if(commands, [uid](const CommandT& c) { return !uid_matches(c.uid, uid); });
}

}  // namespace lpfr
