/*
 * Finds a PKCS#11 module that sees a token, logs in to read the first certificate object, and
 * separately extracts the taxpayer's identity and API address from certificate DER. A module is
 * loaded, initialised and asked for slots before a session is opened; sessions share ownership of
 * the library, so it stays loaded until the last of them closes. One mutex and one table of holder
 * counts govern initialisation across loads. The certificate part works on bytes alone and takes
 * the subject fields first, then an extended key usage purpose from which it derives the
 * identifiers of the two extensions it reads.
 */
#include "smartcard/certificate.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
// Cryptoki's structures are packed to 1 byte on Windows, as every Windows PKCS#11 module is built.
#ifdef _WIN32
#pragma pack(push, cryptoki, 1)
#include <p11-kit-1/p11-kit/pkcs11.h>
#pragma pack(pop, cryptoki)
#include <windows.h>
#else
#include <dlfcn.h>
#include <p11-kit-1/p11-kit/pkcs11.h>
#endif
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <type_traits>

#include "smartcard/smartcard.hpp"
#include "utils/identity.hpp"
#include "utils/paths.hpp"

namespace lpfr {
namespace {

// Length of the well-formed UTF-8 sequence that begins at s[i] (no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0 when none begins there.
std::size_t utf8_length_at(std::span<const std::uint8_t> s, std::size_t i) {
  // An index past the end reads as 0, which is no continuation byte. A sequence cut off by the end
  // of the text therefore fails like any other ill-formed one, without separate bounds checks.
  const auto at = [&](std::size_t k) -> unsigned { return k < s.size() ? s[k] : 0U; };
  const auto cont = [&](std::size_t k) { return (at(k) & 0xC0U) == 0x80U; };
  const unsigned b = at(i);
  const unsigned b1 = at(i + 1);
  if (b < 0x80) {
    return 1;
  }
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (b >= 0xC2 && b <= 0xDF) {
    return cont(i + 1) ? 2 : 0;
  }
  if (b >= 0xE0 && b <= 0xEF) {
    // After E0 the second byte starts at A0, since lower ones would be overlong; after ED it ends
    // at 9F, since A0 and above would encode surrogates.
    const bool second = b == 0xE0 ? (b1 >= 0xA0 && b1 <= 0xBF) : b == 0xED ? (b1 >= 0x80 && b1 <= 0x9F) : cont(i + 1);
    return second && cont(i + 2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    // After F0 the second byte starts at 90 to shut out overlong forms; after F4 it ends at 8F,
    // because F4 8F BF BF is U+10FFFF, the last code point.
    const bool second = b == 0xF0 ? (b1 >= 0x90 && b1 <= 0xBF) : b == 0xF4 ? (b1 >= 0x80 && b1 <= 0x8F) : cont(i + 1);
    return second && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

bool valid_utf8(std::span<const std::uint8_t> s) {
  // The step is the length just found, so the next check begins on a character boundary. Empty
  // input is valid.
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = utf8_length_at(s, i);
    if (len == 0) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

namespace pkcs11 {
namespace {

constexpr std::string_view kModuleFileName = "opensc-pkcs11.dll";
constexpr std::string_view kDefaultModulePath = R"(C:\Program Files\OpenSC Project\OpenSC\pkcs11\opensc-pkcs11.dll)";
// Both the size of the buffer in `find_certificates` and the mark of its end: a batch with fewer
// handles is taken as the last.
constexpr CK_ULONG kFindBatch = 10;

spdlog::logger& logger() {
  static const std::shared_ptr<spdlog::logger> instance = card_logger();
  return *instance;
}

}  // namespace

// One load of a module with its function list. Every load of the same library shares one state of
// initialisation: C_Initialize runs for the first holder and C_Finalize when the last one goes, so that
// one holder cannot pull the module from under another.
class Library {
 public:
  Library(void* dl, CK_FUNCTION_LIST* f, std::filesystem::path path) : dl_(dl), f_(f), path_(std::move(path)) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  [[nodiscard]] CK_FUNCTION_LIST& f() const { return *f_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // C_Initialize with the system's own locking, unless another holder has initialised the library;
  // CKR_OK when it is initialised.
  [[nodiscard]] CK_RV initialize();

 private:
  // One loader reference, owned by this object and released in the destructor. Its value is also
  // the key in the table of holders.
  void* dl_;
  CK_FUNCTION_LIST* f_;
  std::filesystem::path path_;
  // Set once by a successful `initialize`; the destructor gives back a count only when it is set,
  // so a load that never got initialised leaves the other holders' count alone.
  bool counted_ = false;  // this load is one of the library's initialised holders
};

namespace {

// Display form of a path: its bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string display(const std::filesystem::path& p) {
  const std::string raw = path_text(p);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = utf8_length_at(bytes, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // One byte is skipped at a time, so that a good character right after a bad byte survives:
      // C3 28 shows as U+FFFD followed by "(".
      ++i;
    } else {
      out.append(raw, i, len);
      i += len;
    }
  }
  return out;
}

// Guards the table below as well as loading, initialising, finalising and unloading. It is not
// recursive, so no Library may be destroyed while the same thread holds it.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
// Initialised holders per library, by the loader's handle (the same for every path naming the library).
std::map<void*, int>& registry() {
  static std::map<void*, int> r;
  return r;
}

// The loader searches its path for a bare name; a relative path is made absolute so that the file
// loaded is the one whose metadata was read.
std::filesystem::path load_name(const std::filesystem::path& p) {
  if (p.is_absolute()) {
    return p;
  }
  std::error_code ec;
  const auto abs = std::filesystem::absolute(p, ec);
  // When the absolute form cannot be formed, the path is tried as it was given and the loader
  // reports the failure.
  return ec ? p : abs;
}

#ifdef _WIN32
std::string last_error_text(std::string_view call) {
  // Read before anything else is called, since a later system call may overwrite the thread's
  // error code.
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = fmt::format("{}: error {}", call, code);
  if (n > 0 && text != nullptr) {
    std::string_view t(text, n);
    // System messages end in a full stop and a line break, which would split the log line and the
    // list of tried modules.
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ' || t.back() == '.')) {
      t.remove_suffix(1);
    }
    out = fmt::format("{}: {}", call, t);
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, which must go back through
  // LocalFree. When no text was made the pointer is still null, which LocalFree accepts.
  LocalFree(text);
  return out;
}

tl::expected<void*, std::string> open_module(const std::filesystem::path& name) {
  HMODULE dl = LoadLibraryW(name.wstring().c_str());
  if (dl == nullptr) {
    return tl::unexpected(last_error_text("LoadLibraryW"));
  }
  return reinterpret_cast<void*>(dl);
}

tl::expected<void*, std::string> module_symbol(void* dl, const char* symbol) {
  FARPROC sym = GetProcAddress(static_cast<HMODULE>(dl), symbol);
  if (sym == nullptr) {
    return tl::unexpected(last_error_text(fmt::format("{} not found", symbol)));
  }
  // The bytes are copied because a direct cast between function and object pointers is not
  // portable; the assertion makes sure both have the same size.
  void* out = nullptr;
  static_assert(sizeof out == sizeof sym);
  std::memcpy(&out, &sym, sizeof sym);
  return out;
}

void close_module(void* dl) { FreeLibrary(static_cast<HMODULE>(dl)); }
#else
tl::expected<void*, std::string> open_module(const std::filesystem::path& name) {
  // Clears an older error, so that the text read after a failure belongs to this call.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call into the module;
  // RTLD_LOCAL keeps its symbols from being used to resolve other libraries.
  void* dl = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    const char* e = dlerror();
    return tl::unexpected(std::string(e != nullptr ? e : "dlopen failed"));
  }
  return dl;
}

tl::expected<void*, std::string> module_symbol(void* dl, const char* symbol) {
  dlerror();
  void* sym = dlsym(dl, symbol);
  if (sym == nullptr) {
    const char* e = dlerror();
    return tl::unexpected(e != nullptr ? std::string(e) : fmt::format("{} not found", symbol));
  }
  return sym;
}

void close_module(void* dl) { dlclose(dl); }
#endif

// Opens the module and fetches its function list, without initialising it. Each failure after the
// opening closes the handle again; on success the Library owns it. The path kept is the one given,
// not the absolute form handed to the loader.
tl::expected<std::shared_ptr<Library>, std::string> load(const std::filesystem::path& p) {
  std::lock_guard lock(registry_mutex());
  auto opened = open_module(load_name(p));
  if (!opened) {
    return tl::unexpected(std::move(opened.error()));
  }
  void* dl = *opened;
  auto found = module_symbol(dl, "C_GetFunctionList");
  if (!found) {
    close_module(dl);
    return tl::unexpected(std::move(found.error()));
  }
  void* sym = *found;
  CK_C_GetFunctionList get_list = nullptr;
  static_assert(sizeof get_list == sizeof sym);
  std::memcpy(&get_list, &sym, sizeof sym);
  CK_FUNCTION_LIST* list = nullptr;
  const CK_RV rv = get_list(&list);
  // A module may report success and still leave the list null; that is treated as a failure and
  // shown as CKR_GENERAL_ERROR, since CKR_OK would make a misleading message.
  if (rv != CKR_OK || list == nullptr) {
    close_module(dl);
    return tl::unexpected("C_GetFunctionList: " + return_value_text(rv != CKR_OK ? rv : CKR_GENERAL_ERROR));
  }
  return std::make_shared<Library>(dl, list, p);
}

}  // namespace

// Loading, initialising and finalising never overlap.
Library::~Library() {
  std::lock_guard lock(registry_mutex());
  if (counted_) {
    const auto it = registry().find(dl_);
    // With two holders the first to go lowers the count to 1 and leaves the library running; the
    // second brings it to 0 and finalises.
    if (it != registry().end() && --it->second == 0) {
      registry().erase(it);
      f_->C_Finalize(nullptr);
    }
  }
  // Must follow C_Finalize, whose code and function list live in the module. A load that was never
  // initialised still gives back its loader reference here.
  close_module(dl_);
}

CK_RV Library::initialize() {
  std::lock_guard lock(registry_mutex());
  // A repeated call on the same object does not count it twice; the destructor takes back just
  // one.
  if (counted_) {
    return CKR_OK;
  }
  // Creates the entry with 0 when the library has no holder yet. A failed C_Initialize removes it
  // again, so the next load starts from a clean count and tries anew.
  int& holders = registry()[dl_];
  if (holders == 0) {
    CK_C_INITIALIZE_ARGS args{};
    // The mutex callbacks stay null, which together with this flag asks the module to use the
    // system's own locks for calls from several threads.
    args.flags = CKF_OS_LOCKING_OK;
    if (const CK_RV rv = f_->C_Initialize(&args); rv != CKR_OK) {
      registry().erase(dl_);
      return rv;
    }
  }
  ++holders;
  counted_ = true;
  return CKR_OK;
}

// Gives the symbolic name of a return value for messages. A value not in the table is shown in
// hexadecimal with at least eight digits: 0x80000001 becomes "CKR_0x80000001".
std::string return_value_text(unsigned long rv) {
// The name is made with # from the argument as written, before macro expansion, so the text is
// "CKR_OK" and not its number.
#define LPFR_RV(x) \
  { x, #x }
  static const std::map<unsigned long, std::string_view> names = {
      LPFR_RV(CKR_OK),
      LPFR_RV(CKR_CANCEL),
      LPFR_RV(CKR_HOST_MEMORY),
      LPFR_RV(CKR_SLOT_ID_INVALID),
      LPFR_RV(CKR_GENERAL_ERROR),
      LPFR_RV(CKR_FUNCTION_FAILED),
      LPFR_RV(CKR_ARGUMENTS_BAD),
      LPFR_RV(CKR_NO_EVENT),
      LPFR_RV(CKR_NEED_TO_CREATE_THREADS),
      LPFR_RV(CKR_CANT_LOCK),
      LPFR_RV(CKR_ATTRIBUTE_READ_ONLY),
      LPFR_RV(CKR_ATTRIBUTE_SENSITIVE),
      LPFR_RV(CKR_ATTRIBUTE_TYPE_INVALID),
      LPFR_RV(CKR_ATTRIBUTE_VALUE_INVALID),
      LPFR_RV(CKR_DATA_INVALID),
      LPFR_RV(CKR_DATA_LEN_RANGE),
      LPFR_RV(CKR_DEVICE_ERROR),
      LPFR_RV(CKR_DEVICE_MEMORY),
      LPFR_RV(CKR_DEVICE_REMOVED),
      LPFR_RV(CKR_FUNCTION_CANCELED),
      LPFR_RV(CKR_FUNCTION_NOT_PARALLEL),
      LPFR_RV(CKR_FUNCTION_NOT_SUPPORTED),
      LPFR_RV(CKR_KEY_HANDLE_INVALID),
      LPFR_RV(CKR_OBJECT_HANDLE_INVALID),
      LPFR_RV(CKR_OPERATION_ACTIVE),
      LPFR_RV(CKR_OPERATION_NOT_INITIALIZED),
      LPFR_RV(CKR_PIN_INCORRECT),
      LPFR_RV(CKR_PIN_INVALID),
      LPFR_RV(CKR_PIN_LEN_RANGE),
      LPFR_RV(CKR_PIN_EXPIRED),
      LPFR_RV(CKR_PIN_LOCKED),
      LPFR_RV(CKR_SESSION_CLOSED),
      LPFR_RV(CKR_SESSION_COUNT),
      LPFR_RV(CKR_SESSION_HANDLE_INVALID),
      LPFR_RV(CKR_SESSION_PARALLEL_NOT_SUPPORTED),
      LPFR_RV(CKR_SESSION_READ_ONLY),
      LPFR_RV(CKR_SESSION_EXISTS),
      LPFR_RV(CKR_SESSION_READ_ONLY_EXISTS),
      LPFR_RV(CKR_SESSION_READ_WRITE_SO_EXISTS),
      LPFR_RV(CKR_TEMPLATE_INCOMPLETE),
      LPFR_RV(CKR_TEMPLATE_INCONSISTENT),
      LPFR_RV(CKR_TOKEN_NOT_PRESENT),
      LPFR_RV(CKR_TOKEN_NOT_RECOGNIZED),
      LPFR_RV(CKR_TOKEN_WRITE_PROTECTED),
      LPFR_RV(CKR_USER_ALREADY_LOGGED_IN),
      LPFR_RV(CKR_USER_NOT_LOGGED_IN),
      LPFR_RV(CKR_USER_PIN_NOT_INITIALIZED),
      LPFR_RV(CKR_USER_TYPE_INVALID),
      LPFR_RV(CKR_USER_ANOTHER_ALREADY_LOGGED_IN),
      LPFR_RV(CKR_USER_TOO_MANY_TYPES),
      LPFR_RV(CKR_BUFFER_TOO_SMALL),
      LPFR_RV(CKR_CRYPTOKI_NOT_INITIALIZED),
      LPFR_RV(CKR_CRYPTOKI_ALREADY_INITIALIZED),
      LPFR_RV(CKR_MUTEX_BAD),
      LPFR_RV(CKR_MUTEX_NOT_LOCKED),
  };
#undef LPFR_RV
  if (const auto it = names.find(rv); it != names.end()) {
    return std::string(it->second);
  }
  return fmt::format("CKR_0x{:08X}", rv);
}

// ---- Module and Session

Module::Module(std::shared_ptr<Library> library, SlotId slot) : library_(std::move(library)), slot_(slot) {}
Module::Module(Module&&) noexcept = default;
Module& Module::operator=(Module&&) noexcept = default;
Module::~Module() = default;

const std::filesystem::path& Module::path() const { return library_->path(); }

// Opens a read-write session on the slot chosen by the search. Cryptoki requires the serial flag
// for any session. The Session receives its own share of the library and may outlive this Module.
Result<Session> Module::open_session() const {
  CK_SESSION_HANDLE h = 0;
  const CK_RV rv = library_->f().C_OpenSession(slot_, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h);
  if (rv != CKR_OK) {
    return tl::unexpected(LpfrError::smartcard("Failed to open session: " + return_value_text(rv)));
  }
  return Session(library_, h);
}

Session::Session(std::shared_ptr<Library> library, unsigned long handle)
    : library_(std::move(library)), handle_(handle) {}
// Moving the pointer leaves the source without a library, which marks it as having nothing to
// close. The handle's number stays behind but is not used again by its destructor.
Session::Session(Session&& o) noexcept : library_(std::move(o.library_)), handle_(o.handle_) {}
Session& Session::operator=(Session&& o) noexcept {
  // Without this check, assigning a session to itself would close the handle it goes on holding.
  if (this != &o) {
    // The session held so far is closed while its library is still owned; replacing the pointer
    // first could unload the module the call needs.
    if (library_) {
      library_->f().C_CloseSession(handle_);
    }
    library_ = std::move(o.library_);
    handle_ = o.handle_;
  }
  return *this;
}
Session::~Session() {
  if (library_) {
    // The destructor's body runs before the members are destroyed, so the session is closed before
    // the last share of the library can finalise and unload it.
    library_->f().C_CloseSession(handle_);
  }
}

Result<void> Session::login(const SecretText& pin) {
  // The module gets a copy of its own, which is wiped as soon as the call returns.
  std::vector<CK_UTF8CHAR> bytes(pin.reveal().begin(), pin.reveal().end());
  const CK_RV rv = library_->f().C_Login(handle_, CKU_USER, bytes.data(), static_cast<CK_ULONG>(bytes.size()));
  // Writing through a volatile pointer keeps the compiler from dropping the wipe as a store to
  // memory that is about to be freed. It runs before the result is judged, so a refused PIN is
  // wiped too.
  for (auto& b : bytes) {
    *static_cast<volatile CK_UTF8CHAR*>(&b) = 0;
  }
  // Logins are per application: a session opened while another one is logged in is logged in too.
  if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
    return tl::unexpected(LpfrError::smartcard("Failed to login: " + return_value_text(rv)));
  }
  return {};
}

// Collects the handles of the certificate objects in batches, in the order the module gives them.
// None found is a success with an empty list; the caller decides whether that is an error.
Result<std::vector<ObjectHandle>> Session::find_certificates() {
  const auto failed = [](CK_RV rv) {
    return tl::unexpected(LpfrError::smartcard("Failed to find certificate objects: " + return_value_text(rv)));
  };
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_ATTRIBUTE tmpl{CKA_CLASS, &cls, sizeof cls};
  CK_FUNCTION_LIST& f = library_->f();
  if (const CK_RV rv = f.C_FindObjectsInit(handle_, &tmpl, 1); rv != CKR_OK) {
    return failed(rv);
  }
  std::vector<ObjectHandle> found;
  CK_RV rv = CKR_OK;
  for (;;) {
    CK_OBJECT_HANDLE batch[kFindBatch];
    CK_ULONG n = 0;
    rv = f.C_FindObjects(handle_, batch, kFindBatch, &n);
    if (rv != CKR_OK) {
      break;
    }
    // The count is capped at the buffer's size, so a module that reports more cannot make this
    // read past the array.
    found.insert(found.end(), batch, batch + std::min(n, kFindBatch));
    // A short batch ends the search. Thirteen certificates take two calls, 10 and then 3; twenty
    // take three, the last returning none.
    if (n < kFindBatch) {
      break;
    }
  }
  // Called after a failed read as well, because a search left open would make the session's next
  // one fail with CKR_OPERATION_ACTIVE. When both calls fail, the error of the read is the one
  // reported.
  const CK_RV final_rv = f.C_FindObjectsFinal(handle_);
  if (rv != CKR_OK) {
    return failed(rv);
  }
  if (final_rv != CKR_OK) {
    return failed(final_rv);
  }
  return found;
}

// Asks twice: with a null buffer for the length, then with a buffer of that size for the bytes. An
// empty optional means the object has no value to give; the error is the bare name of the return
// value, to which `map_certificate_attributes_error` adds the context.
tl::expected<std::optional<std::vector<std::uint8_t>>, std::string> Session::read_value(ObjectHandle object) {
  CK_FUNCTION_LIST& f = library_->f();
  CK_ATTRIBUTE attr{CKA_VALUE, nullptr, 0};
  CK_RV rv = f.C_GetAttributeValue(handle_, object, &attr, 1);
  // A missing attribute, one the token will not reveal, and one whose length is unavailable count
  // as absent, not as failures. The length test also keeps that special marker from being used as
  // an allocation size below.
  if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE ||
      (rv == CKR_OK && attr.ulValueLen == CK_UNAVAILABLE_INFORMATION)) {
    return std::optional<std::vector<std::uint8_t>>{};
  }
  if (rv != CKR_OK) {
    return tl::unexpected(return_value_text(rv));
  }
  std::vector<std::uint8_t> value(attr.ulValueLen);
  attr.pValue = value.data();
  rv = f.C_GetAttributeValue(handle_, object, &attr, 1);
  if (rv != CKR_OK) {
    return tl::unexpected(return_value_text(rv));
  }
  // The second call may report fewer bytes than the first; the value is cut to that and never
  // grown beyond what was allocated.
  value.resize(std::min<std::size_t>(attr.ulValueLen, value.size()));
  return std::optional<std::vector<std::uint8_t>>{std::move(value)};
}

// ---- The search

std::vector<std::filesystem::path> module_candidates(const std::optional<std::filesystem::path>& folder) {
  std::vector<std::filesystem::path> out;
  if (const char* env = std::getenv("TORVIK_PKCS11_MODULE"); env != nullptr && *env != '\0') {
    out.emplace_back(std::string(env));
  }
  if (folder) {
    out.push_back(*folder / std::string(kModuleFileName));
  }
  out.emplace_back(std::string(kDefaultModulePath));
  return out;
}

// Takes the first candidate that loads, initialises and sees a token. One that fails is noted with
// its reason and released before the next is tried, and the final error lists them in the order
// tried.
Result<Module> find_module_in(const std::vector<std::filesystem::path>& candidates) {
  std::vector<std::string> tried;
  bool initialized_any = false;
  for (const auto& path : candidates) {
    const std::string shown = display(path);
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    // A path whose status cannot be read is noted as missing and never handed to the loader.
    if (ec) {
      tried.push_back(shown + " (missing)");
      continue;
    }
    auto loaded = load(path);
    if (!loaded) {
      logger().warn("PKCS#11 module {} failed to load: {}", shown, loaded.error());
      tried.push_back(fmt::format("{} (load failed: {})", shown, loaded.error()));
      continue;
    }
    std::shared_ptr<Library> lib = std::move(*loaded);
    if (const CK_RV rv = lib->initialize(); rv != CKR_OK) {
      const std::string text = return_value_text(rv);
      logger().warn("PKCS#11 module {} failed to initialize: {}", shown, text);
      tried.push_back(fmt::format("{} (initialize failed: {})", shown, text));
      continue;  // released here; unloaded with its last holder
    }
    // Decides the final message: once a module has worked, the trouble is a missing token or slot;
    // otherwise it is the modules themselves.
    initialized_any = true;
    CK_ULONG count = 0;
    std::vector<CK_SLOT_ID> slots;
    // CK_TRUE limits the list to slots that hold a token. The null buffer asks for the number
    // alone, and the loop then fetches the list.
    CK_RV rv = lib->f().C_GetSlotList(CK_TRUE, nullptr, &count);
    // CKR_BUFFER_TOO_SMALL leaves the new number in `count`, so the next round allocates enough.
    // Attempts 0 to 2 may retry, which allows four fetches in all; any other error, or a fourth
    // short buffer, ends the loop with `rv` set.
    for (int attempt = 0; rv == CKR_OK; ++attempt) {
      slots.resize(count);
      rv = lib->f().C_GetSlotList(CK_TRUE, slots.data(), &count);
      if (rv == CKR_OK) {
        // Fewer slots than first counted may come back, for instance when a token was pulled out;
        // the unused entries are cut off so that `empty` and `front` see real slots.
        slots.resize(count);
        break;
      }
      if (rv == CKR_BUFFER_TOO_SMALL && attempt < 3) {
        rv = CKR_OK;  // a token arrived in between: ask again
      }
    }
    if (rv != CKR_OK) {
      const std::string text = return_value_text(rv);
      logger().warn("PKCS#11 module {} failed to list slots: {}", shown, text);
      tried.push_back(fmt::format("{} (slot list failed: {})", shown, text));
      continue;
    }
    if (slots.empty()) {
      logger().warn("PKCS#11 module {} sees no token", shown);
      tried.push_back(shown + " (no token)");
      continue;
    }
    logger().info("using PKCS#11 module {}", shown);
    // With several tokens present the first slot listed is used; the others are not examined for a
    // certificate.
    return Module(std::move(lib), slots.front());
  }
  const std::string list = fmt::format("{}", fmt::join(tried, "; "));
  if (initialized_any) {
    return tl::unexpected(LpfrError::smartcard("No smartcard slots found (tried: " + list + ")"));
  }
  return tl::unexpected(LpfrError::smartcard("No usable PKCS#11 module (tried: " + list + ")"));
}

}  // namespace pkcs11

Result<pkcs11::Module> find_pkcs11_module(const std::optional<std::filesystem::path>& folder) {
  return pkcs11::find_module_in(pkcs11::module_candidates(folder));
}

Result<std::vector<std::uint8_t>> read_card_certificate(const std::optional<std::filesystem::path>& folder,
                                                        const SecretText& pin) {
  // The session is declared after the module and so is destroyed before it. An early return from
  // any later step thus closes the session without further code.
  auto module = find_pkcs11_module(folder);
  if (!module) {
    return tl::unexpected(std::move(module.error()));
  }
  auto session = module->open_session();
  if (!session) {
    return tl::unexpected(std::move(session.error()));
  }
  if (auto in = session->login(pin); !in) {
    return tl::unexpected(std::move(in.error()));
  }
  auto objects = session->find_certificates();
  if (!objects) {
    return tl::unexpected(std::move(objects.error()));
  }
  if (objects->empty()) {
    return tl::unexpected(LpfrError::smartcard("No certificate objects found on smartcard"));
  }
  // The first certificate object is the one read, whatever others there are. A failed read and an
  // absent value get different messages, the second from `require_certificate_data`.
  auto value = map_certificate_attributes_error(session->read_value(objects->front()));
  if (!value) {
    return tl::unexpected(std::move(value.error()));
  }
  return require_certificate_data(std::move(*value));
}

// ---- The certificate

namespace {

constexpr std::string_view kTaxcoreArc = "1.3.6.1.4.1.49952.";
constexpr std::string_view kExtendedKeyUsage = "2.5.29.37";

std::string as_text(std::span<const std::uint8_t> s) { return std::string(s.begin(), s.end()); }

// Describes one DER value without holding its bytes: the content starts at `header`, and `header`
// + `length` is the size of the whole value.
struct Tlv {
  std::uint8_t tag = 0;
  std::size_t header = 0;  // tag and length bytes
  std::size_t length = 0;  // content bytes
};

// Tag and length of the DER value at the start of `b`, when the length form is accepted and the
// content fits.
std::optional<Tlv> read_tlv(std::span<const std::uint8_t> b) {
  if (b.size() < 2) {
    return std::nullopt;
  }
  Tlv t{b[0], 2, 0};
  const std::uint8_t first = b[1];
  // Below 80 the byte is the length itself: 05 means five bytes after a header of two. 82 01 00
  // means two length bytes giving 256, with a header of four. The indefinite form 80, and more
  // than four length bytes, are refused.
  if (first < 0x80) {
    t.length = first;
  } else if (first >= 0x81 && first <= 0x84) {
    const std::size_t n = first - 0x80u;
    if (b.size() < 2 + n) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < n; ++i) {
      t.length = (t.length << 8) | b[2 + i];
    }
    t.header = 2 + n;
  } else {
    return std::nullopt;
  }
  // The header is known to fit by now, so the subtraction cannot wrap, whereas adding header and
  // length could overflow where std::size_t has 32 bits.
  if (t.length > b.size() - t.header) {
    return std::nullopt;
  }
  return t;
}

// The content of an extension value that is exactly one DER string, else nothing.
std::optional<std::string> single_der_string(std::span<const std::uint8_t> b) {
  const auto t = read_tlv(b);
  // Bytes left over after the value mean this is not one wrapped string, so the caller goes on to
  // treat the extension as plain text.
  if (!t || t->header + t->length != b.size()) {
    return std::nullopt;
  }
  if (t->tag != V_ASN1_OCTET_STRING && t->tag != V_ASN1_UTF8STRING && t->tag != V_ASN1_PRINTABLESTRING &&
      t->tag != V_ASN1_IA5STRING) {
    return std::nullopt;
  }
  const auto content = b.subspan(t->header, t->length);
  if (!valid_utf8(content)) {
    return std::nullopt;
  }
  return as_text(content);
}

// Tries readings from strict to loose: exactly one DER string, the raw bytes as UTF-8, the content
// of a leading DER value with any tag, and last the printable ASCII characters alone. 0C 03 61 62
// 63 gives "abc" at the first try; the order matters, since these same bytes are also valid UTF-8
// with two control characters in front.
std::string extension_text(std::span<const std::uint8_t> raw) {
  if (auto inner = single_der_string(raw)) {
    return *inner;
  }
  if (valid_utf8(raw)) {
    return as_text(raw);
  }
  std::string text = decode_der_text(raw).value_or(std::string());
  if (text.empty()) {
    text = printable_ascii(raw);
  }
  return text;
}

std::string oid_text(const ASN1_OBJECT* obj) {
  char small[128];
  // The last argument asks for dotted digits even when the library knows a name, because the
  // comparisons here are against digits. The return value is the full length without the closing
  // zero, even when the buffer was too small.
  const int n = OBJ_obj2txt(small, sizeof small, obj, 1);
  if (n < 0) {
    return {};
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    return std::string(small, static_cast<std::size_t>(n));
  }
  // One byte more than the text makes room for the closing zero, which is cut off again after the
  // second call.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  OBJ_obj2txt(big.data(), n + 1, obj, 1);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

// The parser's text for the latest failure, as "library: reason".
std::string openssl_error_text() {
  // The latest error is read first and the queue emptied after it, so that a later failure does
  // not report this one.
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0) {
    return "malformed input";
  }
  const char* lib = ERR_lib_error_string(e);
  const char* reason = ERR_reason_error_string(e);
  if (lib != nullptr && reason != nullptr) {
    return fmt::format("{}: {}", lib, reason);
  }
  return reason != nullptr ? std::string(reason) : fmt::format("error 0x{:08X}", e);
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// Subject attribute types and the identity text each one fills.
constexpr std::array<std::pair<std::string_view, std::string TaxpayerInfo::*>, 10> kSubjectFields{{
    {"2.5.4.5", &TaxpayerInfo::uid},                   // serialNumber
    {"2.5.4.3", &TaxpayerInfo::common_name},           // commonName
    {"2.5.4.42", &TaxpayerInfo::given_name},           // givenName
    {"2.5.4.4", &TaxpayerInfo::surname},               // surname
    {"2.5.4.11", &TaxpayerInfo::organizational_unit},  // organizationalUnitName
    {"2.5.4.10", &TaxpayerInfo::organization},         // organizationName
    {"2.5.4.9", &TaxpayerInfo::street},                // streetAddress
    {"2.5.4.7", &TaxpayerInfo::locality},              // localityName
    {"2.5.4.8", &TaxpayerInfo::state},                 // stateOrProvinceName
    {"2.5.4.6", &TaxpayerInfo::country},               // countryName
}};

// Returns the member of `t` that the attribute fills, or null for a type not in the table. The
// pointer is into `t` and lives no longer than it.
std::string* subject_field(TaxpayerInfo& t, std::string_view oid) {
  for (const auto& [id, member] : kSubjectFields) {
    if (id == oid) {
      return &(t.*member);
    }
  }
  return nullptr;
}

// A view of the string's own bytes, not a copy, so it must not be used after the certificate or
// string is freed. A negative length is taken as empty.
std::span<const std::uint8_t> bytes_of(const ASN1_STRING* s) {
  return {ASN1_STRING_get0_data(s), static_cast<std::size_t>(std::max(ASN1_STRING_length(s), 0))};
}

}  // namespace

// Looser than `single_der_string`: any tag is accepted and bytes after the first value are
// ignored. Only the length and the UTF-8 form of the content are checked.
std::optional<std::string> decode_der_text(std::span<const std::uint8_t> bytes) {
  const auto t = read_tlv(bytes);
  if (!t) {
    return std::nullopt;
  }
  const auto content = bytes.subspan(t->header, t->length);
  if (!valid_utf8(content)) {
    return std::nullopt;
  }
  return as_text(content);
}

// Pieces that are empty, not digits or too large for 32 bits are left out rather than failing the
// call, so later numbers move up: "1.3.x.5" gives 1, 3, 5.
std::vector<std::uint32_t> oid_components(std::string_view text) {
  std::vector<std::uint32_t> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // One leading plus sign is accepted, so "+5" reads as 5; a second one fails the digit test and
    // drops the piece.
    if (piece.starts_with('+')) {
      piece.remove_prefix(1);
    }
    if (!piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      std::uint64_t v = 0;
      bool fits = true;
      for (const char c : piece) {
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit sum stops just past the 32-bit range and cannot
        // overflow however long the piece is. 4294967295 is kept, 4294967296 is dropped.
        if (v > 0xFFFFFFFFu) {
          fits = false;
          break;
        }
      }
      if (fits) {
        out.push_back(static_cast<std::uint32_t>(v));
      }
    }
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  return out;
}

std::string printable_ascii(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    // Bytes outside 20 to 7E are dropped without a substitute, so text on both sides of them is
    // joined.
    if (b >= 0x20 && b <= 0x7E) {
      out += static_cast<char>(b);
    }
  }
  return out;
}

// A certificate that does not parse, has no valid UID, or yields neither a TIN nor an API address
// is an error. A missing or invalid TIN beside an API address is logged and leaves `info.tin`
// unfilled, so callers must allow for that.
Result<CardCertificate> read_card_certificate_der(std::span<const std::uint8_t> der) {
  ERR_clear_error();
  // The parser moves the pointer it is given past what it read, so it gets a copy.
  const unsigned char* p = der.data();
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) {
    return tl::unexpected(LpfrError::smartcard("Failed to parse certificate: " + openssl_error_text()));
  }

  CardCertificate out;
  TaxpayerInfo& info = out.taxpayer;
  const X509_NAME* subject = X509_get_subject_name(cert.get());
  const int entries = subject != nullptr ? X509_NAME_entry_count(subject) : 0;
  for (int i = 0; i < entries; ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(subject, i);
    std::string* field = subject_field(info, oid_text(X509_NAME_ENTRY_get_object(e)));
    if (field == nullptr) {
      continue;
    }
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(e);
    const int type = ASN1_STRING_type(value);
    // These types hold ASCII or UTF-8, so their bytes can be taken as they are. Other string
    // types, such as the two-byte BMPString, are skipped instead of being converted.
    if (type != V_ASN1_UTF8STRING && type != V_ASN1_NUMERICSTRING && type != V_ASN1_PRINTABLESTRING &&
        type != V_ASN1_IA5STRING) {
      continue;
    }
    const auto bytes = bytes_of(value);
    // Ill-formed text leaves the field as it was. When an attribute type occurs more than once,
    // the last well-formed value wins.
    if (valid_utf8(bytes)) {
      *field = as_text(bytes);
    }
  }
  if (info.uid.empty()) {
    return tl::unexpected(LpfrError::smartcard("Could not extract UID from certificate"));
  }
  // An invalid UID fails the whole read, while an invalid TIN below is a warning.
  if (auto ok = validate_uid(info.uid); !ok) {
    return tl::unexpected(LpfrError::smartcard(
        fmt::format("Extracted UID failed validation: {} (UID: '{}')", ok.error().display(), info.uid)));
  }

  // The extended key usage purpose under the TaxCore arc names the two extensions.
  const int count = X509_get_ext_count(cert.get());
  std::string eku;
  // Stops at the first purpose found under the arc, so later extensions cannot replace it.
  for (int i = 0; i < count && eku.empty(); ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert.get(), i);
    if (oid_text(X509_EXTENSION_get_object(ext)) != kExtendedKeyUsage) {
      continue;
    }
    const auto raw = bytes_of(X509_EXTENSION_get_data(ext));
    const unsigned char* q = raw.data();
    // The decoded list is allocated by the library and freed at the end of this round. The `break`
    // in the loop below leaves that inner loop alone, so the list is still freed after a match.
    EXTENDED_KEY_USAGE* purposes = d2i_EXTENDED_KEY_USAGE(nullptr, &q, static_cast<long>(raw.size()));
    if (purposes == nullptr) {
      return tl::unexpected(LpfrError::cert_parse("DER parse error: " + openssl_error_text()));
    }
    for (int k = 0; k < sk_ASN1_OBJECT_num(purposes); ++k) {
      std::string text = oid_text(sk_ASN1_OBJECT_value(purposes, k));
      if (text.starts_with(kTaxcoreArc)) {
        eku = std::move(text);
        break;
      }
    }
    EXTENDED_KEY_USAGE_free(purposes);
  }
  std::string tin_oid;
  std::string api_oid;
  if (!eku.empty()) {
    const auto c = oid_components(eku);
    if (c.size() >= 4) {
      // Counted from the end: for 1.3.6.1.4.1.49952.1.2.3.4 the fourth and third last numbers are
      // 1 and 2, so the TIN is looked up under 1.3.6.1.4.1.49952.1.2.6 and the API address under
      // the same prefix ending in 5.
      const std::uint32_t a = c[c.size() - 4];
      const std::uint32_t b = c[c.size() - 3];
      tin_oid = fmt::format("{}{}.{}.6", kTaxcoreArc, a, b);
      api_oid = fmt::format("{}{}.{}.5", kTaxcoreArc, a, b);
    }
  }

  std::string tin;
  // Without a matching purpose the identifiers are empty and the loop does not run; the check
  // after it then reports that neither extension was found.
  for (int i = 0; i < count && !tin_oid.empty(); ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert.get(), i);
    const std::string id = oid_text(X509_EXTENSION_get_object(ext));
    if (id == tin_oid) {
      tin = extension_text(bytes_of(X509_EXTENSION_get_data(ext)));
    } else if (id == api_oid) {
      out.api_url = extension_text(bytes_of(X509_EXTENSION_get_data(ext)));
    }
  }
  // One of the two is enough to go on. An extension that is present but has no readable text
  // counts as not found.
  if (tin.empty() && out.api_url.empty()) {
    return tl::unexpected(LpfrError::cert_parse("TIN and API_URL OIDs not found in certificate"));
  }
  if (tin.empty()) {
    card_logger()->warn("TIN from the certificate is empty");
  } else if (auto ok = validate_tin(tin); !ok) {
    card_logger()->warn("TIN from the certificate failed validation: {}", ok.error().display());
  } else {
    info.tin = std::move(tin);
  }
  return out;
}

// Reads the identity and hands a found API address to the card object as a side effect. A
// certificate without one does not touch the address held there, and a failed read changes
// nothing.
Result<TaxpayerInfo> parse_certificate(Smartcard& sc, std::span<const std::uint8_t> der) {
  auto read = read_card_certificate_der(der);
  if (!read) {
    return tl::unexpected(std::move(read.error()));
  }
  if (!read->api_url.empty()) {
    sc.set_api_url(std::move(read->api_url));
  }
  return std::move(read->taxpayer);
}

// Turns an absent value into an error. A value that is present but has no bytes passes, since the
// test is on the optional and not on its size.
Result<std::vector<std::uint8_t>> require_certificate_data(std::optional<std::vector<std::uint8_t>> value) {
  if (!value) {
    return tl::unexpected(LpfrError::smartcard("No certificate data found"));
  }
  return std::move(*value);
}

// The same rule for the answer of Start Audit: absence is the error, while an empty payload is
// handed on.
Result<std::vector<std::uint8_t>> require_arp_payload(std::optional<std::vector<std::uint8_t>> payload) {
  if (!payload) {
    return tl::unexpected(LpfrError::smartcard("Start Audit returned no ARP payload"));
  }
  return std::move(*payload);
}

// Puts the context in front of the bare return value name that `read_value` gives. An absent value
// passes through as a success, so that `require_certificate_data` can report it in its own words.
Result<std::optional<std::vector<std::uint8_t>>> map_certificate_attributes_error(
    tl::expected<std::optional<std::vector<std::uint8_t>>, std::string> read) {
  if (!read) {
    return tl::unexpected(LpfrError::smartcard("Failed to get certificate attributes: " + read.error()));
  }
  return std::move(*read);
}

}  // namespace lpfr
