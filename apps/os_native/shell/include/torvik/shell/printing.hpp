// Raw printing, the printer list, the printer health probe and TSPL debug dumps: the bodies of
// print_tspl, list_printers, printer_health and dump_tspl_debug, over a PrintSystem so that a fake
// can fail each spooler stage on demand. Nothing here is logged: payloads are the page's data.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json/record.hpp"
#include "torvik/app/ipc.hpp"
#include "torvik/shell/command_records.hpp"
#include "torvik/shell/dump_folder.hpp"
#include "torvik/shell/print_system.hpp"

namespace torvik::shell {

// The answers (command_records.hpp): PrintResult, a success being exactly {"ok":true}; DumpResult.

inline constexpr std::string_view kWriteFail = "WRITE_FAIL";
inline constexpr std::string_view kPrinterNotFound = "PRINTER_NOT_FOUND";

using Bytes = std::vector<std::uint8_t>;

// Standard Base64, strictly: alphabet A-Z a-z 0-9 + /, canonical "=" padding, nothing else inside,
// zero bits after the last byte. Failures, in this order of checks: "Invalid symbol B, offset I."
// (a byte outside the alphabet, or a "=" with symbols after it), "Invalid input length: N" (N
// symbols, one more than a multiple of four), "Invalid padding", "Invalid last symbol B, offset I.".
[[nodiscard]] tl::expected<Bytes, std::string> decode_base64_strict(std::string_view text);

enum class EmptyPayload : std::uint8_t { Refuse, Accept };

// payloadBase64 when it holds more than white space (trimmed, then decoded), else payload's bytes
// as sent. Refusals: "payloadBase64 decode failed: ...", "payload or payloadBase64 is required" (an
// empty payload counts as none unless `empty` is Accept).
[[nodiscard]] tl::expected<Bytes, std::string> resolve_payload(const std::optional<std::string>& payload,
                                                               const std::optional<std::string>& payload_base64,
                                                               EmptyPayload empty = EmptyPayload::Refuse);

// What the network mode uses once defaults and caps are applied.
struct NetworkSettings {
  std::uint16_t port = 0;
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds write_timeout{0};  // print only; 0 means none
  friend bool operator==(const NetworkSettings&, const NetworkSettings&) = default;
};
// Port 9100; connect 5000 ms, at most 30000; write 10000 ms, at most 60000.
[[nodiscard]] NetworkSettings print_network_settings(const PrintTsplRequest& req);
// Port 9100; connect 2000 ms, at most 10000.
[[nodiscard]] NetworkSettings health_network_settings(const PrintTsplRequest& req);
inline constexpr std::chrono::milliseconds kHealthReadTimeout{500};

[[nodiscard]] tl::expected<PrintResult, std::string> print_tspl(const PrintTsplRequest& req, PrintSystem& system);
[[nodiscard]] tl::expected<PrintResult, std::string> printer_health(const PrintTsplRequest& req, PrintSystem& system);

// Letters, digits and "-" of ASCII stay; every other character becomes one "_".
[[nodiscard]] std::string sanitize_dump_prefix(std::string_view prefix);

struct DumpPlace {
  std::filesystem::path temp_dir;  // the user's temporary folder; the dumps go to "torvik-tspl-debug" in it
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};
// Writes the payload whole to "<prefix>-<ms>.tspl" in the dump folder, which must be a real folder
// of this user that no one else can enter (it is made so when missing).
[[nodiscard]] tl::expected<DumpResult, std::string> dump_tspl_debug(const DumpTsplRequest& req, const DumpPlace& place);

// The four commands as the table registers them: arguments read, body run, answer written.
[[nodiscard]] app::CommandResult print_tspl_command(PrintSystem& system, const app::Json& args);
[[nodiscard]] app::CommandResult printer_health_command(PrintSystem& system, const app::Json& args);
[[nodiscard]] app::CommandResult list_printers_command(PrintSystem& system);
[[nodiscard]] app::CommandResult dump_tspl_debug_command(const DumpPlace& place, const app::Json& args);

}  // namespace torvik::shell
