// The plugin "updater" over Updater: the pending releases behind their handles and one thread per
// network call.
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "json/args.hpp"
#include "json/record.hpp"
#include "torvik/shell/updater.hpp"

namespace torvik::shell::updater {
namespace {

namespace json = lpfr::json;
using app::CallContext;
using app::Json;
using app::Reply;

// The answer of a check that found a newer release.
struct UpdateMetadata {
  // Handle that the page sends back as `rid` to download or install this release. It comes from
  // `next_rid_` and means something only to the Service that gave it.
  std::uint64_t rid = 0;
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  Json raw_json;
};

// Ties the members to the camelCase keys that check() writes through json::to_text. The table is
// built once, on the first call, and the same reference is returned afterwards.
const json::Record<UpdateMetadata>& json_record(json::Tag<UpdateMetadata>) {
  static const json::Record<UpdateMetadata> r{"UpdateMetadata",
                                              {
                                                  json::required<&UpdateMetadata::rid>("rid"),
                                                  json::required<&UpdateMetadata::current_version>("currentVersion"),
                                                  json::required<&UpdateMetadata::version>("version"),
                                                  json::optional<&UpdateMetadata::date>("date"),
                                                  json::optional<&UpdateMetadata::body>("body"),
                                                  json::required<&UpdateMetadata::raw_json>("rawJson"),
                                              }};
  return r;
}

// What is kept for one handle. check() creates an entry and nothing erases it, so a handle stays
// usable for the life of the Service.
struct Pending {
  Release release;
  // Empty until download() succeeds with `install` false; install() refuses the handle while it
  // is.
  std::optional<std::filesystem::path> downloaded;  // verified, by "download"
};

class Service {
 public:
  // The version is copied before `options` is moved into the updater. This relies on
  // `current_version_` being declared ahead of `updater_`, since members are initialised in
  // declaration order.
  explicit Service(UpdaterOptions options) : current_version_(options.current_version), updater_(std::move(options)) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Transfers still running fail at once; their threads end before the updater goes.
  ~Service() {
    updater_.stop();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      // The threads are taken out under the lock but joined without it: a worker may still need
      // `mutex_` in check() or pending(), and joining while holding it would deadlock.
      threads = std::move(threads_);
    }
    for (auto& t : threads) {
      if (t.joinable()) {
        t.join();
      }
    }
  }

  // `work` runs on a thread of its own and answers `reply`; the Service outlives it.
  void spawn(Reply reply, std::function<app::CommandResult(Service&)> work) {
    // A new thread that needs `mutex_` at once waits until it has been stored in `threads_`.
    // Finished threads stay in the list until the destructor joins them.
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, reply = std::move(reply), work = std::move(work)] { reply(work(*this)); });
  }

  // The result has two layers: an error if the check failed, and inside a success either a release
  // or nothing. Only a release gets a handle.
  app::CommandResult check() {
    auto found = updater_.check();
    if (!found) {
      return tl::unexpected(std::move(found.error()));
    }
    if (!*found) {
      // The JSON text null, a successful answer saying there is nothing newer.
      return std::string("null");
    }
    UpdateMetadata m;
    {
      std::lock_guard lock(mutex_);
      m.rid = next_rid_++;
      // Stores a copy, and must come before `raw_json` is moved out below, or the pending release
      // would lose it.
      pending_[m.rid] = Pending{**found, std::nullopt};
    }
    m.current_version = current_version_;
    m.version = (*found)->version;
    m.date = (*found)->date;
    m.body = (*found)->body;
    m.raw_json = std::move((*found)->raw_json);
    return json::to_text(m);
  }

  // Serves both download commands. With `install` true the updater does the whole job and
  // `downloaded` is left as it was.
  app::CommandResult download(std::uint64_t rid, bool install) {
    // Works on a copy of the release, so the lock is not held during the transfer and other
    // commands can go on.
    auto release = pending(rid);
    if (!release) {
      return tl::unexpected(std::move(release.error()));
    }
    if (install) {
      if (auto done = updater_.download_and_install(*release); !done) {
        return tl::unexpected(std::move(done.error()));
      }
      return std::string("null");
    }
    auto file = updater_.download(*release);
    if (!file) {
      return tl::unexpected(std::move(file.error()));
    }
    std::lock_guard lock(mutex_);
    // The entry exists, because pending() found it above and entries are not erased. Downloading
    // the same handle again replaces the path.
    pending_[rid].downloaded = std::move(*file);
    return std::string("null");
  }

  // Refuses in a fixed order: unknown handle, nothing downloaded, no installer. The path is copied
  // out so that the installer runs without the lock.
  app::CommandResult install(std::uint64_t rid, const Installer& installer) {
    std::optional<std::filesystem::path> file;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(rid);
      if (it == pending_.end()) {
        return tl::unexpected(unknown(rid));
      }
      file = it->second.downloaded;
    }
    if (!file) {
      return tl::unexpected(std::string("the update has not been downloaded"));
    }
    if (!installer) {
      return tl::unexpected(std::string("no installer is set up for this platform"));
    }
    if (auto done = installer(*file); !done) {
      return tl::unexpected(std::move(done.error()));
    }
    return std::string("null");
  }

 private:
  static std::string unknown(std::uint64_t rid) { return "no pending update with the handle " + std::to_string(rid); }

  tl::expected<Release, std::string> pending(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) {
      return tl::unexpected(unknown(rid));
    }
    return it->second.release;
  }

  std::string current_version_;
  Updater updater_;
  std::mutex mutex_;
  // Starts at 1, so the first release found gets handle 1 and later ones 2, 3 and so on, even if
  // the same version is found twice.
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, Pending> pending_;
  std::vector<std::thread> threads_;
};

}  // namespace

app::Plugin updater_plugin(UpdaterOptions options) {
  // Copied before `options` is moved into the Service; the "install" command needs its own copy.
  Installer installer = options.installer;
  // Each command handler holds a share of the Service, so it is destroyed, and its threads joined,
  // when the last handler goes.
  auto service = std::make_shared<Service>(std::move(options));
  app::Plugin plugin;
  plugin.name = "updater";
  plugin.commands.add("check", [service](const Json&, const CallContext&, Reply reply) {
    service->spawn(std::move(reply), [](Service& s) { return s.check(); });
  });
  // The progress channel `onEvent` is accepted; no progress is reported through it.
  for (const bool install : {false, true}) {
    const std::string command = install ? "download_and_install" : "download";
    plugin.commands.add(command, [service, command, install](const Json& args, const CallContext&, Reply reply) {
      // The handle is read before a thread is started, so a missing or malformed `rid` is answered
      // directly on the calling thread.
      auto rid = json::read_arg<json::U64>(args, command, "rid");
      if (!rid) {
        reply.fail(std::move(rid.error()));
        return;
      }
      service->spawn(std::move(reply), [rid = *rid, install](Service& s) { return s.download(rid, install); });
    });
  }
  plugin.commands.add("install", [service, installer](const Json& args, const CallContext&, Reply reply) {
    auto rid = json::read_arg<json::U64>(args, "install", "rid");
    if (!rid) {
      reply.fail(std::move(rid.error()));
      return;
    }
    service->spawn(std::move(reply), [rid = *rid, installer](Service& s) { return s.install(rid, installer); });
  });
  return plugin;
}

app::Plugin updater_plugin() { return updater_plugin(default_options()); }

}  // namespace torvik::shell::updater
