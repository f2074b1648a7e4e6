// The error report from a log folder of the test's own: the exact bytes of the report (CR LF, the
// aligned head, the em dashes), which lines count as entries, the file order by modification time,
// and the answers when there is no error log or the report cannot be written. The machine's zone is
// fixed to UTC+1 so that the local times in the head and the file name are known.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "processor/app_handle.hpp"
#include "commands/table.hpp"
#include "processor/error_report.hpp"
#include "json/text_source.hpp"
#include "codec/time_text.hpp"

namespace lpfr {
namespace {

namespace fs = std::filesystem;

// 2024-03-05T12:30:45Z; the second reading of the clock is one second later.
constexpr std::int64_t kNow = 1'709'641'845;

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ErrorReport : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "TST-1", 1);
    ::tzset();
    char tmpl[] = "/tmp/h13-report-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    logs_ = root_ / "logs";
    media_ = root_ / "usb";
    fs::create_directories(logs_);
    fs::create_directories(media_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A log file with its modification time `age` seconds before the test's clock.
  void log_file(const std::string& name, const std::string& bytes, int age) {
    write_bytes(logs_ / name, bytes);
    const auto at = fs::file_time_type::clock::now() - std::chrono::seconds(age);
    fs::last_write_time(logs_ / name, at);
  }

  ErrorReportResult write(const std::string& mrc = "TV-0001-fixture") {
    int reads = 0;
    return write_error_report(logs_, media_, mrc, [&reads] { return Timestamp{kNow + reads++, 0}; });
  }

  fs::path root_;
  fs::path logs_;
  fs::path media_;
};

TEST(LogEntries, OnlyTheTwoBracketedHeadsMakeAnEntry) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"[2024-03-05][13:30:05][WARN][lpfr::card] card removed", "2024-03-05 13:30:05"},
      {"[2024-03-05][13:30:05]", "2024-03-05 13:30:05"},
      {"[abcdefghij][ABCDEFGH] any ten and eight bytes", "abcdefghij ABCDEFGH"},
      {"[2024-3-05][13:30:05][WARN] nine bytes", std::nullopt},
      {"[2024-03-055][13:30:05][WARN] eleven bytes", std::nullopt},
      {"[2024-03-05]x[13:30:05][WARN] no bracket after the date", std::nullopt},
      {"[2024-03-05][13:30:5][WARN] seven bytes of time", std::nullopt},
      {"[2024]03-05][13:30:05] a bracket inside", std::nullopt},
      {" [2024-03-05][13:30:05] leading blank", std::nullopt},
      {"[2024-03-05][13:30:05", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, stamp] : cases) {
    EXPECT_EQ(log_entry_time_stamp(line), stamp) << line;
  }
}

TEST_F(ErrorReport, GoldenReportFromTheLogFolder) {
  // Oldest: LF line ends, a continuation line and an empty line.
  log_file("torvik-errors.1.log",
           "[2024-03-04][09:15:00][WARN][lpfr::card] card removed\n"
           "  continuation of the warning\n"
           "\n"
           "[2024-03-04][09:16:30][ERROR][lpfr::taxcore] TaxCore unreachable\n",
           300);
  // No extension, CR LF line ends, lines that are not entries, the last line without a line end.
  log_file("torvik-errors",
           "[2024-03-05][10:00:00][WARN][lpfr] first of the day\r\n"
           "[2024-3-5][10:00:01][WARN][lpfr] short date\r\n"
           " [2024-03-05][10:00:02] leading blank\r\n"
           "[2024-03-05][10:00:05][ERROR][lpfr::audit] no line end",
           200);
  // Not UTF-8: skipped.
  log_file("torvik-errors.2.log", "[2024-03-05][10:30:00][WARN][lpfr] \xff\xfe\n", 150);
  log_file("torvik-errors.log", "[2024-03-05][11:22:33][WARN][lpfr::api] newest\n", 100);
  // Not error logs.
  log_file("torvik.log", "[2024-03-05][11:00:00][INFO][lpfr] general log\n", 50);
  log_file("old-torvik-errors.log", "[2024-03-05][11:00:01][WARN][lpfr] old\n", 40);

  const ErrorReportResult r = write();
  const fs::path file = media_ / "Torvik-error-report-20240305-133046.txt";
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.path, file.string());
  EXPECT_EQ(r.entry_count, 5U);
  EXPECT_EQ(r.covers_from, "2024-03-04 09:15:00");
  EXPECT_EQ(r.covers_to, "2024-03-05 11:22:33");
  EXPECT_EQ(r.message, "5 unosa upisano u " + file.string());
  EXPECT_EQ(r.to_response_json(), "{\"success\":true,\"path\":\"" + file.string() +
                                      "\",\"entryCount\":5,\"coversFrom\":\"2024-03-04 09:15:00\",\"coversTo\":"
                                      "\"2024-03-05 11:22:33\",\"message\":\"5 unosa upisano u " +
                                      file.string() + "\"}");

  const std::string golden =
      "Torvik L-PFR \xE2\x80\x94 izve\xC5\xA1taj o gre\xC5\xA1kama / error report\r\n"
      "=================================================\r\n"
      "Ure\xC4\x91" "aj (MRC): TV-0001-fixture\r\n"
      "Generisano:   2024-03-05 13:30:45\r\n"
      "Period:       2024-03-04 09:15:00 \xE2\x80\x94 2024-03-05 11:22:33\r\n"
      "Broj unosa:   5\r\n"
      "Vremenska zona: lokalna\r\n"
      "=================================================\r\n"
      "\r\n"
      "[2024-03-04][09:15:00][WARN][lpfr::card] card removed\r\n"
      "  continuation of the warning\r\n"
      "\r\n"
      "[2024-03-04][09:16:30][ERROR][lpfr::taxcore] TaxCore unreachable\r\n"
      "[2024-03-05][10:00:00][WARN][lpfr] first of the day\r\n"
      "[2024-3-5][10:00:01][WARN][lpfr] short date\r\n"
      " [2024-03-05][10:00:02] leading blank\r\n"
      "[2024-03-05][10:00:05][ERROR][lpfr::audit] no line end\r\n"
      "[2024-03-05][11:22:33][WARN][lpfr::api] newest\r\n";
  EXPECT_EQ(read_bytes(file), golden);
  // Only the report is on the medium: no temporary file left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(media_)) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"Torvik-error-report-20240305-133046.txt"});
}

// The audit packages given up on are named in the head, between the time zone and the rule; without
// any the head is as it always was.
TEST_F(ErrorReport, TheHeadNamesTheGivenUpAuditPackages) {
  log_file("torvik-errors.log", "[2024-03-05][11:22:33][WARN][lpfr::api] newest\n", 100);
  int reads = 0;
  const ErrorReportResult r =
      write_error_report(logs_, media_, "M", [&reads] { return Timestamp{kNow + reads++, 0}; },
                         {"AB12CD34-AB12CD34-7.json", "AB12CD34-AB12CD34-9.json"});
  ASSERT_TRUE(r.success) << r.message;
  const std::string report = read_bytes(r.path);
  EXPECT_NE(report.find("Vremenska zona: lokalna\r\n"
                        "Odbijeni paketi (given-up audit packages): 2 \xE2\x80\x94 AB12CD34-AB12CD34-7.json, "
                        "AB12CD34-AB12CD34-9.json\r\n"
                        "=================================================\r\n\r\n[2024-03-05]"),
            std::string::npos)
      << report;
  EXPECT_EQ(r.entry_count, 1U);
}

TEST_F(ErrorReport, FilesWithoutEntriesShowDashes) {
  log_file("torvik-errors.log", "no entry here\n", 10);
  const ErrorReportResult r = write("MRC-X");
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.entry_count, 0U);
  EXPECT_EQ(r.covers_from, std::nullopt);
  EXPECT_EQ(r.covers_to, std::nullopt);
  EXPECT_EQ(read_bytes(media_ / "Torvik-error-report-20240305-133046.txt"),
            "Torvik L-PFR \xE2\x80\x94 izve\xC5\xA1taj o gre\xC5\xA1kama / error report\r\n"
            "=================================================\r\n"
            "Ure\xC4\x91" "aj (MRC): MRC-X\r\n"
            "Generisano:   2024-03-05 13:30:45\r\n"
            "Period:       - \xE2\x80\x94 -\r\n"
            "Broj unosa:   0\r\n"
            "Vremenska zona: lokalna\r\n"
            "=================================================\r\n"
            "\r\n"
            "no entry here\r\n");
}

TEST_F(ErrorReport, RefusalsWriteNothing) {
  // Only the general log: no error log.
  log_file("torvik.log", "[2024-03-05][11:00:00][WARN][lpfr] general\n", 10);
  ErrorReportResult r = write();
  EXPECT_EQ(r.to_response_json(), "{\"success\":false,\"path\":\"\",\"entryCount\":0,\"coversFrom\":null,"
                                  "\"coversTo\":null,\"message\":\"No error log found in " +
                                      logs_.string() + "\"}");
  // A log folder that does not exist gives the same answer.
  r = write_error_report(root_ / "nowhere", media_, "M");
  EXPECT_EQ(r.message, "No error log found in " + (root_ / "nowhere").string());
  EXPECT_TRUE(fs::is_empty(media_));

  // The report folder does not exist: not created.
  log_file("torvik-errors.log", "[2024-03-05][11:22:33][WARN][lpfr::api] newest\n", 10);
  const fs::path missing = root_ / "no-such-usb";
  r = write_error_report(logs_, missing, "M");
  EXPECT_EQ(r.to_response_json(), "{\"success\":false,\"path\":\"\",\"entryCount\":0,\"coversFrom\":null,"
                                  "\"coversTo\":null,\"message\":\"Upis nije uspeo: No such file or directory\"}");
  EXPECT_FALSE(fs::exists(missing));
}

// The command resolves the log folder, the data folder and the MRC itself.
class ErrorReportCommand : public ErrorReport {
 protected:
  void TearDown() override {
    app_.reset();
    pool_.join();
    ErrorReport::TearDown();
  }
  void make_app(bool with_log_dir) {
    AppOptions o;
    o.scheduler = pool_.get_executor();
    o.app_data_dir = [dir = root_ / "appdata"]() -> Result<fs::path> { return dir; };
    if (with_log_dir) {
      o.log_dir = [dir = logs_]() -> Result<fs::path> { return dir; };
    }
    app_ = AppHandle::create(std::move(o));
  }
  commands::Answer call(const std::string& args) {
    auto v = json::parse(args);
    EXPECT_TRUE(v) << args;
    auto a = commands::call_command(app_, "export_error_report", commands::CommandArgs(v ? *v : json::Value{}));
    EXPECT_TRUE(a.has_value());
    return a ? *a : commands::Answer(tl::unexpected(std::string("<not a command>")));
  }
  boost::asio::thread_pool pool_{2};
  std::shared_ptr<AppHandle> app_;
};

TEST_F(ErrorReportCommand, WritesTheReportWithTheInstallationsMrc) {
  ::setenv("LPFR_MRC", "TV-0001-fixture42", 1);
  make_app(true);
  log_file("torvik-errors.log", "[2024-03-05][11:22:33][WARN][lpfr::api] newest\n", 10);
  const commands::Answer a = call("{\"mediaPath\":\"" + media_.string() + "\"}");
  ::unsetenv("LPFR_MRC");
  ASSERT_TRUE(a) << a.error();
  auto v = json::parse(*a);
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->find("success") && *v->find("success") == json::Value(true)) << *a;
  ASSERT_TRUE(v->find("path") && v->find("path")->is_string());
  const std::string report = read_bytes(v->find("path")->as_string());
  EXPECT_NE(report.find("\r\nUre\xC4\x91" "aj (MRC): TV-0001-fixture42\r\n"), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with("\r\n\r\n[2024-03-05][11:22:33][WARN][lpfr::api] newest\r\n"));
}

TEST_F(ErrorReportCommand, RefusedWithoutTheArgumentOrTheLogFolder) {
  make_app(false);
  commands::Answer a = call("{}");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "invalid args `mediaPath` for command `export_error_report`: command export_error_report "
                       "missing required key mediaPath");
  a = call("{\"mediaPath\":\"" + media_.string() + "\"}");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "the application log folder is unknown");
}

}  // namespace
}  // namespace lpfr
