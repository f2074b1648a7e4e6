// The print system over CUPS, the stand-in for the Windows spooler: a RAW job on a named queue
// through the CUPS API, and the CUPS destinations as the printer list. The scheduler is the one
// libcups finds (CUPS_SERVER, client.conf, or the local default).
#include <cups/cups.h>

#include <string>
#include <utility>

#include "torvik/shell/print_system.hpp"

namespace torvik::shell {
namespace {

std::string last_error() {
  const char* s = cupsLastErrorString();
  return s != nullptr ? std::string(s) : std::string("unknown CUPS error");
}

// Spooler stages on CUPS: the document is a job (Create-Job), the page is the document stream
// (Send-Document, the last one), end of document is the end of that stream. A job whose stream
// never completed is cancelled rather than left held.
class CupsQueue final : public SpoolQueue {
 public:
  explicit CupsQueue(std::string name) : name_(std::move(name)) {}

  tl::expected<void, std::string> start_doc(std::string_view document_name, std::string_view data_type) override {
    if (data_type != "RAW") {
      return tl::unexpected("unsupported data type " + std::string(data_type));
    }
    document_ = std::string(document_name);
    job_ = cupsCreateJob(CUPS_HTTP_DEFAULT, name_.c_str(), document_.c_str(), 0, nullptr);
    if (job_ == 0) {
      return tl::unexpected(last_error());
    }
    return {};
  }

  tl::expected<void, std::string> start_page() override {
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, name_.c_str(), job_, document_.c_str(), CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
      return tl::unexpected(last_error());
    }
    streaming_ = true;
    return {};
  }

  tl::expected<std::size_t, std::string> write(std::span<const std::uint8_t> bytes) override {
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, reinterpret_cast<const char*>(bytes.data()), bytes.size()) !=
        HTTP_STATUS_CONTINUE) {
      failed_ = true;
      return tl::unexpected(last_error());
    }
    return bytes.size();
  }

  void end_page() override {}

  void end_doc() override {
    bool complete = false;
    if (streaming_) {
      streaming_ = false;
      complete = cupsFinishDocument(CUPS_HTTP_DEFAULT, name_.c_str()) == IPP_STATUS_OK && !failed_;
    }
    if (!complete && job_ != 0) {
      cupsCancelJob2(CUPS_HTTP_DEFAULT, name_.c_str(), job_, 0);
    }
    job_ = 0;
  }

  void close() override {}

 private:
  std::string name_;
  std::string document_;
  int job_ = 0;
  bool streaming_ = false;
  bool failed_ = false;
};

class CupsPrintSystem final : public PrintSystem {
 public:
  tl::expected<std::unique_ptr<SpoolQueue>, std::string> open_queue(std::string_view name) override {
    if (name.find('\0') != std::string_view::npos) {
      return tl::unexpected(std::string("printer name holds a NUL character"));
    }
    const std::string n(name);
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, n.c_str(), nullptr);
    if (dest == nullptr) {
      return tl::unexpected(last_error());
    }
    cupsFreeDests(1, dest);
    return std::make_unique<CupsQueue>(n);
  }

  tl::expected<std::vector<PrinterInfo>, std::string> list_printers() override {
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::vector<PrinterInfo> out;
    if (n == 0) {
      cupsFreeDests(n, dests);
      const ipp_status_t status = cupsLastError();
      // "No destinations added." is an empty list, not a failure.
      if (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND) {
        return tl::unexpected("Printer list command failed: " + last_error());
      }
      return out;
    }
    for (int i = 0; i < n; ++i) {
      // Instances (saved option sets of a queue) are not queues of their own.
      if (dests[i].instance != nullptr) {
        continue;
      }
      out.push_back(PrinterInfo{dests[i].name, dests[i].is_default != 0});
    }
    cupsFreeDests(n, dests);
    return out;
  }
};

}  // namespace

std::unique_ptr<PrintSystem> platform_print_system() { return std::make_unique<CupsPrintSystem>(); }

}  // namespace torvik::shell
