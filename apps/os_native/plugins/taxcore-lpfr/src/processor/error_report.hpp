// The error report for support staff: a fixed head (Serbian, Latin script, with an English title)
// and every line of the application's error log files ("torvik-errors*" in the log folder, oldest
// file first), written as one UTF-8 text file with CR LF line ends onto a folder the user chose:
// {media}/Torvik-error-report-YYYYMMDD-HHMMSS.txt (local time). The log files are only read.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/local_audit_results.hpp"
#include "codec/time_text.hpp"

namespace lpfr {

inline constexpr std::string_view kErrorReportFilePrefix = "Torvik-error-report-";

// The time stamp of a log line: "[" + 10 bytes without "]" + "][" + 8 bytes without "]" + "]" at the
// start gives the 10 bytes, a blank and the 8 bytes; any other line is not an entry.
[[nodiscard]] std::optional<std::string> log_entry_time_stamp(std::string_view line);

// Builds and writes the report; never fails: no error log ("No error log found in {log_dir}") and a
// failed write ("Upis nije uspeo: {system text}") are results with success false, and nothing is
// created then. Blocking. `given_up` (the file names of the audit packages TaxCore refused ten times
// and the sweep gave up on) adds one head line naming them, when there are any.
[[nodiscard]] ErrorReportResult write_error_report(const std::filesystem::path& log_dir,
                                                   const std::filesystem::path& media_path, std::string_view mrc,
                                                   const std::vector<std::string>& given_up = {});
// The same with the clock that gives "now" (UTC), read once for the head and once for the file name.
[[nodiscard]] ErrorReportResult write_error_report(const std::filesystem::path& log_dir,
                                                   const std::filesystem::path& media_path, std::string_view mrc,
                                                   const std::function<Timestamp()>& utc_now,
                                                   const std::vector<std::string>& given_up = {});

}  // namespace lpfr
