// Windows side of the child process: CreateProcessW without a console window, anonymous pipes for the
// standard streams (only those three handles are inherited), and the secret on a named pipe that only
// the current user may open, with one instance that is closed after its first reader.
#include "utils/child_process.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>
#include <fmt/format.h>

#include <algorithm>
#include <cwctype>

namespace lpfr {
namespace {

// The code must be a Win32 error code, because system_category reads it as one and finds the
// message for it.
LpfrError win_error(DWORD code, std::string context) {
  return LpfrError(IoFailure{std::error_code(static_cast<int>(code), std::system_category()), std::move(context)});
}

// Owns one kernel handle and closes it exactly once. It can be moved but not copied, since two
// owners would close the same handle twice, and the second close could hit an unrelated handle
// that has reused the value.
class Handle {
 public:
  Handle() = default;
  // Some Win32 calls report failure as INVALID_HANDLE_VALUE and others as null. Folding both into
  // null gives the class a single empty state, which operator bool and reset rely on.
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    // Without this test a self-move would close the handle and then keep nothing.
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) {
      CloseHandle(h_);
      h_ = nullptr;
    }
  }

 private:
  HANDLE h_ = nullptr;
};

// Converts in two passes, the first measuring and the second filling. The length is passed
// explicitly, so no terminating NUL is counted or written. With flags of 0, ill-formed UTF-8
// becomes U+FFFD instead of an error; a failed measurement gives an empty string.
std::wstring widen(std::string_view utf8) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) {
    return {};
  }
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  }
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) {
    return {};
  }
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  }
  return out;
}

// One argument as the C runtime's command-line parser reads it back: quoted when it holds a blank, a
// tab or a quotation mark (or is empty), backslashes doubled only where they precede a quotation mark.
void append_quoted(std::wstring& line, std::wstring_view arg) {
  if (!line.empty()) {
    line += L' ';
  }
  // The common case goes in unchanged. Backslashes alone do not force quoting, since the parser
  // takes them literally unless a quotation mark follows.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  // Counts backslashes not yet written, because how many to write depends on the character that
  // ends the run.
  std::size_t backslashes = 0;
  for (const wchar_t ch : arg) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    if (ch == L'"') {
      // For n backslashes before a quotation mark, 2n stand for themselves and one more escapes
      // the mark. The argument a\"b has n = 1 and so gets three backslashes before its mark.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += ch;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  // The sizes are compared first because std::equal takes no end for b and would read past a
  // shorter name.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towupper(static_cast<wint_t>(x)) == std::towupper(static_cast<wint_t>(y));
         });
}

// Our environment block with `added` in place of same-named variables (names compared without regard
// to case, as Windows does), ending in two NULs.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::pair<std::wstring, std::wstring>> wide_added;
  for (const auto& [k, v] : added) {
    wide_added.emplace_back(widen(k), widen(v));
  }
  std::wstring block;
  if (wchar_t* env = GetEnvironmentStringsW(); env != nullptr) {
    // The block is a run of NUL-terminated strings closed by an empty one, so each step skips the
    // entry and its NUL.
    for (const wchar_t* e = env; *e != L'\0'; e += std::wcslen(e) + 1) {
      const std::wstring_view entry(e);
      // Entries such as "=C:=C:\dir" begin with "=": their name runs to the second "=".
      const std::size_t eq = entry.find(L'=', 1);
      // "PATH=C:\bin" has eq = 4 and the name "PATH"; "=C:=C:\dir" has eq = 3 and the name "=C:".
      // An entry with no such sign gives npos, and the whole entry is taken as the name.
      const std::wstring_view name = entry.substr(0, eq);
      const bool replaced =
          std::any_of(wide_added.begin(), wide_added.end(), [&](const auto& kv) { return same_name(kv.first, name); });
      if (!replaced) {
        block.append(entry);
        block += L'\0';
      }
    }
    FreeEnvironmentStringsW(env);
  }
  for (const auto& [k, v] : wide_added) {
    block += k;
    block += L'=';
    block += v;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// A pipe for one standard stream: the child's end inheritable, ours not.
struct StreamPipe {
  Handle ours;
  Handle childs;
};

// child_reads is true for standard input, where we keep the write end, and false for the two
// outputs, where we keep the read end.
Result<StreamPipe> stream_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  // CreatePipe applies one set of attributes to both ends, so both start inheritable and ours is
  // changed back below.
  sa.bInheritHandle = TRUE;
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) {
    return tl::unexpected(win_error(GetLastError(), "creating a pipe"));
  }
  StreamPipe p;
  p.ours = Handle(child_reads ? w : r);
  p.childs = Handle(child_reads ? r : w);
  if (!SetHandleInformation(p.ours.get(), HANDLE_FLAG_INHERIT, 0)) {
    return tl::unexpected(win_error(GetLastError(), "creating a pipe"));
  }
  return p;
}

// What a reading thread works on. It owns nothing: the pipe, the sink, the watch and the event
// must outlive the thread, which communicate ensures by joining it before it returns.
struct Reader {
  HANDLE pipe = nullptr;
  std::string* sink = nullptr;
  const ChildWatch* watch = nullptr;  // on the standard error's reader only
  HANDLE marked = nullptr;            // set once the watch's marker has arrived
};

// Drains one output pipe until the child's end closes or the read is cancelled. Reading goes on
// after the sink is full, because a child that fills an unread pipe would block in its own write
// and never exit.
DWORD WINAPI read_all(LPVOID param) {
  auto* r = static_cast<Reader*>(param);
  char buffer[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(r->pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) {
      return 0;  // ERROR_BROKEN_PIPE: the child's end is closed
    }
    // The inner min keeps the unsigned subtraction from wrapping. With 100 bytes left below the
    // limit and 8192 received, 100 are kept; from then on room is 0 and the rest is discarded.
    const std::size_t room = kOutputLimit - std::min(kOutputLimit, r->sink->size());
    r->sink->append(buffer, std::min<std::size_t>(got, room));
    // The wait of 0 only tests the event, so the search stops once the marker has been found. The
    // whole sink is searched rather than the new bytes, so a marker split over two reads is still
    // found; one that lies beyond kOutputLimit is not.
    if (r->watch != nullptr && WaitForSingleObject(r->marked, 0) == WAIT_TIMEOUT &&
        r->sink->find(r->watch->err_marker) != std::string::npos) {
      // The callback runs on this reader thread, not on the caller's. It returns before the event
      // is set, so the marker releases communicate only after the callback is done.
      if (r->watch->seen) {
        r->watch->seen();
      }
      SetEvent(r->marked);
    }
  }
}

// What the writing thread works on. The input is a view of the caller's bytes, and error may be
// read only after the thread has ended.
struct Writer {
  HANDLE pipe = nullptr;
  std::string_view input;
  DWORD error = 0;
};

// Runs on its own thread, since a child that writes output before it has read all its input would
// otherwise deadlock with us. Empty input ends the thread at once.
DWORD WINAPI write_all(LPVOID param) {
  auto* w = static_cast<Writer*>(param);
  std::size_t done = 0;
  while (done < w->input.size()) {
    DWORD put = 0;
    // Chunks hold at most 65536 bytes, so 150000 bytes go out as 65536, 65536 and 18928. The cap
    // also keeps the size within a DWORD.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(w->input.size() - done, 1 << 16));
    if (!WriteFile(w->pipe, w->input.data() + done, chunk, &put, nullptr)) {
      w->error = GetLastError();
      return 0;
    }
    done += put;
  }
  return 0;
}

}  // namespace

// ---- SecretChannel

struct SecretChannel::Impl {
  Handle pipe;    // server end of the named pipe, outbound only
  Handle stop;    // manual-reset event: the run is over, stop waiting for a reader
  Handle thread;  // serves the one reader
  // Our own copy, overwritten by serve when it finishes and again by the destructor.
  std::string secret;
  std::string source;

  // Thread body: waits for a reader or the stop event, writes the secret to a reader that came,
  // then closes the pipe and wipes the secret in either case. It uses the Impl throughout, so the
  // Impl must not be freed before the thread ends.
  static DWORD WINAPI serve(LPVOID param) {
    auto* self = static_cast<Impl*>(param);
    OVERLAPPED ov{};
    Handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ov.hEvent = connected.get();
    // An overlapped connect normally returns zero, and the error code tells the cases apart:
    // ERROR_PIPE_CONNECTED means the reader opened the pipe before this call, ERROR_IO_PENDING
    // that none has come yet.
    bool ready = ConnectNamedPipe(self->pipe.get(), &ov) != 0;
    if (!ready) {
      const DWORD e = GetLastError();
      if (e == ERROR_PIPE_CONNECTED) {
        ready = true;
      } else if (e == ERROR_IO_PENDING) {
        HANDLE waits[2] = {connected.get(), self->stop.get()};
        // When both events are signalled the lower index is reported, so a reader that has already
        // connected is still served.
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
          DWORD unused = 0;
          ready = GetOverlappedResult(self->pipe.get(), &ov, &unused, FALSE) != 0;
        } else {
          CancelIoEx(self->pipe.get(), &ov);
          DWORD unused = 0;
          // Cancelling only asks for the end of the operation. The kernel may write to ov until it
          // completes, so this waits before ov leaves the stack.
          GetOverlappedResult(self->pipe.get(), &ov, &unused, TRUE);
        }
      }
    }
    if (ready) {
      OVERLAPPED wov{};
      Handle written(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      wov.hEvent = written.get();
      DWORD put = 0;
      if (!WriteFile(self->pipe.get(), self->secret.data(), static_cast<DWORD>(self->secret.size()), &put, &wov) &&
          GetLastError() == ERROR_IO_PENDING) {
        GetOverlappedResult(self->pipe.get(), &wov, &put, TRUE);
      }
      // Blocks until the reader has taken all the bytes. DisconnectNamedPipe discards whatever is
      // unread, so without this the reader could lose the secret.
      FlushFileBuffers(self->pipe.get());
      DisconnectNamedPipe(self->pipe.get());
    }
    // One reader only: the pipe goes away with its single instance.
    self->pipe.reset();
    // SecureZeroMemory is used because an ordinary memset of memory that is not read again may be
    // optimized away.
    SecureZeroMemory(self->secret.data(), self->secret.size());
    return 0;
  }

  // The body runs before the members are destroyed, so the handles and the secret are still valid
  // while the thread winds down. Setting stop releases a thread that is still waiting for a
  // reader.
  ~Impl() {
    if (stop) {
      SetEvent(stop.get());
    }
    if (thread) {
      WaitForSingleObject(thread.get(), INFINITE);
    }
    if (!secret.empty()) {
      SecureZeroMemory(secret.data(), secret.size());
    }
  }
};

SecretChannel::SecretChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SecretChannel::SecretChannel(SecretChannel&&) noexcept = default;
// Replacing a channel destroys its old Impl, which stops and joins that channel's thread.
SecretChannel& SecretChannel::operator=(SecretChannel&&) noexcept = default;
SecretChannel::~SecretChannel() = default;

// Must not be called on a moved-from channel, whose impl_ is null.
const std::string& SecretChannel::source() const { return impl_->source; }

// Builds an access list for the current user, creates the pipe under a random name and starts the
// serving thread. The child is meant to get source(), not the secret itself. The channel has to
// stay alive until the child has read, as destroying it ends the wait for a reader.
Result<SecretChannel> SecretChannel::open(std::string_view secret) {
  if (secret.size() > kSecretLimit) {
    return tl::unexpected(win_error(ERROR_INVALID_PARAMETER, "handing a secret to a child process"));
  }
  // The current user's SID, the only one the pipe's access list lets in.
  HANDLE token_raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token_raw)) {
    return tl::unexpected(win_error(GetLastError(), "reading the current user"));
  }
  Handle token(token_raw);
  DWORD needed = 0;
  // This call is expected to fail; it only reports the size the buffer needs.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  std::vector<unsigned char> user_buffer(needed);
  if (needed == 0 || !GetTokenInformation(token.get(), TokenUser, user_buffer.data(), needed, &needed)) {
    return tl::unexpected(win_error(GetLastError(), "reading the current user"));
  }
  // The SID lies inside user_buffer, which must stay alive while sid is used.
  PSID sid = reinterpret_cast<TOKEN_USER*>(user_buffer.data())->User.Sid;
  // A SID with five subauthorities takes 28 bytes, giving 8 + 12 + 28 = 48. ACCESS_ALLOWED_ACE
  // already includes the SID's first four bytes, so this is slightly more than needed.
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
  std::vector<unsigned char> acl_buffer(acl_size);
  auto* acl = reinterpret_cast<ACL*>(acl_buffer.data());
  SECURITY_DESCRIPTOR sd{};
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ | SYNCHRONIZE, sid) ||
      !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE)) {
    return tl::unexpected(win_error(GetLastError(), "protecting the secret's pipe"));
  }
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  // The descriptor points at sd, and sd at acl_buffer, so both must live until CreateNamedPipeW
  // has returned.
  sa.lpSecurityDescriptor = &sd;
  sa.bInheritHandle = FALSE;

  unsigned char random[16];
  if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    return tl::unexpected(win_error(ERROR_GEN_FAILURE, "naming the secret's pipe"));
  }
  // The 16 random bytes become 32 hexadecimal digits, each byte padded to two: 10 gives "0a".
  std::string name = "\\\\.\\pipe\\torvik-";
  for (const unsigned char b : random) {
    name += fmt::format("{:02x}", b);
  }
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if a pipe of this name already exists, so we
  // never join another process's pipe. FILE_FLAG_OVERLAPPED is what lets serve wait for the reader
  // and the stop event together.
  HANDLE pipe = CreateNamedPipeW(
      widen(name).c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, static_cast<DWORD>(kSecretLimit), 0, 0, &sa);
  if (pipe == INVALID_HANDLE_VALUE) {
    return tl::unexpected(win_error(GetLastError(), "creating the secret's pipe"));
  }
  auto impl = std::make_unique<Impl>();
  impl->pipe = Handle(pipe);
  impl->secret.assign(secret);
  impl->source = "file:" + name;
  impl->stop = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!impl->stop) {
    return tl::unexpected(win_error(GetLastError(), "creating the secret's pipe"));
  }
  // The thread gets the Impl's address, which stays the same when the SecretChannel is moved
  // because only the unique_ptr changes hands. Pipe, secret and stop must be set before this line,
  // as serve may use them at once.
  impl->thread = Handle(CreateThread(nullptr, 0, &Impl::serve, impl.get(), 0, nullptr));
  if (!impl->thread) {
    return tl::unexpected(win_error(GetLastError(), "serving the secret's pipe"));
  }
  return SecretChannel(std::move(impl));
}

// ---- ChildProcess

struct ChildProcess::Impl {
  Handle process;
  DWORD pid = 0;
  // True from the start until the process is known to have ended; stop acts only while it is set.
  bool running = false;
  Handle in;  // our ends
  Handle out;
  Handle err;

  // Ends the child (the handle names its process id, never a name) and waits until it is gone.
  void stop() {
    if (!running) {
      return;
    }
    TerminateProcess(process.get(), 1);
    // TerminateProcess returns before the process is gone, hence the wait.
    WaitForSingleObject(process.get(), INFINITE);
    running = false;
  }

  // Dropping a ChildProcess kills a child that is still running; it is never left behind.
  ~Impl() { stop(); }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
// Assigning over a ChildProcess destroys its old Impl and so ends the child it held.
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

// A moved-from object has no Impl and answers -1.
std::int64_t ChildProcess::id() const { return impl_ ? static_cast<std::int64_t>(impl_->pid) : -1; }

// Creates the three pipes, limits inheritance to the child's ends, builds the command line and
// environment, and launches. On an early return the Handle members close whatever was opened so
// far.
Result<ChildProcess> ChildProcess::start(const ChildSpec& spec) {
  const std::string what = "starting " + narrow(spec.program.wstring());
  auto in = stream_pipe(true);
  if (!in) {
    return tl::unexpected(std::move(in.error()));
  }
  auto out = stream_pipe(false);
  if (!out) {
    return tl::unexpected(std::move(out.error()));
  }
  auto err = stream_pipe(false);
  if (!err) {
    return tl::unexpected(std::move(err.error()));
  }

  // Only the three stream handles are inherited, whatever else this process has open as inheritable.
  HANDLE inherited[3] = {in->childs.get(), out->childs.get(), err->childs.get()};
  SIZE_T list_size = 0;
  // Fails by design and reports the size of the list.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_buffer(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    return tl::unexpected(win_error(GetLastError(), what));
  }
  // Declared only after initialization has succeeded, since only an initialized list may be
  // deleted.
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST l;
    ~ListGuard() { DeleteProcThreadAttributeList(l); }
  } list_guard{list};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    return tl::unexpected(win_error(GetLastError(), what));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in->childs.get();
  si.StartupInfo.hStdOutput = out->childs.get();
  si.StartupInfo.hStdError = err->childs.get();
  si.lpAttributeList = list;

  const std::wstring program = spec.program.wstring();
  std::wstring line;
  append_quoted(line, program);
  for (const auto& a : spec.arguments) {
    append_quoted(line, widen(a));
  }
  std::wstring env = environment_block(spec.environment);

  PROCESS_INFORMATION pi{};
  // CREATE_UNICODE_ENVIRONMENT is needed because env holds wide characters, and
  // EXTENDED_STARTUPINFO_PRESENT because si carries the attribute list.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  // CreateProcessW may write into the command line, so it gets line's own buffer. Inheritance must
  // be TRUE for the handle list to have effect; the list then narrows it.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, env.data(), nullptr, &si.StartupInfo,
                      &pi)) {
    return tl::unexpected(win_error(GetLastError(), what));
  }
  CloseHandle(pi.hThread);

  auto impl = std::make_unique<Impl>();
  impl->process = Handle(pi.hProcess);
  impl->pid = pi.dwProcessId;
  impl->running = true;
  impl->in = std::move(in->ours);
  impl->out = std::move(out->ours);
  impl->err = std::move(err->ours);
  // The child's ends close here, so that our reads end when the child's copies go.
  return ChildProcess(std::move(impl));
}

// Feeds the input and collects both outputs on three threads while this one keeps the time.
// However it returns, the child has ended or been stopped, so a ChildProcess serves one call. A
// timeout is a normal result with End::TimedOut and the output gathered so far, not an error.
Result<ChildRun> ChildProcess::communicate(std::string_view input, std::chrono::milliseconds bound,
                                          const ChildWatch* watch) {
  Impl& c = *impl_;
  ChildRun run;
  Handle marked(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!marked) {
    const DWORD e = GetLastError();
    c.stop();
    return tl::unexpected(win_error(e, "collecting the child's output"));
  }
  // These structs and run live on this stack frame, so each return after the threads start must go
  // through finish_threads first.
  Reader out_reader{c.out.get(), &run.out};
  Reader err_reader{c.err.get(), &run.err, watch, marked.get()};
  Writer writer{c.in.get(), input, 0};
  Handle threads[3] = {
      Handle(CreateThread(nullptr, 0, &read_all, &out_reader, 0, nullptr)),
      Handle(CreateThread(nullptr, 0, &read_all, &err_reader, 0, nullptr)),
      Handle(CreateThread(nullptr, 0, &write_all, &writer, 0, nullptr)),
  };
  // A process started by the child may still hold a pipe open after the child is gone. Each thread
  // gets 2 seconds to finish by itself before its blocking read or write is cancelled.
  const auto finish_threads = [&] {
    for (auto& t : threads) {
      if (t && WaitForSingleObject(t.get(), 2000) == WAIT_TIMEOUT) {
        CancelSynchronousIo(t.get());
        WaitForSingleObject(t.get(), INFINITE);
      }
    }
  };
  for (const auto& t : threads) {
    if (!t) {
      const DWORD e = GetLastError();
      // Stopping the child first closes its pipe ends, which lets blocked threads finish without
      // being cancelled.
      c.stop();
      finish_threads();
      return tl::unexpected(win_error(e, "collecting the child's output"));
    }
  }
  // One deadline covers writing, the watch and the exit, so the phases share the bound instead of
  // each getting it anew. A negative bound counts as 0.
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max<std::int64_t>(bound.count(), 0));
  const auto remaining = [deadline]() -> DWORD {
    const ULONGLONG now = GetTickCount64();
    // With a bound of 5000 ms and 1200 ms gone this gives 3800. The cap keeps a very long bound
    // from being cut to 32 bits or read as INFINITE.
    return now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 0x7FFFFFFE));
  };
  // Standard input is closed once the input is written, so that the child sees its end. A writer still
  // blocked at the bound is cancelled with the others below.
  if (WaitForSingleObject(threads[2].get(), remaining()) == WAIT_OBJECT_0) {
    c.in.reset();
  }
  if (watch != nullptr) {
    // The first phase: the marker, or the child's end, within the watch's own bound.
    const HANDLE either[2] = {marked.get(), c.process.get()};
    // The watch cannot extend the overall bound: 10000 ms for the marker with 3000 ms remaining
    // waits 3000.
    const DWORD phase = static_cast<DWORD>(std::min<std::int64_t>(std::max<std::int64_t>(watch->bound.count(), 0),
                                                                  static_cast<std::int64_t>(remaining())));
    // A child that exits without printing the marker also ends this phase, and the wait below then
    // returns at once.
    if (WaitForMultipleObjects(2, either, FALSE, phase) == WAIT_TIMEOUT) {
      c.stop();
      finish_threads();
      run.end = ChildRun::End::TimedOut;
      return run;
    }
  }

  const DWORD waited = WaitForSingleObject(c.process.get(), remaining());
  if (waited == WAIT_TIMEOUT) {
    c.stop();
    finish_threads();
    run.end = ChildRun::End::TimedOut;
    return run;
  }
  if (waited != WAIT_OBJECT_0) {
    const DWORD e = GetLastError();
    c.stop();
    finish_threads();
    return tl::unexpected(win_error(e, "waiting for the child to exit"));
  }
  // Cleared so that the destructor does not try to terminate a process that has already exited.
  c.running = false;
  // The threads must have ended before writer.error is read and run is handed out.
  finish_threads();
  DWORD code = 0;
  GetExitCodeProcess(c.process.get(), &code);
  run.end = ChildRun::End::Exited;
  // Exit codes above 0x7FFFFFFF come out negative: 0xC0000005 becomes -1073741819.
  run.code = static_cast<int>(code);
  // A failed write does not fail the run, since a child may exit properly without reading all its
  // input. The caller gets the error beside the exit code.
  if (writer.error != 0) {
    run.input_error = std::error_code(static_cast<int>(writer.error), std::system_category());
  }
  return run;
}

}  // namespace lpfr
