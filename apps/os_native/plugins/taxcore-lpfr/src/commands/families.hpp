// The command families: each file of this folder builds the bodies of the commands of one role and
// hands them to the table by name. A name the families do not give answers "not built yet".
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "commands/table.hpp"

namespace lpfr::commands {

using Family = std::vector<std::pair<std::string_view, CommandBody>>;

// ping, reader choice and status, LAN access
[[nodiscard]] Family reader_commands();
// get_version, get_token, get_amount_status, get_pin_tries_left, get_cert_params, export_audit_data
[[nodiscard]] Family card_query_commands();
// connect, get_taxpayer_info, export_certificate
[[nodiscard]] Family connect_commands();
// sign_invoice, get_last_sign_invoice, fiscalize_offline_sale
[[nodiscard]] Family signing_commands();
// get_db_stats
[[nodiscard]] Family store_stats_commands();
// get_configuration, get_tax_rates, get_environments
[[nodiscard]] Family taxcore_data_commands();
// create_audit_package, submit_audit_package, submit_pending_audit_packages
[[nodiscard]] Family audit_package_commands();
// start_suf_audit, get_suf_poa_status, execute_suf_poa_cycle
[[nodiscard]] Family audit_cycle_commands();
// end_audit, proof_of_audit, execute_suf_poa, forward_secure_element_directive
[[nodiscard]] Family poa_commands();
// run_local_audit
[[nodiscard]] Family local_audit_commands();
// notify_online_status, notify_command_processed, get_init_commands
[[nodiscard]] Family taxcore_command_commands();
// export_error_report
[[nodiscard]] Family error_report_commands();

}  // namespace lpfr::commands
