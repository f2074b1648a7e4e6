// The dump folder on Windows: inside the user's own temporary folder, which only that user can
// reach, so the folder needs no check of its own.
#include <windows.h>

#include <atomic>
#include <string>
#include <system_error>
#include <utility>

#include "torvik/shell/dump_folder.hpp"

namespace torvik::shell {
namespace {

namespace fs = std::filesystem;

std::string system_text(DWORD code) {
  return std::system_category().message(static_cast<int>(code)) + " (os error " + std::to_string(code) + ")";
}

// Sole owner of one file handle. INVALID_HANDLE_VALUE is the empty state, since that is what
// CreateFileW gives on failure.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  [[nodiscard]] HANDLE get() const { return h_; }
  // Reports whether the close worked, which the destructor cannot. The handle is forgotten either
  // way, so a second call does nothing and returns true.
  bool close() {
    const bool ok = h_ == INVALID_HANDLE_VALUE || CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

class WinDumpFolder final : public DumpFolder {
 public:
  explicit WinDumpFolder(fs::path dir) : dir_(std::move(dir)) {}

  // Written to a temporary name and moved over the target, so the file is never seen in part.
  tl::expected<void, std::string> write(const std::string& name, std::span<const std::uint8_t> bytes) override {
    static std::atomic<unsigned> counter{0};
    // The process id keeps two processes apart and the counter keeps writes within one process
    // apart, for example ".tspl-4120-0.tmp" and then ".tspl-4120-1.tmp". The temporary file lies
    // in the target's own folder, so the move is a rename rather than a copy between volumes.
    const fs::path temp = dir_ / (".tspl-" + std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(counter.fetch_add(1)) + ".tmp");
    const fs::path target = dir_ / name;
    // CREATE_NEW refuses a name that already exists, and share mode 0 keeps others from opening
    // the file until it is closed.
    Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
      return tl::unexpected(system_text(GetLastError()));
    }
    std::size_t done = 0;
    DWORD failure = 0;
    while (done < bytes.size() && failure == 0) {
      const std::size_t left = bytes.size() - done;
      // WriteFile counts in a DWORD, so a large payload goes in pieces of at most 1 GiB: 2.5 GiB
      // is written as 1, 1 and 0.5.
      const DWORD chunk = left > (1U << 30) ? (1U << 30) : static_cast<DWORD>(left);
      DWORD n = 0;
      if (!WriteFile(file.get(), bytes.data() + done, chunk, &n, nullptr)) {
        failure = GetLastError();
      }
      done += n;
    }
    // The close must come before the move, because a handle opened without sharing would block the
    // rename. An earlier write error is kept over a close error.
    if (!file.close() && failure == 0) {
      failure = GetLastError();
    }
    if (failure == 0 && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      failure = GetLastError();
    }
    if (failure != 0) {
      DeleteFileW(temp.c_str());
      return tl::unexpected(system_text(failure));
    }
    return {};
  }

 private:
  fs::path dir_;
};

}  // namespace

tl::expected<std::unique_ptr<DumpFolder>, std::string> open_dump_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return tl::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  }
  return std::make_unique<WinDumpFolder>(dir);
}

fs::path user_temp_dir() {
  using TempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  TempPathFn fn = nullptr;
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll"); kernel != nullptr) {
    // GetTempPath2W is looked up at run time because older Windows lacks it; a direct call would
    // keep the program from loading there. GetTempPathW has the same signature and takes its
    // place.
    fn = reinterpret_cast<TempPathFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetTempPath2W")));
  }
  if (fn == nullptr) {
    fn = &GetTempPathW;
  }
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = fn(MAX_PATH + 1, buf);
  // Zero means failure, and a value above MAX_PATH is the size a longer path would need, with
  // nothing usable in the buffer.
  if (n == 0 || n > MAX_PATH) {
    std::error_code ec;
    return fs::temp_directory_path(ec);
  }
  return fs::path(std::wstring(buf, n));
}

}  // namespace torvik::shell
