// The native updater: reads the release manifest from the configured endpoint over HTTPS, offers a
// release only when its version is strictly newer than the running one and is the version signed
// with its installer, downloads the installer into a private folder, checks its Minisign signature
// against the compiled-in public key and only then hands it to the installer. Transport failures
// read "error sending request for url (URL): ...", which the page counts as the update server being
// unreachable.
//
// Release manifest (JSON): {"version", "notes"?, "pub_date"?, "platforms": {"<os>-<arch>":
// {"url": https URL of the installer, "signature": Base64 of its Minisign signature file}}}.
// The manifest itself is unsigned; the version that counts is the one in the signature's trusted
// comment, which the global signature covers: tab-separated "name:value" fields as Minisign writes
// them, one of them "version:<the release's version>", e.g.
// "timestamp:1740823200<TAB>file:torvik-setup-0.5.35.msi<TAB>version:0.5.35".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "json/value.hpp"
#include "torvik/app/plugin.hpp"

namespace torvik::shell::updater {

template <class T>
using Result = tl::expected<T, std::string>;

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; none for a release
};
// "1.2.3", "v1.2.3", "1.2.3-rc.1", "1.2.3+build" (build data is ignored).
[[nodiscard]] Result<Version> parse_version(std::string_view text);
// Semantic-version precedence: <0, 0 or >0.
[[nodiscard]] int compare(const Version& a, const Version& b);

// The value of the one "version:" field of a trusted comment; refused when there is none or more.
[[nodiscard]] Result<std::string> signed_version(std::string_view trusted_comment);

// One release for this platform, as the manifest gives it.
struct Release {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;  // Base64 of the signature file
  lpfr::json::Value raw_json;
};

// Runs a verified installer file; the error text says why it did not run or failed.
using Installer = std::function<Result<void>(const std::filesystem::path& installer)>;

// Runs `program` (when empty: the installer file itself) with `args` and then the installer's path,
// without a shell, and waits for it; success is exit status 0.
[[nodiscard]] Installer program_installer(std::filesystem::path program = {}, std::vector<std::string> args = {});

struct UpdaterOptions {
  std::string endpoint;         // the release manifest's URL; https only
  std::string pubkey;           // Base64 of the Minisign public-key file
  std::string current_version;  // the running program's
  std::string platform;         // key into "platforms", e.g. "linux-x86_64"
  std::optional<std::string> ca_bundle;  // roots to trust instead of the system store
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds manifest_timeout{30'000};
  std::chrono::milliseconds download_timeout{30 * 60'000};
  std::uintmax_t max_download_bytes = 1ULL << 30;
  std::filesystem::path staging_root;  // downloads go to a private folder made inside it
  Installer installer;
};

// The compiled-in endpoint, key and version, this build's platform, the system temporary folder and
// the program installer; TORVIK_CA_BUNDLE (as for the fiscal processor's HTTPS) names other roots.
[[nodiscard]] UpdaterOptions default_options();

// "<os>-<arch>" of this build.
[[nodiscard]] std::string_view build_platform();

class Updater {
 public:
  explicit Updater(UpdaterOptions options);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // The newer release, or none when the manifest's version is not newer. A newer one must be the
  // version its signature's trusted comment names, under a good global signature; else an error.
  [[nodiscard]] Result<std::optional<Release>> check();
  // Checks the signed version again (before anything is fetched), downloads the installer and checks
  // its signature; answers the verified file's path.
  [[nodiscard]] Result<std::filesystem::path> download(const Release& release);
  // download, then the installer; nothing runs unless the signature is good.
  [[nodiscard]] Result<void> download_and_install(const Release& release);

  // Ends transfers in progress (they fail) and refuses new ones.
  void stop();

 private:
  UpdaterOptions options_;
  std::atomic<bool> stopping_{false};
};

// The plugin "updater": check, download, install and download_and_install. Network work runs on a
// thread of its own, so the window's event loop never waits for it.
[[nodiscard]] app::Plugin updater_plugin(UpdaterOptions options);
[[nodiscard]] app::Plugin updater_plugin();

}  // namespace torvik::shell::updater
