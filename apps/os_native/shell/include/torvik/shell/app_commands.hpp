// The application's own twelve commands, called by the page by bare name: the table the start-up
// registers with the framework once. Each reads its named arguments from the call's object ("command
// C missing required key K", "invalid args `K` for command `C`: ..." when one is absent or of the
// wrong kind) and answers one JSON value or a failure text, unchanged.
#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <string_view>

#include "torvik/app/ipc.hpp"
#include "torvik/shell/file_write.hpp"
#include "torvik/shell/sdc_endpoint.hpp"
#include "torvik/shell/sdc_proxy.hpp"
#include "torvik/shell/secure_storage.hpp"

namespace torvik::shell {

enum class RunsOn : std::uint8_t {
  MainThread,  // inside the page's call; the window's event loop waits meanwhile
  Task,        // on the process-wide task scheduler; the window stays responsive
};

struct AppCommandInfo {
  std::string_view name;
  RunsOn runs_on;
};

inline constexpr std::array<AppCommandInfo, 12> kAppCommands{{
    {"print_tspl", RunsOn::MainThread},
    {"printer_health", RunsOn::MainThread},
    {"list_printers", RunsOn::MainThread},
    {"dump_tspl_debug", RunsOn::MainThread},
    {"write_file_bytes", RunsOn::MainThread},
    {"secure_storage_get", RunsOn::MainThread},
    {"secure_storage_set", RunsOn::MainThread},
    {"secure_storage_remove", RunsOn::MainThread},
    {"diagnostics_snapshot", RunsOn::MainThread},
    {"sdc_configure", RunsOn::MainThread},
    {"sdc_clear", RunsOn::MainThread},
    {"sdc_request", RunsOn::Task},
}};

struct AppCommandServices {
  std::shared_ptr<const SecureStorage> secure_storage;
  std::shared_ptr<SdcEndpoint> sdc_endpoint;  // the one registered as shared state; a new one when null
  boost::asio::any_io_executor scheduler{};   // runs sdc_request; the blocking pool when empty
  sdc::RequestOptions sdc_options{};
  // What write_file_bytes may write; the program's own folders only when null. The start-up shares it
  // with the save dialog, which adds each path the user chose.
  std::shared_ptr<WriteScope> write_scope;
};

[[nodiscard]] app::CommandTable app_command_table(AppCommandServices services);

// Over the platform's credential store and the compiled-in application identifier.
[[nodiscard]] app::CommandTable app_command_table();
[[nodiscard]] app::CommandTable app_command_table(std::shared_ptr<SdcEndpoint> sdc_endpoint,
                                                  boost::asio::any_io_executor scheduler,
                                                  std::shared_ptr<WriteScope> write_scope = nullptr);

}  // namespace torvik::shell
