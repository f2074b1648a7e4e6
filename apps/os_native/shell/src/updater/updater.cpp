/*
 * Finds, downloads and starts a newer release. check() fetches a JSON manifest over HTTPS,
 * compares its version with the running one and returns a Release only if the signature's trusted
 * comment names that same version. download() repeats the signature and version checks on the
 * Release it is given, stores the file in a fresh private folder and verifies its content, and
 * download_and_install() passes the result to the configured installer. Requests share the
 * stopping_ flag, through which stop() cancels them. Failures come back as text, and a download
 * that fails removes its folder.
 */
#include "torvik/shell/updater.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "build_config.hpp"
#include "http/client.hpp"
#include "json/record.hpp"
#include "json/text_source.hpp"
#include "torvik/shell/diagnostics.hpp"
#include "torvik/shell/minisign.hpp"

// POSIX leaves this declaration to the program; it passes our environment on to the installer.
extern char** environ;

namespace torvik::shell::updater {
namespace {

namespace json = lpfr::json;
namespace http = lpfr::http;

constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

struct PlatformEntry {
  std::string url;
  std::string signature;
};

// Both fields are required, so an entry lacking either fails in from_value() and check() reports
// it as not valid.
const json::Record<PlatformEntry>& json_record(json::Tag<PlatformEntry>) {
  static const json::Record<PlatformEntry> r{"PlatformEntry",
                                             {
                                                 json::required<&PlatformEntry::url>("url"),
                                                 json::required<&PlatformEntry::signature>("signature"),
                                             }};
  return r;
}

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kScheme[i]) {
      return false;
    }
  }
  return true;
}

// The cause of a failed exchange in the words the page's offline check knows.
std::string transport_detail(const http::Response& a) {
  const std::string what = !a.detail.empty() ? a.detail : a.curl_text;
  // Gives an empty string for any other errno, which the callers below take as the sign to use the
  // library's text alone.
  const auto by_errno = [&]() -> std::string {
    switch (a.os_errno) {
      case ECONNREFUSED: return "connection refused";
      case ECONNRESET: return "connection reset";
      case ENETUNREACH: return "network is unreachable";
      case EHOSTUNREACH: return "no route to host";
      case ETIMEDOUT: return "timed out";
      default: return {};
    }
  };
  switch (a.fault) {
    case http::Fault::ResolveHost:
    case http::Fault::ResolveProxy:
      return "error trying to connect: dns error: " + what;
    case http::Fault::Connect: {
      // With ECONNREFUSED this reads "error trying to connect: connection refused (...)", the
      // library's own text in the brackets.
      const std::string cause = by_errno();
      return "error trying to connect: " + (cause.empty() ? what : cause + " (" + what + ")");
    }
    case http::Fault::TimedOut:
      return "operation timed out (" + what + ")";
    case http::Fault::TlsConnect:
    case http::Fault::TlsPeer:
    case http::Fault::TlsCaFile:
      return "error trying to connect: " + what;
    case http::Fault::Send:
    case http::Fault::Receive:
    case http::Fault::GotNothing: {
      const std::string cause = by_errno();
      return cause.empty() ? what : cause + " (" + what + ")";
    }
    default:
      return what;
  }
}

struct GetOptions {
  std::optional<std::string> ca_bundle;
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds total_timeout;
  std::uintmax_t limit;
};

// One GET over HTTPS (redirects to https only, up to 5), the body handed to `sink`; answers the status.
Result<long> https_get(const std::string& url, const GetOptions& o, const std::atomic<bool>& stopping,
                       std::function<bool(const char*, std::size_t)> sink) {
  http::Request r;
  r.url = url;
  r.protocols = "https";
  r.redirects = http::RedirectRule::https_only(5);
  r.tls.ca_file = o.ca_bundle;
  r.tls.ca_file_only = true;
  r.tls.native_ca = true;
  r.user_agent = fmt::format("torvik/{}", build::kVersion);
  r.time.connect = o.connect_timeout;
  r.time.total = o.total_timeout;
  r.max_body = static_cast<std::size_t>(o.limit);
  // This lambda and the next capture references, which is sound because the request is a local
  // that does not outlive this call.
  r.sink = [&sink](std::string_view chunk) { return sink(chunk.data(), chunk.size()); };
  r.cancelled = [&stopping] { return stopping.load(); };

  auto a = http::perform(r);
  if (!a) {
    return tl::unexpected(a.error().display());
  }
  switch (a->fault) {
    case http::Fault::None:
      // Any status the server sent is returned as a success, a 404 included, so callers must test
      // for 200 to 299 themselves.
      return a->status;
    case http::Fault::TooLarge:
      return tl::unexpected(fmt::format("the answer of {} is larger than {} bytes", url, o.limit));
    case http::Fault::SinkRefused:
      return tl::unexpected(fmt::format("could not store the answer of {}", url));
    case http::Fault::Cancelled:
      return tl::unexpected(std::string("the update was stopped"));
    default:
      return tl::unexpected(fmt::format("error sending request for url ({}): {}", url, transport_detail(*a)));
  }
}

// The last path segment of the URL when it is a plain file name, so the installer keeps its kind
// (".msi", ".exe"); else a fixed name.
std::string installer_file_name(std::string_view url) {
  // Query and fragment are cut first, as they may contain slashes: "/dl/app-1.2.msi?from=a/b"
  // gives "app-1.2.msi".
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The name is joined to the download folder, so it must not lead out of it. Slashes are not in
  // the allowed set, and refusing a leading dot rules out "." and "..". A name with "%20" in it
  // falls back to "installer".
  const bool plain = !name.empty() && name.size() <= 128 && name.front() != '.' &&
                     name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
                         std::string_view::npos;
  return plain ? std::string(name) : std::string("installer");
}

bool is_numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Reads one numeric part of a version; `text` is the whole version and serves the message only.
// "0" is fine, but "01" is refused.
Result<std::uint64_t> parse_number(std::string_view s, std::string_view text) {
  std::uint64_t v = 0;
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) {
    return tl::unexpected(fmt::format("invalid version `{}`", text));
  }
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The digits were checked above, so what remains to be caught here is a number too large for 64
  // bits.
  if (ec != std::errc{} || p != s.data() + s.size()) {
    return tl::unexpected(fmt::format("invalid version `{}`", text));
  }
  return v;
}

// The signature of the manifest's platform entry, read as download and check both need it.
Result<minisign::Signature> read_signature(std::string_view base64) {
  auto text = minisign::base64_decode(base64);
  if (!text) {
    return tl::unexpected(
        fmt::format("{}: the signature is not Base64: {}", minisign::kVerificationFailed, text.error()));
  }
  auto sig = minisign::parse_signature(*text);
  if (!sig) {
    return tl::unexpected(fmt::format("{}: {}", minisign::kVerificationFailed, sig.error()));
  }
  return sig;
}

Result<minisign::PublicKey> read_key(std::string_view base64) {
  auto key = minisign::parse_public_key_base64(base64);
  if (!key) {
    return tl::unexpected("the updater's public key is not valid: " + key.error());
  }
  return key;
}

}  // namespace

// Picks the version out of the tab-separated fields of a trusted comment:
// "timestamp:1\tversion:1.2.3\tfile:a" gives "1.2.3". It checks no signature, so the comment must
// have been verified beforehand.
Result<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> found;
  for (;;) {
    const std::size_t tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    if (field.starts_with(kField)) {
      // Two version fields are refused even when they agree, so there is never a choice of which
      // one counts.
      if (found) {
        return tl::unexpected(std::string("the signature's trusted comment names more than one version"));
      }
      found = std::string(field.substr(kField.size()));
    }
    if (tab == std::string_view::npos) {
      break;
    }
    trusted_comment.remove_prefix(tab + 1);
  }
  // Catches a "version:" field with nothing after it as well as a missing one.
  if (!found || found->empty()) {
    return tl::unexpected(std::string("the signature's trusted comment names no version"));
  }
  return *found;
}

namespace {

// The release may be installed only as what its signer released: the trusted comment under a good
// global signature names exactly the manifest's version, and that is newer than the running one.
Result<void> check_signed_version(const minisign::PublicKey& key, const minisign::Signature& sig,
                                  std::string_view manifest_version, const Version& current,
                                  std::string_view current_text) {
  // Must come first: until the global signature holds, the comment is just text, and the version
  // read from it below would prove nothing.
  if (auto good = minisign::verify_trusted_comment(key, sig); !good) {
    return good;
  }
  auto version = signed_version(sig.trusted_comment);
  if (!version) {
    return tl::unexpected(version.error());
  }
  // Compared as text, not by rank, so "v1.2.0" and "1.2.0" do not match even though
  // parse_version() reads them alike.
  if (*version != manifest_version) {
    return tl::unexpected(fmt::format("the release manifest's version {} is not the signed version {}",
                                      manifest_version, *version));
  }
  auto parsed = parse_version(*version);
  if (!parsed) {
    return tl::unexpected("the signed version is not valid: " + parsed.error());
  }
  // An older or equal release may carry a perfectly good signature, so this test is what keeps it
  // from being installed as an update.
  if (compare(*parsed, current) <= 0) {
    return tl::unexpected(
        fmt::format("the signed version {} is not newer than the running version {}", *version, current_text));
  }
  return {};
}

}  // namespace

// Accepts three numbers with an optional leading v, an optional pre-release after "-" and optional
// build data after "+", which is dropped. "v1.2.3-rc.1+b7" gives 1, 2, 3 and the identifiers "rc"
// and "1". Errors quote the text as it was given.
Result<Version> parse_version(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) {
    s.remove_prefix(1);
  }
  // Build data goes before the search for a dash because it may contain one: "1.2.3+b-1" has no
  // pre-release.
  s = s.substr(0, s.find('+'));
  std::string_view pre;
  if (const std::size_t dash = s.find('-'); dash != std::string_view::npos) {
    pre = s.substr(dash + 1);
    s = s.substr(0, dash);
    if (pre.empty()) {
      return tl::unexpected(fmt::format("invalid version `{}`", text));
    }
  }
  Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = s.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return tl::unexpected(fmt::format("invalid version `{}`", text));
    }
    auto n = parse_number(s.substr(0, dot), text);
    if (!n) {
      return tl::unexpected(n.error());
    }
    *parts[i] = *n;
    s = i < 2 ? s.substr(dot + 1) : std::string_view{};
  }
  while (!pre.empty()) {
    const std::size_t dot = pre.find('.');
    const std::string_view id = pre.substr(0, dot);
    // An empty identifier, as in "1.0.0-a..b", is refused along with characters outside letters,
    // digits and the dash.
    if (id.empty() || id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-") !=
                          std::string_view::npos) {
      return tl::unexpected(fmt::format("invalid version `{}`", text));
    }
    v.pre.emplace_back(id);
    if (dot == std::string_view::npos) {
      break;
    }
    pre.remove_prefix(dot + 1);
    // A trailing dot leaves nothing to read, and the loop would end as if "1.0.0-a." were
    // complete.
    if (pre.empty()) {
      return tl::unexpected(fmt::format("invalid version `{}`", text));
    }
  }
  return v;
}

// Orders two versions, answering -1, 0 or 1. Build data plays no part, since parse_version() does
// not keep it.
int compare(const Version& a, const Version& b) {
  const auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major); c != 0) {
    return c;
  }
  if (int c = cmp(a.minor, b.minor); c != 0) {
    return c;
  }
  if (int c = cmp(a.patch, b.patch); c != 0) {
    return c;
  }
  // A release ranks above any of its pre-releases.
  if (a.pre.empty() || b.pre.empty()) {
    return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  }
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const bool an = is_numeric(a.pre[i]);
    const bool bn = is_numeric(b.pre[i]);
    int c = 0;
    if (an && bn) {
      // Digit strings are compared by length and then as text, which puts "9" below "10" and
      // cannot overflow however long they are.
      c = a.pre[i].size() != b.pre[i].size() ? cmp(a.pre[i].size(), b.pre[i].size()) : a.pre[i].compare(b.pre[i]);
    } else if (an != bn) {
      c = an ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else {
      c = a.pre[i].compare(b.pre[i]);
    }
    if (c != 0) {
      // string::compare may return any positive or negative number, so the result is brought down
      // to 1 or -1.
      return c < 0 ? -1 : 1;
    }
  }
  // When the shared identifiers are equal, the longer list ranks higher: "alpha" is below
  // "alpha.1".
  return cmp(a.pre.size(), b.pre.size());
}

// Makes an installer that starts a process and waits for it to end. With a program, the command is
// the program, its arguments and then the file; with an empty program, the downloaded file is
// itself run with the arguments. posix_spawn does not search PATH, so the program must be given as
// a path.
Installer program_installer(std::filesystem::path program, std::vector<std::string> args) {
  return [program = std::move(program), args = std::move(args)](const std::filesystem::path& file) -> Result<void> {
    const std::string exe = program.empty() ? file.string() : program.string();
    std::vector<std::string> argv_text{exe};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    if (!program.empty()) {
      argv_text.push_back(file.string());
    }
    std::vector<char*> argv;
    // argv holds pointers into these strings, so argv_text must not be changed from here until the
    // process has been started.
    for (auto& a : argv_text) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, which is why rc is what gets
    // turned into a message.
    if (const int rc = posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ); rc != 0) {
      return tl::unexpected(fmt::format("could not start the installer: {}", std::system_category().message(rc)));
    }
    int status = 0;
    // A signal may interrupt the wait without the installer having ended, so EINTR means waiting
    // again; any other error gives up on its result.
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        return tl::unexpected(std::string("lost the installer process"));
      }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      return {};
    }
    if (WIFEXITED(status)) {
      return tl::unexpected(fmt::format("the installer failed with exit status {}", WEXITSTATUS(status)));
    }
    return tl::unexpected(fmt::format("the installer ended by signal {}", WTERMSIG(status)));
  };
}

std::string_view build_platform() {
  // Static because the function returns a view, which would otherwise point to a destroyed string.
  static const std::string platform = fmt::format("{}-{}", diagnostics::kOs, diagnostics::kArch);
  return platform;
}

UpdaterOptions default_options() {
  UpdaterOptions o;
  o.endpoint = build::kUpdaterEndpoint;
  o.pubkey = build::kUpdaterPubkey;
  o.current_version = build::kVersion;
  o.platform = build_platform();
  // A variable that is set but empty counts as not set.
  if (const char* bundle = std::getenv("TORVIK_CA_BUNDLE"); bundle != nullptr && *bundle != '\0') {
    o.ca_bundle = bundle;
  }
  std::error_code ec;
  // The error_code form does not throw; on failure the path is left empty.
  o.staging_root = std::filesystem::temp_directory_path(ec);
  o.installer = program_installer();
  return o;
}

Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {}

Updater::~Updater() { stop(); }

// The flag is read in https_get() and nowhere else here, so it cancels requests but not an
// installer that is already running. No code here clears it, so later requests see it as well.
void Updater::stop() { stopping_.store(true); }

// Answers with a release to offer, with an empty optional when the running version is up to date,
// or with an error. Nothing is written to disk.
Result<std::optional<Release>> Updater::check() {
  if (!is_https(options_.endpoint)) {
    return tl::unexpected(fmt::format("the updater endpoint must use https: {}", options_.endpoint));
  }
  // Parsed before the request, so a bad running version fails without using the network.
  auto current = parse_version(options_.current_version);
  if (!current) {
    return tl::unexpected("the running version is not valid: " + current.error());
  }
  std::string body;
  auto status = https_get(options_.endpoint,
                          GetOptions{options_.ca_bundle, options_.connect_timeout, options_.manifest_timeout,
                                     kMaxManifestBytes},
                          stopping_, [&body](const char* d, std::size_t n) {
                            // The body may come in several pieces, so they are joined;
                            // kMaxManifestBytes, passed above, is the request's size limit.
                            body.append(d, n);
                            return true;
                          });
  if (!status) {
    return tl::unexpected(status.error());
  }
  if (*status < 200 || *status > 299) {
    return tl::unexpected(fmt::format("could not fetch the release manifest: the update server answered status {}",
                                      *status));
  }
  auto manifest = json::parse(body);
  if (!manifest) {
    return tl::unexpected("the release manifest is not valid JSON: " + manifest.error().display());
  }
  const json::Value* version = manifest->find("version");
  if (version == nullptr || !version->is_string()) {
    return tl::unexpected(std::string("the release manifest has no version text"));
  }
  auto remote = parse_version(version->as_string());
  if (!remote) {
    return tl::unexpected("the release manifest's version is not valid: " + remote.error());
  }
  // Decided before the platform is looked up, so a manifest that offers nothing newer is no error
  // even if it lacks this platform.
  if (compare(*remote, *current) <= 0) {
    return std::optional<Release>{};
  }
  const json::Value* platforms = manifest->find("platforms");
  const json::Value* entry = platforms != nullptr ? platforms->find(options_.platform) : nullptr;
  if (entry == nullptr) {
    return tl::unexpected(
        fmt::format("the release manifest has no download for the platform `{}`", options_.platform));
  }
  auto platform = json::from_value<PlatformEntry>(*entry);
  if (!platform) {
    return tl::unexpected(fmt::format("the release manifest's entry for `{}` is not valid: {}", options_.platform,
                                      platform.error().display()));
  }
  // Offered only as what was signed: a manifest naming another version is refused here.
  auto pubkey = read_key(options_.pubkey);
  if (!pubkey) {
    return tl::unexpected(pubkey.error());
  }
  auto sig = read_signature(platform->signature);
  if (!sig) {
    return tl::unexpected(sig.error());
  }
  if (auto signed_ok = check_signed_version(*pubkey, *sig, version->as_string(), *current, options_.current_version);
      !signed_ok) {
    return tl::unexpected(signed_ok.error());
  }
  // The date and the notes are optional: a missing field and one that is not a string both give
  // nullopt, and the release is still offered.
  const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = manifest->find(key);
    return v != nullptr && v->is_string() ? std::optional<std::string>(v->as_string()) : std::nullopt;
  };
  Release r;
  r.version = version->as_string();
  r.date = text_of("pub_date");
  r.body = text_of("notes");
  r.url = std::move(platform->url);
  r.signature = std::move(platform->signature);
  // Moved last, because version points into the manifest and text_of reads from it; moving it
  // earlier would leave the lines above reading a moved-from value.
  r.raw_json = std::move(*manifest);
  return std::optional<Release>(std::move(r));
}

// Returns the path of a file whose content has passed verification. The Release comes from the
// caller, so nothing is taken over from check(): the URL, signature and version are examined
// again.
Result<std::filesystem::path> Updater::download(const Release& release) {
  if (!is_https(release.url)) {
    return tl::unexpected(fmt::format("the update's download URL must use https: {}", release.url));
  }
  // All are read before anything is fetched: a key or signature that cannot be read, or a release that
  // is not what was signed, fetches nothing.
  auto key = read_key(options_.pubkey);
  if (!key) {
    return tl::unexpected(key.error());
  }
  auto sig = read_signature(release.signature);
  if (!sig) {
    return tl::unexpected(sig.error());
  }
  auto current = parse_version(options_.current_version);
  if (!current) {
    return tl::unexpected("the running version is not valid: " + current.error());
  }
  if (auto signed_ok = check_signed_version(*key, *sig, release.version, *current, options_.current_version);
      !signed_ok) {
    return tl::unexpected(signed_ok.error());
  }

  // mkdtemp replaces the six X's in this very buffer, so the string must be writable and the path
  // is built from it only afterwards. The staging root must already exist.
  std::string folder_template = (options_.staging_root / "torvik-update-XXXXXX").string();
  if (mkdtemp(folder_template.data()) == nullptr) {
    return tl::unexpected(fmt::format("could not make the download folder: {}", std::strerror(errno)));
  }
  const std::filesystem::path folder(folder_template);  // mode 0700: only this user can change its files
  const std::filesystem::path file = folder / installer_file_name(release.url);
  // Used on each failure after the folder is made. Its own errors are dropped so that the caller
  // sees the failure that led here.
  const auto discard = [&folder] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  };
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    discard();
    return tl::unexpected(std::string("could not create the download file"));
  }
  auto status = https_get(release.url,
                          GetOptions{options_.ca_bundle, options_.connect_timeout, options_.download_timeout,
                                     options_.max_download_bytes},
                          stopping_, [&out](const char* d, std::size_t n) {
                            out.write(d, static_cast<std::streamsize>(n));
                            // A failed write, such as on a full disk, answers false, which ends in
                            // https_get()'s message that the answer could not be stored.
                            return static_cast<bool>(out);
                          });
  // Closing flushes the last buffered bytes, so it must come before verify_file() opens the file
  // by its path. A flush that fails marks the stream, which the test of `out` below picks up.
  out.close();
  if (!status) {
    discard();
    return tl::unexpected(status.error());
  }
  if (*status < 200 || *status > 299) {
    discard();
    return tl::unexpected(fmt::format("could not download the update: the server answered status {}", *status));
  }
  if (!out) {
    discard();
    return tl::unexpected(std::string("could not store the download"));
  }
  // The content is verified before the file gets its execute permission, so a download that fails
  // is deleted without having been made runnable.
  if (auto good = minisign::verify_file(*key, *sig, file); !good) {
    discard();
    return tl::unexpected(good.error());
  }
  std::error_code ec;
  // Lets the owner read, write and execute and takes away other users' permissions; the execute
  // right is needed when the file itself is the installer.
  std::filesystem::permissions(file, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  // The folder stays in place on success, since the returned path lies in it.
  return file;
}

// Blocks for as long as the configured installer does; one made by program_installer() returns
// when its process has ended. The installer is handed a file only after download() has verified
// it.
Result<void> Updater::download_and_install(const Release& release) {
  auto file = download(release);
  if (!file) {
    return tl::unexpected(file.error());
  }
  if (!options_.installer) {
    return tl::unexpected(std::string("no installer is set up for this platform"));
  }
  return options_.installer(*file);
}

}  // namespace torvik::shell::updater
