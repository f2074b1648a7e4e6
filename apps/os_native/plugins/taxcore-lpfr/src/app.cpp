/*
 * Gives the plugin one shared handle through which its coroutines and commands reach their
 * collaborators. The options are fixed at construction, while the card, the processor and the LAN
 * access are registered later through manage and read back through getters that return null until
 * then. Events, folders, the card API and sleeping go to hooks in the options; a missing hook
 * means a dropped event, an error or a system default, depending on the call.
 */
#include "app.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib.hpp"
#include "pos_requests.hpp"
#include "server/lan_access.hpp"
#include "smartcard/mod.hpp"
#include "smartcard/pcsc.hpp"

namespace lpfr {

std::shared_ptr<AppHandle> AppHandle::create(AppOptions options) {
  return std::shared_ptr<AppHandle>(new AppHandle(std::move(options)));
}

AppHandle::AppHandle(AppOptions options)
    : options_(std::move(options)), pos_requests_(std::make_unique<PosRequestLedger>()) {}
AppHandle::~AppHandle() = default;

void AppHandle::emit(std::string_view event, std::string payload_json) const {
  if (options_.events) {
    options_.events->emit(event, std::move(payload_json));
  }
}

Result<std::filesystem::path> AppHandle::app_data_dir() const {
  if (!options_.app_data_dir) {
    return tl::unexpected(LpfrError(RuntimeFailure{"the application data folder is unknown", std::nullopt}));
  }
  return options_.app_data_dir();
}

Result<std::filesystem::path> AppHandle::openssl_dir() const {
  if (!options_.openssl_dir) {
    return tl::unexpected(LpfrError(RuntimeFailure{"the openssl resource folder is unknown", std::nullopt}));
  }
  return options_.openssl_dir();
}

// Returns a reference, so an API supplied in the options must outlive its users.
pcsc::Api& AppHandle::pcsc() const { return options_.pcsc != nullptr ? *options_.pcsc : pcsc::system_api(); }

boost::asio::awaitable<void> AppHandle::sleep(std::chrono::milliseconds d) const {
  if (options_.sleep) {
    co_await options_.sleep(d);
    co_return;
  }
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  // A cancelled wait lands in ec instead of throwing, so the caller resumes normally.
  boost::system::error_code ec;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

namespace {
template <class T>
bool put_once(std::mutex& m, std::shared_ptr<T>& slot, std::shared_ptr<T> value) {
  std::lock_guard l(m);
  // The first non-null value wins; a null or a second value returns false and leaves the slot
  // unchanged.
  if (slot || !value) {
    return false;
  }
  slot = std::move(value);
  return true;
}
}  // namespace

bool AppHandle::manage(std::shared_ptr<Smartcard> card) { return put_once(m_, smartcard_, std::move(card)); }
bool AppHandle::manage(std::shared_ptr<TaxcoreLpfr> lpfr) { return put_once(m_, taxcore_, std::move(lpfr)); }
bool AppHandle::manage(std::shared_ptr<LanAccess> lan) { return put_once(m_, lan_access_, std::move(lan)); }

std::shared_ptr<Smartcard> AppHandle::smartcard() const {
  // The copy made under the lock keeps the object alive after unlocking.
  std::lock_guard l(m_);
  return smartcard_;
}
std::shared_ptr<TaxcoreLpfr> AppHandle::taxcore() const {
  std::lock_guard l(m_);
  return taxcore_;
}
std::shared_ptr<LanAccess> AppHandle::lan_access() const {
  std::lock_guard l(m_);
  return lan_access_;
}

}  // namespace lpfr
