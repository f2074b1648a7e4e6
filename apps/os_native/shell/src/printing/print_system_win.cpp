// The print system over the Windows spooler: a RAW document on a named queue through the winspool
// calls, and the printer list from powershell's Win32_Printer query.
#include <windows.h>
#include <winspool.h>

#include <string>
#include <utility>
#include <vector>

#include "torvik/shell/print_system.hpp"

namespace torvik::shell {
namespace {

// "<system message> (os error N)" for a Windows error code.
std::string system_text(DWORD code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
  // cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are given for them.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n != 0 && buf != nullptr) {
    // The first call only measures and the second converts. As n leaves out the terminating zero,
    // so does len.
    const int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(len > 0 ? len : 0));
    if (len > 0) {
      WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), text.data(), len, nullptr, nullptr);
    }
    LocalFree(buf);
  }
  // System messages end in a line break, which would split the text: "Access is denied.\r\n" for
  // code 5 becomes "Access is denied. (os error 5)".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) {
    text = "Unknown error";
  }
  return text + " (os error " + std::to_string(code) + ")";
}

// Call this straight after the failed call, since a later Windows call may overwrite the thread's
// error code.
std::string last_error() { return system_text(GetLastError()); }

// UTF-8 to UTF-16 with its terminating zero; nothing for ill-formed input or an inner NUL.
bool to_wide(std::string_view text, std::wstring& out) {
  if (text.find('\0') != std::string_view::npos) {
    return false;
  }
  out.clear();
  // MultiByteToWideChar reports a zero length as an error, so empty text is answered here as a
  // valid empty string.
  if (text.empty()) {
    return true;
  }
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) {
    return false;
  }
  out.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
  return true;
}

// Owns the printer handle that open_queue obtained. The spooler expects the calls in the order
// start_doc, start_page, write, end_page, end_doc, and then close.
class WinQueue final : public SpoolQueue {
 public:
  explicit WinQueue(HANDLE h) : h_(h) {}

  tl::expected<void, std::string> start_doc(std::string_view document_name, std::string_view data_type) override {
    std::wstring doc;
    std::wstring type;
    // Text that cannot be converted is refused before the spooler is called. Both strings must
    // live until StartDocPrinterW returns, because info only points into them.
    if (!to_wide(document_name, doc) || !to_wide(data_type, type)) {
      return tl::unexpected(system_text(ERROR_INVALID_PARAMETER));
    }
    DOC_INFO_1W info{};
    info.pDocName = doc.data();
    info.pOutputFile = nullptr;
    info.pDatatype = type.data();
    if (StartDocPrinterW(h_, 1, reinterpret_cast<LPBYTE>(&info)) == 0) {
      return tl::unexpected(last_error());
    }
    return {};
  }

  tl::expected<void, std::string> start_page() override {
    if (!StartPagePrinter(h_)) {
      return tl::unexpected(last_error());
    }
    return {};
  }

  tl::expected<std::size_t, std::string> write(std::span<const std::uint8_t> bytes) override {
    // One call; a payload beyond 4 GiB shows as a partial write.
    const DWORD size = bytes.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WritePrinter(h_, const_cast<std::uint8_t*>(bytes.data()), size, &written)) {
      return tl::unexpected(last_error());
    }
    // The count is what the spooler took, which can be less than was given, so success alone does
    // not mean that the whole payload went through.
    return static_cast<std::size_t>(written);
  }

  void end_page() override { EndPagePrinter(h_); }
  tl::expected<void, std::string> end_doc() override {
    if (!EndDocPrinter(h_)) {
      return tl::unexpected(last_error());
    }
    return {};
  }
  void close() override {
    if (h_ != nullptr) {
      ClosePrinter(h_);
      // Clearing the handle lets the destructor call close again after an explicit close without
      // closing the printer twice.
      h_ = nullptr;
    }
  }
  ~WinQueue() override { close(); }

 private:
  HANDLE h_;
};

// Sole owner of a kernel handle. Both null and INVALID_HANDLE_VALUE count as empty, because
// CreateThread fails with the first and CreateFileW with the second.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) {
      CloseHandle(h_);
    }
    h_ = h;
  }
  [[nodiscard]] HANDLE get() const { return h_; }
  // For calls that return a handle through a pointer. The handle held so far is closed first, so
  // it is not lost when the call overwrites it.
  HANDLE* put() {
    reset();
    return &h_;
  }

 private:
  HANDLE h_ = nullptr;
};

std::string read_all(HANDLE pipe) {
  std::string out;
  char buf[4096];
  DWORD n = 0;
  // ReadFile fails once the last write end is closed and the pipe is drained, which is the normal
  // end here. Any other read error also ends the loop and keeps what was read so far.
  while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
    out.append(buf, n);
  }
  return out;
}

// Carries the pipe into the reader thread and the text back out. The starter must keep it alive,
// and leave text alone, until the thread has ended.
struct PipeRead {
  HANDLE pipe;
  std::string text;
};

DWORD WINAPI read_pipe(LPVOID arg) {
  auto* r = static_cast<PipeRead*>(arg);
  r->text = read_all(r->pipe);
  return 0;
}

struct ProgramOutput {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
};

// The system's own powershell.exe (never one found on PATH or in the current folder), no console
// window, standard input the NUL device, both outputs captured and read side by side.
tl::expected<ProgramOutput, std::string> run_powershell() {
  wchar_t sys[MAX_PATH];
  const UINT len = GetSystemDirectoryW(sys, MAX_PATH);
  // On success the length leaves out the terminating zero; a value of MAX_PATH or more is the size
  // the buffer would have needed.
  if (len == 0 || len >= MAX_PATH) {
    return tl::unexpected(last_error());
  }
  std::wstring exe = std::wstring(sys, len) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
  // ErrorAction Stop turns a failed query into a terminating error, so that powershell exits with
  // a nonzero code, which list_printers checks. ConvertTo-Json writes several printers as an
  // array, a single one as a bare object and none as no output at all.
  std::wstring cmd = L"\"" + exe +
                     L"\" -NoProfile -NonInteractive -Command \"Get-CimInstance -ClassName Win32_Printer -ErrorAction "
                     L"Stop | Select-Object Name,@{N='IsDefault';E={$_.Default}} | ConvertTo-Json -Compress\"";

  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle out_read;
  Handle out_write;
  Handle err_read;
  Handle err_write;
  if (!CreatePipe(out_read.put(), out_write.put(), &sa, 0) || !CreatePipe(err_read.put(), err_write.put(), &sa, 0)) {
    return tl::unexpected(last_error());
  }
  // The pipes were created inheritable at both ends. The read ends are withdrawn, so the program
  // receives only the ends it writes to.
  SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul.get();
  si.hStdOutput = out_write.get();
  si.hStdError = err_write.get();
  PROCESS_INFORMATION pi{};
  // Inheritance must be on for the three standard handles to reach the program. The command line
  // is passed as a writable buffer because CreateProcessW may modify it, and the explicit exe path
  // means that no search takes place.
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0x08000000, nullptr, nullptr, &si, &pi)) {
    return tl::unexpected(last_error());
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  // Our copies of the write ends go, so the reads end when the program does.
  out_write.reset();
  err_write.reset();
  nul.reset();

  ProgramOutput result;
  PipeRead err{err_read.get(), {}};
  Handle err_reader(CreateThread(nullptr, 0, &read_pipe, &err, 0, nullptr));
  if (err_reader.get() == nullptr) {
    // Reading one pipe after the other could stall the program on a full pipe.
    const std::string why = last_error();
    // The error text was built first, since this call can change the last error.
    TerminateProcess(process.get(), 1);
    return tl::unexpected(why);
  }
  // Standard output is read here while the thread reads standard error. Both are drained before
  // the wait for the process, which could otherwise hang with the program blocked on a full pipe.
  result.out = read_all(out_read.get());
  // Only after this wait is err.text complete and no longer used by the thread.
  WaitForSingleObject(err_reader.get(), INFINITE);
  result.err = std::move(err.text);
  WaitForSingleObject(process.get(), INFINITE);
  GetExitCodeProcess(process.get(), &result.exit_code);
  return result;
}

class WinPrintSystem final : public PrintSystem {
 public:
  tl::expected<std::unique_ptr<SpoolQueue>, std::string> open_queue(std::string_view name) override {
    std::wstring wide;
    if (!to_wide(name, wide)) {
      return tl::unexpected(system_text(ERROR_INVALID_PRINTER_NAME));
    }
    HANDLE h = nullptr;
    if (!OpenPrinterW(wide.data(), &h, nullptr)) {
      return tl::unexpected(last_error());
    }
    // The queue takes over the handle and closes it when it is closed or destroyed.
    return std::make_unique<WinQueue>(h);
  }

  tl::expected<std::vector<PrinterInfo>, std::string> list_printers() override {
    auto run = run_powershell();
    if (!run) {
      return tl::unexpected("Failed to list printers (PowerShell): " + run.error());
    }
    // A program that ran but failed is told by its exit code and explained by its standard error,
    // whose bytes need not be UTF-8.
    if (run->exit_code != 0) {
      return tl::unexpected("Printer list command failed: " + utf8_lossy(run->err));
    }
    return parse_printer_list_output(run->out);
  }
};

}  // namespace

std::unique_ptr<PrintSystem> platform_print_system() { return std::make_unique<WinPrintSystem>(); }

}  // namespace torvik::shell
