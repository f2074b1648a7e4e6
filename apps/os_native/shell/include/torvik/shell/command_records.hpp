// The records of the desktop shell's own commands: the argument records (read strictly: a text field
// takes only a JSON string, a number field only a JSON integer in range; unknown keys are ignored, null
// in an optional field is absent; each is also accepted as an array of its fields in order), the
// result records in their compact form. The crash record lies with the crash diagnostics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace torvik::shell {

namespace json = lpfr::json;

// ---- Arguments

// Argument "req" of print_tspl and printer_health. targetMode "systemQueue" or "network".
struct PrintTsplRequest {
  std::string target_mode;
  std::optional<std::string> payload;
  std::optional<std::string> payload_base64;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> printer_name;
  std::optional<std::uint64_t> connect_timeout_ms;
  std::optional<std::uint64_t> write_timeout_ms;
  friend bool operator==(const PrintTsplRequest&, const PrintTsplRequest&) = default;
};
const json::Record<PrintTsplRequest>& json_record(json::Tag<PrintTsplRequest>);

// Argument "req" of dump_tspl_debug.
struct DumpTsplRequest {
  std::optional<std::string> payload;
  std::optional<std::string> payload_base64;
  std::optional<std::string> prefix;
  friend bool operator==(const DumpTsplRequest&, const DumpTsplRequest&) = default;
};
const json::Record<DumpTsplRequest>& json_record(json::Tag<DumpTsplRequest>);

// Argument "req" of write_file_bytes; contents are JSON integers 0 to 255.
struct WriteFileBytesRequest {
  std::string path;
  std::vector<std::uint8_t> contents;
  friend bool operator==(const WriteFileBytesRequest&, const WriteFileBytesRequest&) = default;
};
const json::Record<WriteFileBytesRequest>& json_record(json::Tag<WriteFileBytesRequest>);

// Argument "args" of sdc_request; body is any JSON value, passed on unchanged.
struct SdcRequestArgs {
  std::string method;
  std::string path;
  std::optional<json::Value> body;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> request_id;
  std::optional<std::string> accept_language;
};
const json::Record<SdcRequestArgs>& json_record(json::Tag<SdcRequestArgs>);

// ---- Results

// Result of print_tspl and printer_health. An absent code or message leaves its key out:
// a successful print is {"ok":true}.
struct PrintResult {
  bool ok = false;
  std::optional<std::string> code;  // e.g. "PRINTER_NOT_FOUND"
  std::optional<std::string> message;

  [[nodiscard]] std::string to_response_json() const;
  friend bool operator==(const PrintResult&, const PrintResult&) = default;
};
const json::Record<PrintResult>& json_record(json::Tag<PrintResult>);

// Result of dump_tspl_debug; an absent path or message is written as null.
struct DumpResult {
  bool ok = false;
  std::optional<std::string> path;
  std::optional<std::string> message;

  [[nodiscard]] std::string to_response_json() const;
  friend bool operator==(const DumpResult&, const DumpResult&) = default;
};
const json::Record<DumpResult>& json_record(json::Tag<DumpResult>);

// One entry of list_printers; isDefault is left out when the listing gave no boolean.
struct PrinterInfo {
  std::string name;
  std::optional<bool> is_default;
  friend bool operator==(const PrinterInfo&, const PrinterInfo&) = default;
};
const json::Record<PrinterInfo>& json_record(json::Tag<PrinterInfo>);

// The answer of list_printers: the entries as one compact array, "[]" for none.
[[nodiscard]] std::string printers_to_response_json(const std::vector<PrinterInfo>& printers);

}  // namespace torvik::shell
