/*
 * Finds a PKCS#11 module that sees a token, opens a session on it and reads the first certificate
 * object. module_candidates supplies the paths, find_module_in loads and initialises them in turn,
 * and read_card_certificate then runs open_session, login, find_certificates and read_value in
 * that order. Module and Session both hold the Library through a shared_ptr, so its function list
 * stays usable while either lives. A registry of holder counts under one mutex pairs C_Initialize
 * with C_Finalize across separate loads of the same library.
 */
#include "smartcard/pkcs11.hpp"

#include <fmt/format.h>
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

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <type_traits>

#include "codec/utf8.hpp"
#include "smartcard/smartcard.hpp"
#include "utils/paths.hpp"

namespace lpfr {
namespace pkcs11 {
namespace {

constexpr std::string_view kModuleFileName = "opensc-pkcs11.dll";
constexpr std::string_view kDefaultModulePath = R"(C:\Program Files\OpenSC Project\OpenSC\pkcs11\opensc-pkcs11.dll)";
// Doubles as the end test in find_certificates: a batch smaller than this ends the search.
constexpr CK_ULONG kFindBatch = 10;

// The static shared_ptr is fetched on first use and held from then on, which keeps the returned
// reference valid.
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
  // Takes over one loader reference: the destructor closes dl, so the code that builds a Library
  // must not close it as well.
  Library(void* dl, CK_FUNCTION_LIST* f, std::filesystem::path path) : dl_(dl), f_(f), path_(std::move(path)) {}
  // Each object stands for one loader reference and at most one registry count; a copy would
  // release both twice.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  // The table belongs to the loaded module, so the reference must not outlive this Library. Slot
  // and session calls through it need initialize() to have returned CKR_OK first.
  [[nodiscard]] CK_FUNCTION_LIST& f() const { return *f_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // C_Initialize with the system's own locking, unless another holder has initialised the library;
  // CKR_OK when it is initialised.
  [[nodiscard]] CK_RV initialize();

 private:
  void* dl_;
  CK_FUNCTION_LIST* f_;
  std::filesystem::path path_;
  bool counted_ = false;  // this load is one of the library's initialised holders
};

namespace {

// Display form of a path: its bytes as UTF-8, each ill-formed byte replaced by U+FFFD.
std::string display(const std::filesystem::path& p) { return utf8::lossy_per_byte(path_text(p)); }

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
// Initialised holders per library, by the loader's handle (the same for every path naming the library).
std::map<void*, int>& registry() {
  // Read and changed only with registry_mutex held. Between those locked sections an entry has a
  // count above zero: initialize() erases the one it made when C_Initialize fails, and the
  // destructor erases it at zero.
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
  // With the working directory /opt/app, "mod.so" becomes /opt/app/mod.so. If the absolute form
  // cannot be worked out, the name goes to the loader as it is.
  return ec ? p : abs;
}

#ifdef _WIN32
std::string last_error_text(std::string_view call) {
  // Taken before the calls below, because later Windows calls may overwrite the thread's last
  // error.
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = fmt::format("{}: error {}", call, code);
  if (n > 0 && text != nullptr) {
    std::string_view t(text, n);
    // System messages usually end in a full stop and a line break; "Access is denied.\r\n" becomes
    // "Access is denied", so the text can sit inside a longer message.
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ' || t.back() == '.')) {
      t.remove_suffix(1);
    }
    out = fmt::format("{}: {}", call, t);
  }
  // LocalFree accepts null, so this also covers a failed FormatMessageA, after which out keeps its
  // "error <code>" form.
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
  void* out = nullptr;
  // Copying the bytes avoids a cast between function and object pointers; the assertion makes sure
  // that both have the same size.
  static_assert(sizeof out == sizeof sym);
  std::memcpy(&out, &sym, sizeof sym);
  return out;
}

void close_module(void* dl) { FreeLibrary(static_cast<HMODULE>(dl)); }
#else
tl::expected<void*, std::string> open_module(const std::filesystem::path& name) {
  // Clears any earlier error, so that the text read after a failure belongs to this dlopen.
  dlerror();
  // RTLD_NOW resolves every symbol here, so an unresolved dependency fails the load instead of a
  // later card call. RTLD_LOCAL keeps the module's symbols from serving other libraries.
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

tl::expected<std::shared_ptr<Library>, std::string> load(const std::filesystem::path& p) {
  // std::mutex is not recursive and ~Library takes this same one, so no Library may be destroyed
  // while the lock is held.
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
  // A module that answers CKR_OK but leaves the list null is refused as CKR_GENERAL_ERROR, so a
  // Library made here has a non-null function list.
  if (rv != CKR_OK || list == nullptr) {
    close_module(dl);
    return tl::unexpected("C_GetFunctionList: " + return_value_text(rv != CKR_OK ? rv : CKR_GENERAL_ERROR));
  }
  // Keeps the path as the candidate gave it, not the absolute name handed to the loader.
  return std::make_shared<Library>(dl, list, p);
}

}  // namespace

// Loading, initialising and finalising never overlap.
Library::~Library() {
  std::lock_guard lock(registry_mutex());
  // A load that was not counted gives up only its loader reference. With two counted holders the
  // count goes 2, 1, 0 and C_Finalize runs at 0 alone. It has to come before close_module, which
  // may unmap the very code it calls.
  if (counted_) {
    const auto it = registry().find(dl_);
    if (it != registry().end() && --it->second == 0) {
      registry().erase(it);
      f_->C_Finalize(nullptr);
    }
  }
  close_module(dl_);
}

CK_RV Library::initialize() {
  std::lock_guard lock(registry_mutex());
  if (counted_) {
    return CKR_OK;
  }
  // operator[] creates the entry at 0, which marks the first holder. The failure path below must
  // erase it again, and holders is not to be used after that.
  int& holders = registry()[dl_];
  if (holders == 0) {
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    // CKR_CRYPTOKI_ALREADY_INITIALIZED counts as a failure too: the library was then initialised
    // outside this registry, and counting it would let the last holder here finalise it for
    // others.
    if (const CK_RV rv = f_->C_Initialize(&args); rv != CKR_OK) {
      registry().erase(dl_);
      return rv;
    }
  }
  ++holders;
  counted_ = true;
  return CKR_OK;
}

std::string return_value_text(unsigned long rv) {
#define LPFR_RV(x) \
  { x, #x }
  // Built once, on the first call. The macro pairs each constant with its own spelling, so a name
  // cannot drift from its value.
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
  // Padded to at least eight digits: 0x1F gives "CKR_0x0000001F".
  return fmt::format("CKR_0x{:08X}", rv);
}

// ---- Module and Session

Module::Module(std::shared_ptr<Library> library, SlotId slot) : library_(std::move(library)), slot_(slot) {}
// A moved-from Module has an empty library_, so path() and open_session() must not be called on
// it.
Module::Module(Module&&) noexcept = default;
Module& Module::operator=(Module&&) noexcept = default;
Module::~Module() = default;

const std::filesystem::path& Module::path() const { return library_->path(); }

Result<Session> Module::open_session() const {
  CK_SESSION_HANDLE h = 0;
  const CK_RV rv = library_->f().C_OpenSession(slot_, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h);
  if (rv != CKR_OK) {
    return tl::unexpected(LpfrError::smartcard("Failed to open session: " + return_value_text(rv)));
  }
  // The session takes its own share of the library and may therefore outlive the Module that
  // opened it.
  return Session(library_, h);
}

Session::Session(std::shared_ptr<Library> library, unsigned long handle)
    : library_(std::move(library)), handle_(handle) {}
// Moving empties o.library_, and that null is the mark by which the destructor and the assignment
// know there is nothing to close. The handle left behind in o is not used again.
Session::Session(Session&& o) noexcept : library_(std::move(o.library_)), handle_(o.handle_) {}
Session& Session::operator=(Session&& o) noexcept {
  if (this != &o) {
    // The old session is closed before library_ is replaced, since the replacement may release the
    // last holder and finalise and unload the module. The self-assignment test keeps an object
    // from closing the session it is to keep.
    if (library_) {
      library_->f().C_CloseSession(handle_);
    }
    library_ = std::move(o.library_);
    handle_ = o.handle_;
  }
  return *this;
}
Session::~Session() {
  // Runs before the members are destroyed, so the module is still initialised and loaded for this
  // call. Its return value is dropped.
  if (library_) {
    library_->f().C_CloseSession(handle_);
  }
}

Result<void> Session::login(const SecretText& pin) {
  // The module gets a copy of its own, which is wiped as soon as the call returns.
  std::vector<CK_UTF8CHAR> bytes(pin.reveal().begin(), pin.reveal().end());
  // One attempt per call. Cards commonly lock a PIN after a few wrong entries, so a retry added
  // here would use them up.
  const CK_RV rv = library_->f().C_Login(handle_, CKU_USER, bytes.data(), static_cast<CK_ULONG>(bytes.size()));
  // The volatile writes keep the compiler from dropping stores to memory that is about to be
  // freed. The wipe stands before the test of rv so that it covers a failed login too.
  for (auto& b : bytes) {
    *static_cast<volatile CK_UTF8CHAR*>(&b) = 0;
  }
  // Logins are per application: a session opened while another one is logged in is logged in too.
  if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
    return tl::unexpected(LpfrError::smartcard("Failed to login: " + return_value_text(rv)));
  }
  return {};
}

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
  // With 23 certificates the batches are 10, 10 and 3, and the 3 ends the loop. With 20 they are
  // 10, 10 and 0. A token without certificates gives an empty vector, not an error.
  for (;;) {
    CK_OBJECT_HANDLE batch[kFindBatch];
    CK_ULONG n = 0;
    rv = f.C_FindObjects(handle_, batch, kFindBatch, &n);
    if (rv != CKR_OK) {
      break;
    }
    // The minimum keeps the copy inside batch should a module report more handles than were asked
    // for.
    found.insert(found.end(), batch, batch + std::min(n, kFindBatch));
    if (n < kFindBatch) {
      break;
    }
  }
  // Called after a failed C_FindObjects as well: a search left active would make the next
  // C_FindObjectsInit on this session fail. The error of the search itself is reported before the
  // one from closing it.
  const CK_RV final_rv = f.C_FindObjectsFinal(handle_);
  if (rv != CKR_OK) {
    return failed(rv);
  }
  if (final_rv != CKR_OK) {
    return failed(final_rv);
  }
  return found;
}

tl::expected<std::optional<std::vector<std::uint8_t>>, std::string> Session::read_value(ObjectHandle object) {
  CK_FUNCTION_LIST& f = library_->f();
  CK_ATTRIBUTE attr{CKA_VALUE, nullptr, 0};
  CK_RV rv = f.C_GetAttributeValue(handle_, object, &attr, 1);
  // The unavailable length is tested before the vector is sized, because
  // CK_UNAVAILABLE_INFORMATION is the largest CK_ULONG and would ask for an impossible allocation.
  // A length of 0 is not such a case and gives an empty vector.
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
  // The second call may report a different length. If 1200 was announced and 1184 written, the
  // vector shrinks to 1184; a larger figure leaves it at 1200, the size of the buffer handed over.
  value.resize(std::min<std::size_t>(attr.ulValueLen, value.size()));
  return std::optional<std::vector<std::uint8_t>>{std::move(value)};
}

// ---- The search

std::vector<std::filesystem::path> module_candidates(const std::optional<std::filesystem::path>& folder) {
  std::vector<std::filesystem::path> out;
  // An empty variable counts as unset; otherwise an empty path would be tried and listed.
  if (const char* env = std::getenv("TORVIK_PKCS11_MODULE"); env != nullptr && *env != '\0') {
    out.emplace_back(std::string(env));
  }
  if (folder) {
    out.push_back(*folder / std::string(kModuleFileName));
  }
  out.emplace_back(std::string(kDefaultModulePath));
  return out;
}

Result<Module> find_module_in(const std::vector<std::filesystem::path>& candidates) {
  std::vector<std::string> tried;
  // Set once any candidate initialises, even if listing its slots then fails. It selects which of
  // the two final messages is returned.
  bool initialized_any = false;
  for (const auto& path : candidates) {
    const std::string shown = display(path);
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    // Any error from the status query counts as missing, and the loader is not called for such a
    // path.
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
    // lib is the sole owner inside this iteration, so each later continue drops it, which ends its
    // registry count, if it has one, and closes its load.
    std::shared_ptr<Library> lib = std::move(*loaded);
    if (const CK_RV rv = lib->initialize(); rv != CKR_OK) {
      const std::string text = return_value_text(rv);
      logger().warn("PKCS#11 module {} failed to initialize: {}", shown, text);
      tried.push_back(fmt::format("{} (initialize failed: {})", shown, text));
      continue;  // released here; unloaded with its last holder
    }
    initialized_any = true;
    CK_ULONG count = 0;
    std::vector<CK_SLOT_ID> slots;
    CK_RV rv = lib->f().C_GetSlotList(CK_TRUE, nullptr, &count);
    // The first call asked only for the count; this loop fetches the ids. If the count was 1 and a
    // second token arrives, the module answers CKR_BUFFER_TOO_SMALL with count 2, and the next
    // round has room for both. Attempts 0 to 3 make at most four fetches, after which the error
    // stands.
    for (int attempt = 0; rv == CKR_OK; ++attempt) {
      slots.resize(count);
      rv = lib->f().C_GetSlotList(CK_TRUE, slots.data(), &count);
      if (rv == CKR_OK) {
        // A token removed in between makes the list shorter than the buffer; without this, unused
        // zero entries would pass for slot ids.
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
    // Further slots of this module and the remaining candidates are not looked at.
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
  // Two layers of outcome are unwrapped here: a failed read gets its message prefix and returns
  // below, while an unavailable value passes on as an empty optional for require_certificate_data
  // to refuse.
  auto value = map_certificate_attributes_error(session->read_value(objects->front()));
  if (!value) {
    return tl::unexpected(std::move(value.error()));
  }
  return require_certificate_data(std::move(*value));
}

Result<std::vector<std::uint8_t>> require_certificate_data(std::optional<std::vector<std::uint8_t>> value) {
  // Only an absent value is refused; a vector of zero bytes passes.
  if (!value) {
    return tl::unexpected(LpfrError::smartcard("No certificate data found"));
  }
  return std::move(*value);
}

Result<std::optional<std::vector<std::uint8_t>>> map_certificate_attributes_error(
    tl::expected<std::optional<std::vector<std::uint8_t>>, std::string> read) {
  if (!read) {
    return tl::unexpected(LpfrError::smartcard("Failed to get certificate attributes: " + read.error()));
  }
  return std::move(*read);
}

}  // namespace lpfr
