// The machine's printing system as raw printing and the printer list see it: queues that take a RAW
// job in the spooler's stages, and the list of installed queues. The Windows spooler and powershell
// are one implementation (print_system_win.cpp), CUPS the other (cups_print_system.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "torvik/shell/command_records.hpp"

namespace torvik::shell {

// An opened queue. The caller keeps the stage order: start_doc, start_page, write, end_page,
// end_doc, close; close is called exactly once, on every path. Failures carry the system's text;
// end_doc's is the system's verdict on the job it was given (refused, cancelled, not going to print).
class SpoolQueue {
 public:
  virtual ~SpoolQueue() = default;
  virtual tl::expected<void, std::string> start_doc(std::string_view document_name, std::string_view data_type) = 0;
  virtual tl::expected<void, std::string> start_page() = 0;
  // The count of bytes the system took.
  virtual tl::expected<std::size_t, std::string> write(std::span<const std::uint8_t> bytes) = 0;
  virtual void end_page() = 0;
  virtual tl::expected<void, std::string> end_doc() = 0;
  virtual void close() = 0;
};

class PrintSystem {
 public:
  virtual ~PrintSystem() = default;
  // The queue of exactly this name; failure: the system's text.
  virtual tl::expected<std::unique_ptr<SpoolQueue>, std::string> open_queue(std::string_view name) = 0;
  // The installed queues in the system's order; failure: the whole refusal text of list_printers.
  virtual tl::expected<std::vector<PrinterInfo>, std::string> list_printers() = 0;
};

// CUPS here, the Windows spooler there.
[[nodiscard]] std::unique_ptr<PrintSystem> platform_print_system();

// The Windows printer-list program's standard output (a JSON array of {Name, IsDefault}, a lone
// object for one printer, nothing or "null" for none) as entries; failure "Invalid printer list
// JSON: " with the reader's message.
[[nodiscard]] tl::expected<std::vector<PrinterInfo>, std::string> parse_printer_list_output(std::string_view output);

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace torvik::shell
