// The credential store over the Secret Service (libsecret, e.g. gnome-keyring), the stand-in for
// the Windows Credential Manager: one item per target in the default collection, with the target and
// user as attributes and the UTF-16 little-endian bytes as the secret, exactly as written.
#include <libsecret/secret.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "torvik/logging/service.hpp"
#include "torvik/shell/secure_storage.hpp"
#include "utils/log.hpp"

namespace torvik::shell {
namespace {

// Items are found by their target alone, whoever wrote them, as generic credentials are on Windows.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "rs.torvik.GenericCredential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &schema;
}

struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// The bus or the service is not there (or went away): the store cannot be reached for this user.
bool unreachable(const GError* e) {
  if (e->domain == G_DBUS_ERROR) {
    return e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           e->code == G_DBUS_ERROR_DISCONNECTED || e->code == G_DBUS_ERROR_NO_SERVER ||
           e->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND;
  }
  return e->domain == G_IO_ERROR &&
         (e->code == G_IO_ERROR_CLOSED || e->code == G_IO_ERROR_CONNECTION_REFUSED);
}

StoreFailure failure(ErrorPtr e, bool connecting) {
  // A remote error's message starts "GDBus.Error:<name>: "; the name says nothing to the user.
  g_dbus_error_strip_remote_error(e.get());
  const bool no_session = connecting || unreachable(e.get());
  return StoreFailure{no_session ? StoreFailure::Kind::NoSession : StoreFailure::Kind::Other,
                      e->message != nullptr ? e->message : "unknown error"};
}

// Connects to the service (once per process while it stays up) and opens a transfer session.
tl::expected<void, StoreFailure> reach() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  if (service == nullptr) {
    return tl::unexpected(failure(ErrorPtr(raw), true));
  }
  g_object_unref(service);
  return {};
}

// The secret's copy handed to libsecret is zeroed when libsecret lets it go; its length sits in
// front of the bytes.
gpointer secure_copy(const SecretBytes& bytes) {
  auto* block = static_cast<std::uint8_t*>(g_malloc(sizeof(std::size_t) + bytes.size() + 1));
  const std::size_t n = bytes.size();
  std::memcpy(block, &n, sizeof n);
  if (n != 0) {
    std::memcpy(block + sizeof n, bytes.data(), n);
  }
  block[sizeof n + n] = 0;
  return block + sizeof n;
}

void secure_free(gpointer p) {
  auto* block = static_cast<std::uint8_t*>(p) - sizeof(std::size_t);
  std::size_t n = 0;
  std::memcpy(&n, block, sizeof n);
  volatile std::uint8_t* v = block;
  for (std::size_t i = 0; i < sizeof n + n + 1; ++i) {
    v[i] = 0;
  }
  g_free(block);
}

class SecretServiceStore final : public CredentialStore {
 public:
  tl::expected<std::optional<SecretBytes>, StoreFailure> read(std::string_view target) override {
    if (auto r = reach(); !r) {
      return tl::unexpected(std::move(r.error()));
    }
    const std::string t(target);
    GError* raw = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(credential_schema(), nullptr, &raw, "target", t.c_str(), nullptr);
    if (raw != nullptr) {
      return tl::unexpected(failure(ErrorPtr(raw), false));
    }
    if (value == nullptr) {
      return std::optional<SecretBytes>{};
    }
    gsize length = 0;
    const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
    SecretBytes out(data, length);
    secret_value_unref(value);
    return std::optional<SecretBytes>{std::move(out)};
  }

  tl::expected<void, StoreFailure> write(const Credential& c) override {
    if (auto r = reach(); !r) {
      return tl::unexpected(std::move(r.error()));
    }
    SecretValue* value = secret_value_new_full(static_cast<gchar*>(secure_copy(*c.secret)),
                                               static_cast<gssize>(c.secret->size()), "application/octet-stream",
                                               &secure_free);
    GError* raw = nullptr;
    // Replaces an item with the same target and user.
    const gboolean stored =
        secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, c.target.c_str(), value,
                                          nullptr, &raw, "target", c.target.c_str(), "user", c.user.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored) {
      if (raw == nullptr) {
        return tl::unexpected(StoreFailure{StoreFailure::Kind::Other, "the item was not stored"});
      }
      return tl::unexpected(failure(ErrorPtr(raw), false));
    }
    return {};
  }

  tl::expected<void, StoreFailure> remove(std::string_view target) override {
    if (auto r = reach(); !r) {
      return tl::unexpected(std::move(r.error()));
    }
    const std::string t(target);
    GError* raw = nullptr;
    // False without an error means nothing matched, which is a success here.
    secret_password_clear_sync(credential_schema(), nullptr, &raw, "target", t.c_str(), nullptr);
    if (raw != nullptr) {
      return tl::unexpected(failure(ErrorPtr(raw), false));
    }
    return {};
  }
};

spdlog::level::level_enum spdlog_level(logging::Level l) {
  switch (l) {
    case logging::Level::Trace: return spdlog::level::trace;
    case logging::Level::Debug: return spdlog::level::debug;
    case logging::Level::Info: return spdlog::level::info;
    case logging::Level::Warn: return spdlog::level::warn;
    case logging::Level::Error: return spdlog::level::err;
  }
  return spdlog::level::err;
}

// libsecret's own records (they may name an item, never its secret) go to the credential store's
// target, whose threshold lets only Warn and Error through.
void route_library_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string target(logging::kCredentialStoreTarget);
    auto logger = lpfr::named_logger(target);
    logger->set_level(spdlog_level(logging::threshold_for(target)));
    g_log_set_handler(
        "libsecret", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        [](const gchar*, GLogLevelFlags level, const gchar* message, gpointer) {
          auto l = lpfr::named_logger(std::string(logging::kCredentialStoreTarget));
          const auto lvl = (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0 ? spdlog::level::err
                           : (level & G_LOG_LEVEL_WARNING) != 0                     ? spdlog::level::warn
                           : (level & G_LOG_LEVEL_DEBUG) != 0                       ? spdlog::level::debug
                                                                                    : spdlog::level::info;
          l->log(lvl, "{}", message != nullptr ? message : "");
        },
        nullptr);
  });
}

}  // namespace

std::shared_ptr<CredentialStore> platform_credential_store() {
  route_library_log();
  return std::make_shared<SecretServiceStore>();
}

}  // namespace torvik::shell
