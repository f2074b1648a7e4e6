// `export_error_report`: the error log of the application as a report file on the folder the user
// chose. It fails only when the log or data folder cannot be resolved; every other problem is an
// answer with "success" false.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "commands/families.hpp"
#include "processor/error_report.hpp"
#include "processor/mrc.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "utils/blocking.hpp"
#include "utils/paths.hpp"

namespace lpfr::commands {
namespace {

namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

Result<fs::path> log_folder(const AppHandle& app) {
  const auto& resolve = app.options().log_dir;
  if (!resolve) {
    return tl::unexpected(LpfrError(RuntimeFailure{"the application log folder is unknown", std::nullopt}));
  }
  return resolve();
}

boost::asio::awaitable<Answer> export_error_report_body(std::shared_ptr<AppHandle> app, CommandArgs args) {
  auto media = args.required<std::string>("export_error_report", "mediaPath");
  if (!media) {
    co_return tl::unexpected(std::move(media.error()));
  }
  auto logs = log_folder(*app);
  if (!logs) {
    co_return fail(logs.error());
  }
  auto app_dir = app->app_data_dir();
  if (!app_dir) {
    co_return fail(app_dir.error());
  }
  auto state = app->processor_state();
  std::shared_ptr<const Database> db = state ? state->database() : nullptr;
  auto write = [log_dir = std::move(*logs), data_dir = lpfr_data_dir(*app_dir), to = path_from_utf8(*media), db]() {
    const std::string mrc = resolve_mrc(data_dir);
    // The audit packages given up on are named even when their log lines have rotated away.
    std::vector<std::string> given_up;
    if (db) {
      if (auto taxpayer = db->get_active_taxpayer(); taxpayer && *taxpayer) {
        given_up = db->given_up_audit_packages((*taxpayer)->uid).value_or(std::vector<std::string>{});
      }
    }
    return write_error_report(log_dir, to, mrc, given_up);
  };
  auto task = run_blocking(std::move(write));
  const ErrorReportResult result = co_await std::move(task);
  co_return result.to_response_json();
}

}  // namespace

Family error_report_commands() { return {{"export_error_report", export_error_report_body}}; }

}  // namespace lpfr::commands
