/*
 * Carries out label print jobs and printer checks for two kinds of target: a printer reached over
 * TCP and a queue of the operating system's spooler. The command functions at the end read the
 * arguments into a request, pass it to the print or health function, and turn the outcome into a
 * command result. A job's payload is settled first, from base64 or plain text, before a target is
 * touched. Failure has two levels: an error string fails the command itself, while a PrintResult
 * holding false is an ordinary answer that carries a code and a message.
 */
#include "torvik/shell/printing.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "json/args.hpp"
#include "codec/unicode_text.hpp"
#include "torvik/shell/tcp_printer.hpp"

namespace torvik::shell {

namespace json = lpfr::json;

namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kNoPayload = "payload or payloadBase64 is required";

// Built at compile time as the inverse of the alphabet, so decoding is one lookup per character.
// Entries stay -1 for bytes outside the alphabet, "=" among them, and callers must test for a
// negative value before using the result as bits.
constexpr std::array<std::int8_t, 256> base64_values() {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    t[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return t;
}
constexpr std::array<std::int8_t, 256> kBase64Values = base64_values();

// The cast to unsigned char matters: where char is signed, a byte above 127 would otherwise index
// before the table.
int symbol_value(char c) { return kBase64Values[static_cast<unsigned char>(c)]; }

// Gives the byte as a decimal number, not as a character, so unprintable input still yields a
// readable message; a space at offset 3 reads "Invalid symbol 32, offset 3."
std::string invalid_symbol(char c, std::size_t offset) {
  return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(c)), offset);
}

tl::unexpected<std::string> refuse(std::string text) { return tl::unexpected(std::move(text)); }

// The minimum is taken before the cast to a signed type, so a huge request value cannot turn
// negative. An explicit 0 is kept, since the fallback replaces only a missing value: with fallback
// 5000 and cap 30000, missing gives 5000, 45000 gives 30000 and 0 gives 0.
std::chrono::milliseconds capped(std::optional<std::uint64_t> value, std::uint64_t fallback, std::uint64_t cap) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(value.value_or(fallback), cap)));
}

PrintResult write_fail(std::string message) { return PrintResult{false, std::string(kWriteFail), std::move(message)}; }

// Only the error side becomes a command error. A PrintResult that reports failure still goes out
// as a JSON response.
app::CommandResult answer(tl::expected<PrintResult, std::string> r) {
  if (!r) {
    return tl::unexpected(std::move(r.error()));
  }
  return r->to_response_json();
}

}  // namespace

// Accepts only canonical base64: full padding, zero spare bits and no whitespace inside. Checks
// run before decoding, so the decoding loop can assume that each symbol is valid. Empty text
// decodes to no bytes.
tl::expected<Bytes, std::string> decode_base64_strict(std::string_view text) {
  // Symbols up to the first "="; after it only "=" may follow.
  std::size_t symbols = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      symbols = std::min(symbols, i);
    } else if (symbol_value(text[i]) < 0) {
      return refuse(invalid_symbol(text[i], i));
    }
  }
  // Something other than "=" after the first "=" is reported against that first "=": "QQ=Q" gives
  // symbol 61 at offset 2.
  for (std::size_t i = symbols; i < text.size(); ++i) {
    if (text[i] != '=') {
      return refuse(invalid_symbol('=', symbols));
    }
  }
  // One leftover symbol holds 6 bits, too few for a byte, so no amount of padding could make this
  // length valid.
  if (symbols % 4 == 1) {
    return refuse(fmt::format("Invalid input length: {}", symbols));
  }
  const std::size_t padding = text.size() - symbols;
  // The outer modulo turns 4 into 0 for whole groups. "QQ==" has 2 symbols and needs 2 padding
  // characters; 3 symbols need 1; 4 need none.
  if (padding != (4 - symbols % 4) % 4) {
    return refuse("Invalid padding");
  }
  if (const std::size_t rest = symbols % 4; rest != 0) {
    // Two symbols carry one byte (4 spare bits), three carry two (2 spare bits); the spare bits are 0.
    const int last = symbol_value(text[symbols - 1]);
    // "QQ==" passes because Q is 16 and its low four bits are 0. "QR==" is refused because R is
    // 17, which leaves a spare bit set; otherwise both texts would decode to the same byte.
    if ((rest == 2 && (last & 0x0F) != 0) || (rest == 3 && (last & 0x03) != 0)) {
      return refuse(fmt::format("Invalid last symbol {}, offset {}.",
                                static_cast<unsigned>(static_cast<unsigned char>(text[symbols - 1])), symbols - 1));
    }
  }
  Bytes out;
  // The 2 covers a final group of three symbols: 7 symbols reserve 5 bytes and yield exactly 5.
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    // Old bits run off the top of the accumulator harmlessly, as no more than 12 low bits are ever
    // pending. For "QQ==" the accumulator reaches 16 * 64 + 16 = 1040 with 12 bits held; shifting
    // right by 4 gives 65, the single output byte.
    acc = (acc << 6) | static_cast<std::uint32_t>(symbol_value(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// Base64 wins over plain text when both are given. A blank base64 field counts as missing and
// falls through to the plain payload, but a malformed one is an error and never falls back.
tl::expected<Bytes, std::string> resolve_payload(const std::optional<std::string>& payload,
                                                 const std::optional<std::string>& payload_base64,
                                                 EmptyPayload empty) {
  if (payload_base64) {
    const std::string_view trimmed = lpfr::pos_api::trim_unicode_whitespace(*payload_base64);
    if (!trimmed.empty()) {
      auto bytes = decode_base64_strict(trimmed);
      if (!bytes) {
        return refuse("payloadBase64 decode failed: " + bytes.error());
      }
      return bytes;
    }
  }
  // An empty plain payload passes only when the caller asks for it with Accept; a missing one is
  // refused either way.
  if (payload && (!payload->empty() || empty == EmptyPayload::Accept)) {
    return Bytes(payload->begin(), payload->end());
  }
  return refuse(std::string(kNoPayload));
}

NetworkSettings print_network_settings(const PrintTsplRequest& req) {
  return NetworkSettings{req.port.value_or(9100), capped(req.connect_timeout_ms, 5000, 30000),
                         capped(req.write_timeout_ms, 10000, 60000)};
}

// A health check waits less than a print does, and its write time-out is 0 because the probe sends
// nothing.
NetworkSettings health_network_settings(const PrintTsplRequest& req) {
  return NetworkSettings{req.port.value_or(9100), capped(req.connect_timeout_ms, 2000, 10000),
                         std::chrono::milliseconds(0)};
}

// Bad requests, a queue that will not open and network failures come back as error strings. Once a
// queue is open, failures come back as a PrintResult with the write-fail code instead, and each
// exit from there on closes the queue.
tl::expected<PrintResult, std::string> print_tspl(const PrintTsplRequest& req, PrintSystem& system) {
  auto payload = resolve_payload(req.payload, req.payload_base64);
  if (!payload) {
    return tl::unexpected(std::move(payload.error()));
  }
  if (req.target_mode == "network") {
    if (!req.host) {
      return refuse("network print requires host");
    }
    const NetworkSettings s = print_network_settings(req);
    if (auto r = tcp_print(*req.host, s.port, s.connect_timeout, s.write_timeout, *payload); !r) {
      return tl::unexpected(std::move(r.error()));
    }
    // Success here means that the socket took all the bytes; nothing is read back from the
    // printer.
    return PrintResult{true, std::nullopt, std::nullopt};
  }
  if (req.target_mode != "systemQueue") {
    return refuse("Unknown targetMode: " + req.target_mode);
  }
  if (!req.printer_name) {
    return refuse("systemQueue print requires printerName");
  }
  auto opened = system.open_queue(*req.printer_name);
  if (!opened) {
    return refuse("OpenPrinterW failed: " + opened.error());
  }
  // The reference borrows from the opened result, which stays in scope until the function ends.
  SpoolQueue& q = **opened;
  // "RAW" is the spooler data type for bytes that go to the device as they are, which printer
  // command text needs.
  if (auto r = q.start_doc("TorvikTicket", "RAW"); !r) {
    q.close();
    return write_fail("StartDocPrinterW: " + r.error());
  }
  // Each later failure undoes just the steps that succeeded: here the document ends without a page
  // end, and after a failed write the page is ended first.
  if (auto r = q.start_page(); !r) {
    (void)q.end_doc();
    q.close();
    return write_fail("StartPagePrinter: " + r.error());
  }
  auto written = q.write(*payload);
  if (!written) {
    q.end_page();
    (void)q.end_doc();
    q.close();
    return write_fail("WritePrinter: " + written.error());
  }
  // The page, document and queue are closed before the outcome is judged, so a short write leaves
  // nothing open. The byte count is tested first, so a partial write is the reported cause even
  // when ending the document failed too.
  q.end_page();
  const auto ended = q.end_doc();
  q.close();
  if (*written != payload->size()) {
    return write_fail(fmt::format(
        "Partial RAW write: sent {} of {} bytes (check printer queue supports RAW/TSPL passthrough)", *written,
        payload->size()));
  }
  // The spooler's verdict on the whole job: a job it refused or cancelled has not printed.
  if (!ended) {
    return write_fail("EndDocPrinter: " + ended.error());
  }
  return PrintResult{true, std::nullopt, std::nullopt};
}

// For a queue this only looks for the name in the printer list, without opening it; for the
// network it connects through tcp_probe. A name not in the list is a negative PrintResult, whereas
// an unreachable host is an error string.
tl::expected<PrintResult, std::string> printer_health(const PrintTsplRequest& req, PrintSystem& system) {
  if (req.target_mode == "systemQueue") {
    if (!req.printer_name) {
      return refuse("printerName required");
    }
    auto printers = system.list_printers();
    if (!printers) {
      return tl::unexpected(std::move(printers.error()));
    }
    // The comparison is exact, so a difference in case or spacing counts as not found.
    const bool found = std::any_of(printers->begin(), printers->end(),
                                   [&](const PrinterInfo& p) { return p.name == *req.printer_name; });
    if (found) {
      return PrintResult{true, std::nullopt, std::nullopt};
    }
    return PrintResult{false, std::string(kPrinterNotFound), "No printer named " + json::quote(*req.printer_name)};
  }
  if (req.target_mode != "network") {
    return refuse("Unknown targetMode: " + req.target_mode);
  }
  if (!req.host) {
    return refuse("host required");
  }
  const NetworkSettings s = health_network_settings(req);
  if (auto r = tcp_probe(*req.host, s.port, s.connect_timeout, kHealthReadTimeout); !r) {
    return tl::unexpected(std::move(r.error()));
  }
  return PrintResult{true, std::nullopt, std::nullopt};
}

app::CommandResult print_tspl_command(PrintSystem& system, const app::Json& args) {
  auto req = json::read_arg<json::codec_t<PrintTsplRequest>>(args, "print_tspl", "req");
  if (!req) {
    return tl::unexpected(std::move(req.error()));
  }
  return answer(print_tspl(*req, system));
}

app::CommandResult printer_health_command(PrintSystem& system, const app::Json& args) {
  auto req = json::read_arg<json::codec_t<PrintTsplRequest>>(args, "printer_health", "req");
  if (!req) {
    return tl::unexpected(std::move(req.error()));
  }
  return answer(printer_health(*req, system));
}

app::CommandResult list_printers_command(PrintSystem& system) {
  auto printers = system.list_printers();
  if (!printers) {
    return tl::unexpected(std::move(printers.error()));
  }
  return printers_to_response_json(*printers);
}

}  // namespace torvik::shell
