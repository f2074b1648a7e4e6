/*
 * Merges the error logs into one text report. The sources are collected, sorted, read and split
 * into lines; each line is copied to the body, and the ones with a time stamp also feed the entry
 * count and the covered period. The body is built before the head because the head states that
 * count and period. Both are then joined and written in one atomic step, and every outcome comes
 * back as an `ErrorReportResult`.
 */
#include "processor/error_report.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "codec/unicode_text.hpp"
#include "utils/durable_file.hpp"
#include "utils/paths.hpp"

namespace lpfr {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRule = "=================================================";  // 49
// Ends each head and body line, whatever line ends the log files used.
constexpr std::string_view kCrLf = "\r\n";

// Wall-clock fields of one instant in the machine's zone, ready for formatting.
struct LocalFields {
  CivilDate date;
  std::int64_t hour;
  std::int64_t minute;
  std::int64_t second;
};

// Uses the offset that applies at that very instant, or UTC when none can be had. For 86,399 s and
// an offset of 3,600 s, the local value is 89,999: day 1 with 3,599 s left, which gives 00:59:59.
LocalFields local_fields(Timestamp utc) {
  const std::int64_t local = utc.seconds + machine_utc_offset(utc.seconds).value_or(0);
  const std::int64_t days = floor_div(local, 86'400);
  const std::int64_t secs = local - days * 86'400;
  return LocalFields{civil_from_days(days), secs / 3600, secs / 60 % 60, secs % 60};
}

// "%Y-%m-%d %H:%M:%S"
std::string head_time(Timestamp utc) {
  const LocalFields f = local_fields(utc);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", f.date.year, f.date.month, f.date.day, f.hour, f.minute,
                     f.second);
}

// "%Y%m%d-%H%M%S"
std::string file_time(Timestamp utc) {
  const LocalFields f = local_fields(utc);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", f.date.year, f.date.month, f.date.day, f.hour, f.minute,
                     f.second);
}

bool holds_no_bracket(std::string_view bytes) { return bytes.find(']') == std::string_view::npos; }

// The lines of a text split at LF, one CR before each LF removed; an empty rest after the last LF is
// not a line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into `text`, so the caller must keep its bytes alive while using them.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    if (lf == std::string_view::npos) {
      // A rest without LF is still a line: "a\nb" gives "a" and "b", while "a\n" gives only "a"
      // and an empty text gives none.
      out.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    out.push_back(line);
    // Removes at least the LF, so each pass shortens the text and the loop ends.
    text.remove_prefix(lf + 1);
  }
  return out;
}

}  // namespace

// The size test must come first, as it makes the fixed indexes valid: 1 + 10 + 2 + 8 + 1 = 22.
// Only the brackets are checked, not digits: "[2024-05-01][13:45:09] x" gives "2024-05-01
// 13:45:09".
std::optional<std::string> log_entry_time_stamp(std::string_view line) {
  if (line.size() < 22 || line[0] != '[' || line[11] != ']' || line[12] != '[' || line[21] != ']') {
    return std::nullopt;
  }
  const std::string_view date = line.substr(1, 10);
  const std::string_view time = line.substr(13, 8);
  // Refuses a bracket inside a field, such as "[2024-05]01][13:45:09]", whose outer brackets all
  // stand in the right places.
  if (!holds_no_bracket(date) || !holds_no_bracket(time)) {
    return std::nullopt;
  }
  std::string out(date);
  out += ' ';
  out += time;
  return out;
}

ErrorReportResult write_error_report(const fs::path& log_dir, const fs::path& media_path, std::string_view mrc,
                                     const std::vector<std::string>& given_up) {
  return write_error_report(
      log_dir, media_path, mrc, [] { return Timestamp::from_sys(std::chrono::system_clock::now()); }, given_up);
}

ErrorReportResult write_error_report(const fs::path& log_dir, const fs::path& media_path, std::string_view mrc,
                                     const std::function<Timestamp()>& utc_now,
                                     const std::vector<std::string>& given_up) {
  std::vector<fs::path> sources;
  std::error_code ec;
  // The error code form does not throw here: a folder that cannot be opened leaves `sources` empty
  // and gets the same answer as one without logs.
  fs::directory_iterator listing(log_dir, ec);
  if (!ec) {
    sources = collect_error_log_files(std::move(listing));
  }
  if (sources.empty()) {
    return ErrorReportResult::failed("No error log found in " + path_text(log_dir));
  }
  // The order of the files decides the order of the body and also which stamps count as first and
  // last.
  sort_error_log_files(sources);

  std::string body;
  std::uint64_t entries = 0;
  std::optional<std::string> first;
  std::optional<std::string> last;
  for (const fs::path& source : sources) {
    auto text = read_whole_file(source);
    // An unreadable or non-UTF-8 file is left out whole, so it neither stops the report nor spoils
    // its encoding. Its lines are not counted either.
    if (!text || !pos_api::is_valid_utf8(*text)) {
      continue;
    }
    for (std::string_view line : split_lines(*text)) {
      // A line without a stamp, such as the continuation of a longer message, is copied below but
      // not counted.
      if (auto stamp = log_entry_time_stamp(line)) {
        ++entries;
        // `first` is set once and `last` overwritten each time, so the period follows reading
        // order; the stamps are not compared.
        if (!first) {
          first = *stamp;
        }
        last = std::move(*stamp);
      }
      body += line;
      body += kCrLf;
    }
  }

  std::string report;
  // Room for the body plus an estimate for the head; a longer head only costs a reallocation.
  report.reserve(body.size() + 512);
  const auto head_line = [&report](std::string_view text) {
    report += text;
    report += kCrLf;
  };
  head_line("Torvik L-PFR — izveštaj o greškama / error report");
  head_line(kRule);
  head_line(fmt::format("Uređaj (MRC): {}", mrc));
  head_line(fmt::format("Generisano:   {}", head_time(utc_now())));
  // Both bounds show "-" when no line had a stamp. They are copied here and moved into the result
  // only at the end.
  head_line(fmt::format("Period:       {} — {}", first.value_or("-"), last.value_or("-")));
  head_line(fmt::format("Broj unosa:   {}", entries));
  head_line("Vremenska zona: lokalna");
  if (!given_up.empty()) {
    std::string names;
    for (const auto& n : given_up) {
      // The separator goes before every name but the first: "a", then "a, b".
      names += names.empty() ? "" : ", ";
      names += n;
    }
    // The packages TaxCore refused ten times: kept in the store and the folder, blocking the proof of audit.
    head_line(fmt::format("Odbijeni paketi (given-up audit packages): {} — {}", given_up.size(), names));
  }
  head_line(kRule);
  head_line("");
  report += body;

  const fs::path path = media_path / (std::string(kErrorReportFilePrefix) + file_time(utc_now()) + ".txt");
  // Once this fails the function returns, so the result fields below describe only a report that
  // was written.
  if (auto written = write_file_atomic(path, report); !written) {
    return ErrorReportResult::failed("Upis nije uspeo: " + written.error().display());
  }
  ErrorReportResult out;
  out.success = true;
  out.path = path_text(path);
  out.entry_count = entries;
  out.covers_from = std::move(first);
  out.covers_to = std::move(last);
  // Reads `out.path`, which must be filled before this line.
  out.message = fmt::format("{} unosa upisano u {}", entries, out.path);
  return out;
}

}  // namespace lpfr
