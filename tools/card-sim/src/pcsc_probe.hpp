// What the card can only do from the host's side, through pcscd: a card reset that other PC/SC
// handles see (SCARD_W_RESET_CARD), and waiting until pcscd sees the card present or absent.
#pragma once

#include <chrono>
#include <string>

#include <tl/expected.hpp>

namespace cardsim {

// Connects shared to `reader` and disconnects with SCARD_RESET_CARD.
tl::expected<void, std::string> pcsc_reset(const std::string& reader);

// Waits at most `timeout` until pcscd reports the reader's card present (or absent).
tl::expected<void, std::string> pcsc_await(const std::string& reader, bool present,
                                           std::chrono::milliseconds timeout);

}  // namespace cardsim
