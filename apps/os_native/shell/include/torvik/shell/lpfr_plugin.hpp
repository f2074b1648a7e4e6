// The fiscal processor as the framework plugin "taxcore-lpfr": its 37 commands, each run as a task of
// the process-wide scheduler, and its set-up, the fiscal processor's whole start-up. The fiscal
// processor itself knows no window framework; this adapter is the only place the two meet.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <tl/expected.hpp>

#include "torvik/app/plugin.hpp"

namespace torvik::shell {

using FolderFn = std::function<tl::expected<std::filesystem::path, std::string>()>;

struct LpfrPluginOptions {
  boost::asio::any_io_executor scheduler{};  // the process's scheduler when empty
  FolderFn app_data_dir{};                   // asked once, by the set-up
  FolderFn openssl_dir{};
  FolderFn log_dir{};                        // the application log folder, for the error report
  int pos_api_port = 8989;
};

// The process-wide task scheduler: one io_context run by a small pool of threads, started on first use
// and kept until the process ends (the tasks on it have no shutdown step).
[[nodiscard]] boost::asio::any_io_executor process_scheduler();

// The program's plugin: the process's scheduler, the application-data folder of resolve_app_folders
// for the compiled-in identifier, the openssl folder of resolve_openssl_dir, POS API port 8989.
[[nodiscard]] app::Plugin build_plugin();
[[nodiscard]] app::Plugin build_plugin(LpfrPluginOptions options);

}  // namespace torvik::shell
