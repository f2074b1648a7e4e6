// The print system over CUPS, the stand-in for the Windows spooler: a RAW job on a named queue
// through the CUPS API, and the CUPS destinations as the printer list. The scheduler is the one
// libcups finds (CUPS_SERVER, client.conf, or the local default).
#include <cups/cups.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "torvik/shell/print_system.hpp"

namespace torvik::shell {
namespace {

std::string last_error() {
  const char* s = cupsLastErrorString();
  return s != nullptr ? std::string(s) : std::string("unknown CUPS error");
}

// IPP's successful class (0x0000-0x00FF) also holds the "accepted with warnings" answers (attributes
// ignored or substituted, conflicting attributes): the job was taken all the same.
bool accepted(ipp_status_t status) { return status < IPP_STATUS_REDIRECTION_OTHER_SITE; }

std::string attribute_text(ipp_t* response, const char* name) {
  ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_ZERO);
  std::string out;
  for (int i = 0; attr != nullptr && i < ippGetCount(attr); ++i) {
    const char* v = ippGetString(attr, i, nullptr);
    if (v != nullptr && *v != '\0') {
      out += (out.empty() ? "" : ", ") + std::string(v);
    }
  }
  return out;
}

// The first of the texts that says something.
std::string first_said(std::initializer_list<std::string> texts) {
  for (const auto& t : texts) {
    if (!t.empty() && t != "none") {
      return t;
    }
  }
  return "no reason given";
}

struct IppDelete {
  void operator()(ipp_t* p) const { ippDelete(p); }
};
using IppResponse = std::unique_ptr<ipp_t, IppDelete>;

// Get-Job-Attributes or Get-Printer-Attributes of the object `uri` names, for the attributes named;
// null when the scheduler did not answer it.
IppResponse query(ipp_op_t op, const char* uri_name, const std::string& uri, const std::vector<const char*>& names) {
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, uri_name, nullptr, uri.c_str());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(names.size()),
                nullptr, names.data());
  IppResponse response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
  if (!accepted(cupsLastError())) {
    response.reset();
  }
  return response;
}

int enum_of(ipp_t* response, const char* name) {
  return ippGetInteger(ippFindAttribute(response, name, IPP_TAG_ENUM), 0);
}

// Spooler stages on CUPS: the document is a job (Create-Job), the page is the document stream
// (Send-Document, the last one), end of document is the end of that stream and the scheduler's
// verdict on the job. A job that did not end up waiting to print or printing is cancelled, so that
// nothing prints later that the caller was told had failed.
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

  tl::expected<void, std::string> end_doc() override {
    const int job = std::exchange(job_, 0);
    const bool streaming = std::exchange(streaming_, false);
    if (job == 0) {
      return tl::unexpected(std::string("no job was created"));
    }
    if (!streaming) {
      cancel(job);
      return tl::unexpected(std::string("the job's document was never sent"));
    }
    const ipp_status_t finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, name_.c_str());
    if (failed_ || !accepted(finished)) {
      std::string why = last_error();
      cancel(job);
      return tl::unexpected(std::move(why));
    }
    return verdict(job);
  }

  void close() override {}

 private:
  void cancel(int job) const { cupsCancelJob2(CUPS_HTTP_DEFAULT, name_.c_str(), job, 0); }

  // What the scheduler made of the job it took: waiting or printing is accepted; cancelled or
  // aborted is the refusal with the scheduler's reason; held, or waiting on a stopped queue, has not
  // printed and would print only after someone acts, so it is cancelled and refused.
  tl::expected<void, std::string> verdict(int job) const {
    const std::string job_uri = "ipp://localhost/jobs/" + std::to_string(job);
    const IppResponse j = query(IPP_OP_GET_JOB_ATTRIBUTES, "job-uri", job_uri,
                                {"job-state", "job-state-reasons", "job-state-message", "job-printer-state-message"});
    if (!j) {
      return {};  // the scheduler took the document; its later state is not known
    }
    const std::string reason = first_said({attribute_text(j.get(), "job-printer-state-message"),
                                           attribute_text(j.get(), "job-state-message"),
                                           attribute_text(j.get(), "job-state-reasons")});
    switch (enum_of(j.get(), "job-state")) {
      case IPP_JSTATE_CANCELED:
        return tl::unexpected("job " + std::to_string(job) + " was cancelled: " + reason);
      case IPP_JSTATE_ABORTED:
        return tl::unexpected("job " + std::to_string(job) + " was aborted: " + reason);
      case IPP_JSTATE_HELD:
        cancel(job);
        return tl::unexpected("job " + std::to_string(job) + " was held (" + reason + "); it was cancelled");
      case IPP_JSTATE_PENDING:
      case IPP_JSTATE_STOPPED:
        break;
      default:
        return {};
    }
    char printer_uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, printer_uri, sizeof printer_uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", name_.c_str());
    const IppResponse p = query(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri", printer_uri,
                                {"printer-state", "printer-state-message", "printer-state-reasons"});
    if (!p || enum_of(p.get(), "printer-state") != IPP_PSTATE_STOPPED) {
      return {};
    }
    cancel(job);
    return tl::unexpected("queue " + name_ + " is stopped (" +
                          first_said({attribute_text(p.get(), "printer-state-message"),
                                      attribute_text(p.get(), "printer-state-reasons")}) +
                          "); job " + std::to_string(job) + " was cancelled");
  }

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
