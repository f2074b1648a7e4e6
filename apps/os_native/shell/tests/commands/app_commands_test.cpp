// The application's command table through its handlers: the twelve names, the argument texts, the
// argument records' readers, file writing into real folders, and secure storage against a real
// Secret Service (gnome-keyring on a private D-Bus session, see support/keyring_session.hpp).
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "dispatcher.hpp"
#include "json/record.hpp"
#include "json/text_source.hpp"
#include "log.hpp"
#include "tests/support/keyring_session.hpp"
#include "utils/log.hpp"
#include "torvik/logging/service.hpp"
#include "torvik/shell/command_records.hpp"
#include "torvik/shell/app_commands.hpp"

namespace torvik::shell {
namespace {

namespace fs = std::filesystem;
using testing::KeyringMode;
using testing::KeyringSession;

// Not owned: main() points it at its local session before the tests run, so it must not be used
// from static initialisers.
KeyringSession* g_session = nullptr;

// Every GLib log record of the run (libsecret and GIO write through GLib's log).
std::mutex g_glib_mutex;
std::vector<std::string> g_glib_lines;

// Joins the values of all fields of a record, not just the message, so a secret in any of them can
// be found. GLib may call it from any thread that logs.
GLogWriterOutput glib_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  std::string line;
  for (gsize i = 0; i < n; ++i) {
    // GLib marks a NUL-terminated string with length -1. Any other length is a byte count, and
    // such a value need not end in NUL.
    if (fields[i].length < 0) {
      line += static_cast<const char*>(fields[i].value);
    } else {
      line.append(static_cast<const char*>(fields[i].value), static_cast<std::size_t>(fields[i].length));
    }
    line += ' ';
  }
  {
    // The lock covers only the append and is released before the default writer does its output.
    std::lock_guard lock(g_glib_mutex);
    g_glib_lines.push_back(line);
  }
  // Hands the record on, so GLib's usual output still appears beside the captured copy.
  return g_log_writer_default(level, fields, n, nullptr);
}

// Starts as an error with no answers counted, so a handler that stays silent shows as a failure
// and not as an empty success.
struct Outcome {
  int answers = 0;
  app::CommandResult result = tl::unexpected(std::string("no answer"));
};

// One call of `name` with the JSON object `args`, as the framework makes it.
app::CommandResult call(const app::CommandTable& table, std::string_view name, std::string_view args) {
  auto parsed = lpfr::json::parse(args);
  if (!parsed) {
    ADD_FAILURE() << "test arguments are not JSON: " << args;
    return tl::unexpected(std::string("bad test"));
  }
  const app::CommandHandler* handler = table.find(name);
  if (handler == nullptr) {
    ADD_FAILURE() << "no command " << name;
    return tl::unexpected(std::string("bad test"));
  }
  // The reply refers to this local, so the handler must answer before it returns. A command that
  // answers later from a task, as sdc_request does, cannot be tested through call().
  Outcome out;
  (*handler)(*parsed, app::CallContext{std::string(name), "main", "torvik://localhost", true, true},
             app::Reply([&out](app::CommandResult r) {
               ++out.answers;
               out.result = std::move(r);
             }));
  // A handler must reply exactly once. A second reply would overwrite the first, and only the
  // count would show it.
  EXPECT_EQ(out.answers, 1) << name;
  return out.result;
}

// Folds both outcomes into one text, so a failed comparison prints the error that came instead of
// merely "false". A success with no value reads "ok null".
std::string show(const app::CommandResult& r) { return r ? "ok " + *r : "error " + r.error(); }

// The JSON is compared as text, so spacing and key order count.
void expect_ok(const app::CommandResult& r, std::string_view json) { EXPECT_EQ(show(r), "ok " + std::string(json)); }
void expect_error(const app::CommandResult& r, std::string_view text) {
  EXPECT_EQ(show(r), "error " + std::string(text));
}

// Built on first use and shared by the tests that need no write scope of their own. Its first call
// is therefore also the moment when the services behind the commands are made.
const app::CommandTable& table() {
  static const app::CommandTable t = app_command_table();
  return t;
}

// Gives a complete JSON string literal, quotes included, so callers must not add quotes around it.
std::string jq(std::string_view s) { return lpfr::json::quote(s); }

// ---- The table itself.

TEST(AppCommandTable, HoldsTheTwelveNamesAndOnlySdcRequestRunsAsATask) {
  // The names come from the declared list and are sorted because names() is expected in sorted
  // order.
  std::vector<std::string> expected;
  for (const auto& c : kAppCommands) {
    expected.emplace_back(c.name);
    // Comparing two truth values checks both directions: sdc_request must run as a task and no
    // other command may.
    EXPECT_EQ(c.runs_on == RunsOn::Task, c.name == "sdc_request") << c.name;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(table().names(), expected);
  EXPECT_EQ(expected.size(), 12U);
}

// One call with the exact error text it must give; every row in the table is a failure.
struct ArgCase {
  const char* command;
  const char* args;
  const char* expected;
};

// Rows go from an absent argument through ill-typed fields to records that read well and are then
// refused by the command itself, as with "host required".
TEST(AppCommandTable, ArgumentTextsOfEveryCommand) {
  // A wrong kind of number is an invalid type and one out of range an invalid value: port 1.5
  // against port 65536. 5e3 is whole but written as floating point, so it is refused as `5000.0`.
  // In the array form PrintTsplRequest needs exactly 8 elements. For DumpTsplRequest, ["a"] is
  // reported as length 2, so that number is not simply the size of the array.
  const ArgCase cases[] = {
      {"print_tspl", "{}", "command print_tspl missing required key req"},
      {"print_tspl", R"({"req":{}})", "invalid args `req` for command `print_tspl`: missing field `targetMode`"},
      {"print_tspl", R"({"req":null})",
       "invalid args `req` for command `print_tspl`: invalid type: null, expected struct PrintTsplRequest"},
      {"print_tspl", R"({"req":{"targetMode":"network","port":1.5}})",
       "invalid args `req` for command `print_tspl`: invalid type: floating point `1.5`, expected an unsigned 16-bit "
       "integer"},
      {"print_tspl", R"({"req":{"targetMode":"network","port":65536}})",
       "invalid args `req` for command `print_tspl`: invalid value: integer `65536`, expected an unsigned 16-bit "
       "integer"},
      {"print_tspl", R"({"req":{"targetMode":"network","connectTimeoutMs":-1}})",
       "invalid args `req` for command `print_tspl`: invalid value: integer `-1`, expected an unsigned 64-bit "
       "integer"},
      {"print_tspl", R"({"req":{"targetMode":"network","writeTimeoutMs":5e3}})",
       "invalid args `req` for command `print_tspl`: invalid type: floating point `5000.0`, expected an unsigned "
       "64-bit integer"},
      {"print_tspl", R"({"req":{"targetMode":7}})",
       "invalid args `req` for command `print_tspl`: invalid type: integer `7`, expected a string"},
      {"print_tspl", R"({"req":["network",null,"QUJD","10.0.0.5",9100,null,null]})",
       "invalid args `req` for command `print_tspl`: invalid length 7, expected struct PrintTsplRequest with 8 "
       "elements"},
      {"print_tspl", R"({"req":["network",null,"QUJD","10.0.0.5",9100,null,null,null,null]})",
       "invalid args `req` for command `print_tspl`: invalid length 9, expected fewer elements in array"},
      {"print_tspl", R"({"req":{"targetMode":"network","port":null,"includeFontDownload":true}})",
       "payload or payloadBase64 is required"},
      {"print_tspl", R"({"req":["printer",null,"QUJD","10.0.0.5",9100,null,null,null]})",
       "Unknown targetMode: printer"},
      {"printer_health", "{}", "command printer_health missing required key req"},
      {"printer_health", R"({"req":{"targetMode":"network","printerName":"Zebra","payload":""}})", "host required"},
      {"dump_tspl_debug", "{}", "command dump_tspl_debug missing required key req"},
      {"dump_tspl_debug", R"({"req":["a"]})",
       "invalid args `req` for command `dump_tspl_debug`: invalid length 2, expected struct DumpTsplRequest with 3 "
       "elements"},
      {"dump_tspl_debug", R"({"req":{"prefix":3}})",
       "invalid args `req` for command `dump_tspl_debug`: invalid type: integer `3`, expected a string"},
      {"dump_tspl_debug", R"({"req":{}})", "payload or payloadBase64 is required"},
      {"sdc_configure", "{}", "command sdc_configure missing required key endpoint"},
      {"sdc_configure", R"({"endpoint":null})",
       "invalid args `endpoint` for command `sdc_configure`: invalid type: null, expected a string"},
      // sdc_request answers from a task, and its argument texts with it: tests/sdc/sdc_proxy_test.cpp.
      {"write_file_bytes", "{}", "command write_file_bytes missing required key req"},
      {"write_file_bytes", R"({"req":{}})",
       "invalid args `req` for command `write_file_bytes`: missing field `path`"},
      {"write_file_bytes", R"({"req":{"path":"/tmp/x"}})",
       "invalid args `req` for command `write_file_bytes`: missing field `contents`"},
      {"write_file_bytes", R"({"req":{"path":5,"contents":[]}})",
       "invalid args `req` for command `write_file_bytes`: invalid type: integer `5`, expected a string"},
      {"write_file_bytes", R"({"req":{"path":"/tmp/x","contents":[1,256]}})",
       "invalid args `req` for command `write_file_bytes`: invalid value: integer `256`, expected an unsigned 8-bit "
       "integer"},
      {"write_file_bytes", R"({"req":{"path":"/tmp/x","contents":[-1]}})",
       "invalid args `req` for command `write_file_bytes`: invalid value: integer `-1`, expected an unsigned 8-bit "
       "integer"},
      {"write_file_bytes", R"({"req":{"path":"/tmp/x","contents":["a"]}})",
       "invalid args `req` for command `write_file_bytes`: invalid type: string \"a\", expected an unsigned 8-bit "
       "integer"},
      {"write_file_bytes", R"({"req":{"path":"/tmp/x","contents":"AQI="}})",
       "invalid args `req` for command `write_file_bytes`: invalid type: string \"AQI=\", expected a sequence"},
      {"write_file_bytes", R"({"req":["/tmp/x"]})",
       "invalid args `req` for command `write_file_bytes`: invalid length 1, expected struct WriteFileBytesRequest "
       "with 2 elements"},
      {"write_file_bytes", R"({"req":["/tmp/x",[],1]})",
       "invalid args `req` for command `write_file_bytes`: invalid length 3, expected fewer elements in array"},
      {"secure_storage_get", "{}", "command secure_storage_get missing required key key"},
      {"secure_storage_get", R"({"key":null})",
       "invalid args `key` for command `secure_storage_get`: invalid type: null, expected a string"},
      {"secure_storage_set", R"({"key":"k"})", "command secure_storage_set missing required key value"},
      {"secure_storage_set", R"({"value":"v"})", "command secure_storage_set missing required key key"},
      {"secure_storage_set", R"({"key":"k","value":1234})",
       "invalid args `value` for command `secure_storage_set`: invalid type: integer `1234`, expected a string"},
      {"secure_storage_set", R"({"key":"k","value":null})",
       "invalid args `value` for command `secure_storage_set`: invalid type: null, expected a string"},
      {"secure_storage_remove", R"({"key":["k"]})",
       "invalid args `key` for command `secure_storage_remove`: invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    // Names the command and its arguments in any failure below, since all rows share the same two
    // lines of code.
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    expect_error(call(table(), c.command, c.args), c.expected);
  }
}

// ---- The argument records' readers, beyond what the texts above show.

TEST(CommandRecords, PositionalFormsReadAsTheObjectForms) {
  // "extra" is no field of the record: an unknown key is skipped, whatever its value, and does not
  // fail the read.
  auto by_object = lpfr::json::from_text<PrintTsplRequest>(
      R"({"targetMode":"network","payloadBase64":"QUJD","host":"10.0.0.5","port":9100,"extra":{"x":1}})");
  // The same record by position. Fields that the object form leaves out need a null here to keep
  // the later ones in place.
  auto by_array = lpfr::json::from_text<PrintTsplRequest>(R"(["network",null,"QUJD","10.0.0.5",9100,null,null,null])");
  ASSERT_TRUE(by_object) << by_object.error().display();
  ASSERT_TRUE(by_array) << by_array.error().display();
  for (const auto* r : {&*by_object, &*by_array}) {
    EXPECT_EQ(r->target_mode, "network");
    EXPECT_EQ(r->payload, std::nullopt);
    EXPECT_EQ(r->payload_base64, std::optional<std::string>("QUJD"));
    EXPECT_EQ(r->host, std::optional<std::string>("10.0.0.5"));
    EXPECT_EQ(r->port, std::optional<std::uint16_t>(9100));
    EXPECT_EQ(r->printer_name, std::nullopt);
    EXPECT_EQ(r->connect_timeout_ms, std::nullopt);
  }
  // An explicit null in an optional field reads the same as leaving the key out.
  auto port_null = lpfr::json::from_text<PrintTsplRequest>(R"({"targetMode":"network","port":null})");
  ASSERT_TRUE(port_null);
  EXPECT_EQ(port_null->port, std::nullopt);

  // Five elements are enough here: accept_language is simply left empty, where PrintTsplRequest
  // insists on its full length.
  auto sdc = lpfr::json::from_text<SdcRequestArgs>(R"(["POST","api/v3/invoices",{"b":1,"a":[null]},600000,"r-1"])");
  ASSERT_TRUE(sdc) << sdc.error().display();
  // The body went in with "b" before "a" and is written with its keys sorted, so the sender's key
  // order is not kept.
  EXPECT_EQ(lpfr::json::write(*sdc->body), R"({"a":[null],"b":1})");
  EXPECT_EQ(sdc->timeout_ms, std::optional<std::uint64_t>(600000));
  EXPECT_EQ(sdc->request_id, std::optional<std::string>("r-1"));
  EXPECT_EQ(sdc->accept_language, std::nullopt);
  // A null body becomes an absent one, not a body that holds the JSON value null.
  auto sdc_null_body = lpfr::json::from_text<SdcRequestArgs>(R"({"method":"GET","path":"x","body":null})");
  ASSERT_TRUE(sdc_null_body);
  EXPECT_EQ(sdc_null_body->body, std::nullopt);

  // 0 and 255 are the ends of the range allowed for a byte.
  auto file = lpfr::json::from_text<WriteFileBytesRequest>(R"(["/tmp/a.pdf",[0,37,255]])");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path, "/tmp/a.pdf");
  EXPECT_EQ(file->contents, (std::vector<std::uint8_t>{0, 37, 255}));
}

TEST(CommandRecords, TheFirstIllTypedKeyInByteOrderIsReported) {
  // "host" sorts before "port", whatever the order in the text.
  auto r = lpfr::json::from_value<PrintTsplRequest>(
      *lpfr::json::parse(R"({"port":"9100","host":1,"targetMode":"network"})"));
  ASSERT_FALSE(r);
  // The integer 1 is the value of "host". Had "port" been read first, the text would name the
  // string "9100".
  EXPECT_EQ(r.error().display(), "invalid type: integer `1`, expected a string");
}

// ---- write_file_bytes through the table, into real folders.

// A table whose file writing is bound by `scope`.
app::CommandTable table_writing(const std::shared_ptr<WriteScope>& scope) {
  // The table and the test share one scope object, so a path noted through note_saved() after the
  // table is built still counts for later writes.
  AppCommandServices services;
  services.write_scope = scope;
  return app_command_table(std::move(services));
}

// dir_ is the program's own folder (with "closed" inside shut); outside_ is not.
class WriteFileBytes : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in the buffer itself, so `pattern` holds the real folder name
  // afterwards. A folder of its own per test keeps one test's leftovers out of another's listings.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "torvik-write-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    dir_ = base_ / "own";
    outside_ = base_ / "outside";
    fs::create_directories(dir_);
    fs::create_directories(outside_);
    // The second list shuts folders inside the first. "closed" does not exist yet at this point;
    // the test that needs it makes it later.
    scope_ = std::make_shared<WriteScope>(std::vector<fs::path>{dir_}, std::vector<fs::path>{dir_ / "closed"});
    table_ = table_writing(scope_);
  }
  // The error_code overload does not report a failed removal by throwing, so cleaning up cannot
  // fail a test that passed.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  app::CommandResult write(const fs::path& path, std::string_view contents_json) {
    return write_text(path.string(), contents_json);
  }
  // Passes the path on as text, so odd spellings such as "//./" reach the command as written.
  // `contents_json` is pasted in as JSON and must be an array like "[65,66]" to be accepted.
  app::CommandResult write_text(const std::string& path, std::string_view contents_json) {
    return call(table_, "write_file_bytes",
                R"({"req":{"path":)" + jq(path) + R"(,"contents":)" + std::string(contents_json) + "}}");
  }
  // A file that cannot be opened reads as an empty string, so a test that expects empty contents
  // must check that the file exists as well.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Names in `dir` besides `keep`: a temporary file left behind shows here.
  std::vector<std::string> others(const fs::path& dir, const std::vector<std::string>& keep) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      const auto n = e.path().filename().string();
      if (std::find(keep.begin(), keep.end(), n) == keep.end()) {
        out.push_back(n);
      }
    }
    return out;
  }
  // Every file and folder below `root`, links not followed.
  static std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      out.push_back(fs::relative(e.path(), root).string());
    }
    // The order of a directory walk is not specified; sorting lets two listings be compared
    // directly.
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path base_;
  fs::path dir_;
  fs::path outside_;
  // Kept beside table_ so that a test can note a chosen path in the very scope the table consults.
  std::shared_ptr<WriteScope> scope_;
  app::CommandTable table_;
};

TEST_F(WriteFileBytes, MakesMissingNestedFoldersAndWritesEveryByte) {
  const auto path = dir_ / "reports" / "2026" / "März" / "izveštaj.pdf";
  // The bytes include NUL, CR, LF and values above 127, which would be lost or changed by a write
  // that treated them as text.
  expect_ok(write(path, "[37,80,68,70,0,255,10,13,128]"), "null");
  // The length 9 is given because the literal holds a NUL; without it the string would end after
  // "%PDF".
  EXPECT_EQ(read(path), std::string("%PDF\0\xFF\n\r\x80", 9));
  EXPECT_TRUE(fs::is_directory(dir_ / "reports" / "2026"));
  // Nothing but the finished file may remain in its folder.
  EXPECT_EQ(others(path.parent_path(), {"izveštaj.pdf"}), std::vector<std::string>{});
}

TEST_F(WriteFileBytes, EmptyContentsMakeAnEmptyFile) {
  expect_ok(write(dir_ / "empty.txt", "[]"), "null");
  // Checked before the size, since an empty array must still create the file and not count as
  // nothing to do.
  ASSERT_TRUE(fs::is_regular_file(dir_ / "empty.txt"));
  EXPECT_EQ(fs::file_size(dir_ / "empty.txt"), 0U);
}

TEST_F(WriteFileBytes, ReplacesALongerFileWholeAndKeepsItsMode) {
  const auto path = dir_ / "export.csv";
  // 100 bytes are replaced by 2, so a write that did not drop the old contents would leave 98 x's
  // behind "AB".
  std::ofstream(path) << std::string(100, 'x');
  // A mode set by hand, owner read and write and group read, shows whether the new contents come
  // with the old file's permissions.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Uses the array form of the request, path first and then the contents, so the positional
  // reading is covered through the whole command too.
  expect_ok(call(table_, "write_file_bytes", R"({"req":[)" + jq(path.string()) + R"(,[65,66]]})"), "null");
  EXPECT_EQ(read(path), "AB");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(others(dir_, {"export.csv"}), std::vector<std::string>{});
}

TEST_F(WriteFileBytes, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  // The link's target lies inside the own folder, so the scope admits both names and the test is
  // only about what happens to the link.
  const auto elsewhere = dir_ / "elsewhere.txt";
  std::ofstream(elsewhere) << "keep";
  fs::create_symlink(elsewhere, dir_ / "link.txt");
  expect_ok(write(dir_ / "link.txt", "[110]"), "null");
  EXPECT_EQ(read(elsewhere), "keep");
  // The name is now an ordinary file with the new contents, while the file the link pointed to
  // still holds "keep".
  EXPECT_FALSE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(read(dir_ / "link.txt"), "n");
}

TEST_F(WriteFileBytes, AFileWhereAFolderShouldBeFailsWithTheSystemText) {
  // As root modes stop nothing; a file in the folder's place does.
  std::ofstream(dir_ / "blocker") << "file";
  // The two errors depend on where the file stands. As the direct parent it already exists, error
  // 17; one level further up the system cannot go through it, error 20.
  expect_error(write(dir_ / "blocker" / "out.pdf", "[1]"),
               "Failed creating parent directory: File exists (os error 17)");
  expect_error(write(dir_ / "blocker" / "sub" / "out.pdf", "[1]"),
               "Failed creating parent directory: Not a directory (os error 20)");
  EXPECT_EQ(read(dir_ / "blocker"), "file");
}

TEST_F(WriteFileBytes, AFolderAtThePathFailsAndLeavesNoTemporaryFile) {
  fs::create_directory(dir_ / "taken");
  // The folder is found in the way at the file's own name, so its parent is fine and the error is
  // a write error. The check after it shows that no temporary file stays behind.
  expect_error(write(dir_ / "taken", "[1,2,3]"), "Failed writing file: Is a directory (os error 21)");
  EXPECT_EQ(others(dir_, {"taken"}), std::vector<std::string>{});
}

TEST_F(WriteFileBytes, PathsThatNameNoFileAreRefusedBeforeAnythingIsMade) {
  const std::string d = dir_.string();
  const std::pair<std::string, std::string> cases[] = {
      {jq("relative/out.pdf"), "Failed writing file: path is not absolute"},
      {jq("out.pdf"), "Failed writing file: path is not absolute"},
      {jq(""), "Failed writing file: path is not absolute"},
      {jq(d + "/new/../out.pdf"), "Failed writing file: path holds a \"..\" component"},
      {jq(d + "/new/.."), "Failed writing file: path holds a \"..\" component"},
      {jq(d + "/new/"), "Failed writing file: path does not end in a file name"},
      {jq(d + "/new/."), "Failed writing file: path does not end in a file name"},
      {"\"" + d + "/new/a\\u0000b.pdf\"", "Failed writing file: path holds a NUL character"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    expect_error(call(table_, "write_file_bytes", R"({"req":{"path":)" + path + R"(,"contents":[1]}})"), text);
  }
  // Five of the paths lead through "new", which would exist if folders were made before the form
  // of the path was checked.
  EXPECT_FALSE(fs::exists(dir_ / "new"));
}

TEST_F(WriteFileBytes, PathsNeitherChosenInTheDialogNorInTheOwnFolderAreRefused) {
  // This file and lpfr.db hold known text, so a refused write that still touched them would show
  // at the end.
  std::ofstream(outside_ / "keep.txt") << "keep";
  fs::create_directories(dir_ / "closed");
  std::ofstream(dir_ / "closed" / "lpfr.db") << "store";
  fs::create_directories(dir_ / "a");
  fs::create_symlink(outside_, dir_ / "escape");                  // a folder link out of the own folder
  fs::create_symlink(outside_, dir_ / "a" / "up");                // the same, one level down
  fs::create_symlink(dir_ / "closed", dir_ / "to-closed");        // a link into the shut folder
  fs::create_symlink(outside_ / "not-yet", dir_ / "dangling");    // a link to a folder not made yet
  fs::create_directories(base_ / "own2");                         // shares the own folder's name as a prefix
  // Choosing one file must not open its folder: report.pdf beside chosen.pdf is refused below.
  scope_->note_saved((outside_ / "chosen.pdf").string());         // another file of that folder was chosen
  const std::string own = dir_.string();
  // Covers plain outside paths, a sibling folder whose name merely starts like the own one, the
  // shut folder, and links that leave the own folder or lead into the shut one. Some end in
  // folders that do not exist yet, where the part that does exist has to decide.
  const std::vector<std::string> cases = {
      (outside_ / "report.pdf").string(),
      (outside_ / "new" / "deep" / "report.pdf").string(),
      (outside_ / "keep.txt").string(),
      (base_ / "own2" / "x.txt").string(),
      (dir_ / "closed" / "lpfr.db").string(),
      (dir_ / "closed" / "new" / "x.db").string(),
      (dir_ / "escape" / "keep.txt").string(),
      (dir_ / "escape" / "new" / "x.txt").string(),
      (dir_ / "a" / "up" / "x.txt").string(),
      (dir_ / "to-closed" / "lpfr.db").string(),
      (dir_ / "dangling" / "x.txt").string(),
      (dir_ / "dangling" / "sub" / "x.txt").string(),
  };
  // Both trees are recorded after the set-up, so the comparison at the end shows any folder or
  // file that a refused call made, such as outside/new/deep.
  const auto before_outside = tree(outside_);
  const auto before_own = tree(dir_);
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    expect_error(write_text(path, "[120]"), kPathNotAdmitted);
  }
  // Traversal out of the own folder is refused by its form already.
  expect_error(write_text(own + "/../outside/keep.txt", "[120]"), "Failed writing file: path holds a \"..\" component");
  // Starts with the own folder's name but is relative, so it is refused for its form before the
  // scope matters.
  expect_error(write_text("own/x.txt", "[120]"), "Failed writing file: path is not absolute");
  EXPECT_EQ(tree(outside_), before_outside);
  EXPECT_EQ(tree(dir_), before_own);
  EXPECT_EQ(read(outside_ / "keep.txt"), "keep");
  EXPECT_EQ(read(dir_ / "closed" / "lpfr.db"), "store");
}

TEST_F(WriteFileBytes, APathTheSaveDialogReturnedIsWrittenInItsCanonicalForm) {
  // The user reached the folder through a link (a desktop folder that points elsewhere).
  fs::create_symlink(outside_, base_ / "Desktop");
  // Noted through the link, but later matched by the place it leads to: the name becomes
  // outside/racun.pdf.
  scope_->note_saved((base_ / "Desktop" / "racun.pdf").string());
  scope_->note_saved((outside_ / "izvoz" / "novi" / "stanje.csv").string());  // folders still to be made
  // The spelling differs from the one noted, yet both resolve to the same file. The next two
  // writes reach it with doubled separators and through the link itself.
  expect_ok(write(outside_ / "racun.pdf", "[37,80]"), "null");
  expect_ok(write_text(outside_.string() + "//./racun.pdf", "[37,80,68]"), "null");
  expect_ok(write(base_ / "Desktop" / "racun.pdf", "[37,80,68,70]"), "null");
  expect_ok(write(outside_ / "izvoz" / "novi" / "stanje.csv", "[59]"), "null");
  // The three writes put 2, 3 and 4 bytes in the same file, so "%PDF" shows that the last one,
  // sent through the link, landed there too.
  EXPECT_EQ(read(outside_ / "racun.pdf"), "%PDF");
  EXPECT_EQ(read(outside_ / "izvoz" / "novi" / "stanje.csv"), ";");
  // Only the file at the end of the path is replaced; a linked folder on the way stays a link.
  EXPECT_TRUE(fs::is_symlink(base_ / "Desktop"));
  // The name is compared whole: another name in the same folder is not the user's choice.
  expect_error(write(outside_ / "racun.pdf.exe", "[1]"), kPathNotAdmitted);
  // Letter case counts: Racun.pdf is not racun.pdf.
  expect_error(write(outside_ / "Racun.pdf", "[1]"), kPathNotAdmitted);
  // A folder swapped for a link after the choice leads somewhere else: refused.
  scope_->note_saved((outside_ / "moved" / "r.pdf").string());
  // "moved" did not exist when the choice was noted. Now it is a link, so the same text resolves
  // to elsewhere/r.pdf, which no longer matches the noted path.
  fs::create_directories(base_ / "elsewhere");
  fs::create_symlink(base_ / "elsewhere", outside_ / "moved");
  expect_error(write(outside_ / "moved" / "r.pdf", "[1]"), kPathNotAdmitted);
  EXPECT_TRUE(fs::is_empty(base_ / "elsewhere"));
}

TEST_F(WriteFileBytes, TheProgramsOwnScopeIsTheDataFolderWithoutTheStoreAndTheLogs) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  // Copied into a string before setenv(), since changing the environment may invalidate the
  // pointer from getenv(). The null check on old_xdg keeps an unset variable apart from an empty
  // one.
  const std::string saved_xdg = old_xdg != nullptr ? old_xdg : "";
  ::setenv("XDG_DATA_HOME", base_.c_str(), 1);
  // The scope must be made while the variable points at base_. It keeps the folder it found then:
  // the writes below run after the variable is restored and are still judged by base_.
  const app::CommandTable program = table_writing(program_write_scope());
  if (old_xdg != nullptr) {
    ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  // The program's data folder is named after its identifier, directly below the data home.
  const fs::path data = base_ / std::string(build::kIdentifier);
  const auto write_with = [&](const fs::path& p) {
    return call(program, "write_file_bytes", R"({"req":{"path":)" + jq(p.string()) + R"(,"contents":[65]}})");
  };
  expect_ok(write_with(data / "izvoz" / "a.csv"), "null");
  EXPECT_EQ(read(data / "izvoz" / "a.csv"), "A");
  expect_error(write_with(data / "lpfr" / "lpfr.db"), kPathNotAdmitted);
  expect_error(write_with(data / "logs" / "last-crash.json"), kPathNotAdmitted);
  // dir_ also lies below base_ but beside the data folder, so the data home as a whole is not open
  // for writing.
  expect_error(write_with(dir_ / "x.txt"), kPathNotAdmitted);
  // The refusals came before any folder was made.
  EXPECT_FALSE(fs::exists(data / "lpfr"));
  EXPECT_FALSE(fs::exists(data / "logs"));
}

// ---- Secure storage against the Secret Service.

const std::string kApp(build::kIdentifier);

const SecretSchema* planted_schema() {
  // Another program's schema: only the target attribute is shared.
  static const SecretSchema s = {"org.example.OtherProgram",
                                 SECRET_SCHEMA_NONE,
                                 {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  // The schema is static, so the pointer stays good after the return.
  return &s;
}

// Stores raw bytes under the target attribute alone, with no user, as an item that this program
// did not write. It goes around secure_storage_set, which could not produce text that is not valid
// UTF-16.
void plant(const std::string& target, const std::string& bytes) {
  // The size is passed on its own because the planted bytes may hold NULs.
  SecretValue* v = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
  GError* e = nullptr;
  ASSERT_TRUE(secret_password_store_binary_sync(planted_schema(), SECRET_COLLECTION_DEFAULT, "planted", v, nullptr, &e,
                                                "target", target.c_str(), nullptr))
      << (e ? e->message : "");
  secret_value_unref(v);
}

// The raw secret stored for target and user, read past our own code.
std::optional<std::string> raw_secret(const std::string& target, const std::string& user) {
  // Without the name check an item matches by its attributes whatever schema it was stored under,
  // so the test need not know the name the program uses.
  static const SecretSchema any = {"unused",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
  GError* e = nullptr;
  SecretValue* v =
      secret_password_lookup_binary_sync(&any, nullptr, &e, "target", target.c_str(), "user", user.c_str(), nullptr);
  // libsecret returns null both for a failed search and for no match. The error tells them apart:
  // a failure is reported, while no match simply gives nullopt.
  if (e != nullptr) {
    ADD_FAILURE() << e->message;
    g_error_free(e);
  }
  if (v == nullptr) {
    return std::nullopt;
  }
  gsize n = 0;
  const gchar* p = secret_value_get(v, &n);
  // The bytes belong to the value, so they are copied, with their length, before the unref.
  std::string out(p, n);
  secret_value_unref(v);
  return out;
}

class SecureStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(g_session->failure(), "");
    ASSERT_EQ(g_session->mode(), KeyringMode::Keyring);
  }
  static app::CommandResult get(std::string_view key) {
    return call(table(), "secure_storage_get", R"({"key":)" + jq(key) + "}");
  }
  static app::CommandResult set(std::string_view key, std::string_view value) {
    return call(table(), "secure_storage_set", R"({"key":)" + jq(key) + R"(,"value":)" + jq(value) + "}");
  }
  static app::CommandResult remove(std::string_view key) {
    return call(table(), "secure_storage_remove", R"({"key":)" + jq(key) + "}");
  }
};

TEST_F(SecureStorageTest, RoundTripsOfSetGetAndRemove) {
  const std::string key = "torvik-session";
  // A key without an entry reads as null, which is not an error.
  expect_ok(get(key), "null");
  expect_ok(remove(key), "null");  // never set
  expect_ok(set(key, ""), "null");
  expect_ok(get(key), "\"\"");  // the empty text, not null
  expect_ok(set(key, "first"), "null");
  // Replaces the value already stored. The quotes and the backslash must come back escaped as they
  // went in.
  expect_ok(set(key, "second \"quoted\" \\ value"), "null");
  expect_ok(get(key), R"("second \"quoted\" \\ value")");
  expect_ok(remove(key), "null");
  expect_ok(get(key), "null");
  expect_ok(remove(key), "null");  // a second remove
}

TEST_F(SecureStorageTest, KeysAreSeparateAndTheProbeKeyWorks) {
  expect_ok(set("torvik.secure-storage.probe", "1"), "null");
  expect_ok(set("a", "A"), "null");
  expect_ok(set("A", "upper"), "null");
  expect_ok(get("torvik.secure-storage.probe"), "\"1\"");
  expect_ok(get("a"), "\"A\"");
  expect_ok(get("A"), "\"upper\"");
  // Removing "a" must leave "A" alone, so keys are told apart by case on removal as well.
  expect_ok(remove("a"), "null");
  expect_ok(get("A"), "\"upper\"");
  // The keyring outlives each test, so entries are removed here and do not reach the next one.
  for (const char* k : {"torvik.secure-storage.probe", "A"}) {
    expect_ok(remove(k), "null");
  }
}

TEST_F(SecureStorageTest, TheCredentialHoldsTargetUserAndUtf16LittleEndian) {
  // U+00E9 is E9 00; U+1F600 is the surrogate pair D83D DE00, so 3D D8 00 DE.
  expect_ok(set("token", "A\xC3\xA9\xF0\x9F\x98\x80"), "null");
  // The target is the key, a dot and the program's identifier; the user is the key alone. The 8
  // bytes are 41 00 for A, E9 00 for é and two pairs for the emoji, with no byte order mark in
  // front and no terminator behind.
  EXPECT_EQ(raw_secret("token." + kApp, "token"), std::optional<std::string>(std::string("\x41\x00\xE9\x00\x3D\xD8\x00\xDE", 8)));
  expect_ok(get("token"), "\"A\xC3\xA9\xF0\x9F\x98\x80\"");
  expect_ok(remove("token"), "null");
  EXPECT_EQ(raw_secret("token." + kApp, "token"), std::nullopt);
}

// The limit is 2560 bytes of UTF-16, so 1280 units of 2 bytes. A character outside the basic plane
// takes two units and counts as two.
TEST_F(SecureStorageTest, ValueLimitAtItsBoundaryCountingAstralCharactersTwice) {
  const std::string astral = "\xF0\x9F\x94\x91";  // U+1F511, two UTF-16 units
  // The text speaks of chars, but the cases show that the 2560 counts bytes: 1281 plain letters
  // make 2562 and are refused.
  const std::string over =
      "keychain write failed: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  struct Case {
    std::string value;
    bool stored;
  };
  // 1278 + 2 is 1280 units and fits, 1279 + 2 is 1281 and does not. 640 astral characters fill the
  // limit exactly at 640 × 2 = 1280. The last row adds one é, a single unit but two bytes in
  // UTF-8, and goes over by one unit.
  const Case cases[] = {
      {std::string(1280, 'a'), true},
      {std::string(1281, 'a'), false},
      {std::string(1278, 'b') + astral, true},
      {std::string(1279, 'c') + astral, false},
      {[&] {
         std::string s;
         for (int i = 0; i < 640; ++i) {
           s += astral;
         }
         return s;
       }(),
       true},
      {std::string(1280, 'a') + "\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.size());
    // Every case starts from a known value, so after a refusal the old one must still be there.
    expect_ok(set("limit", "before"), "null");
    if (c.stored) {
      expect_ok(set("limit", c.value), "null");
      expect_ok(get("limit"), jq(c.value));
    } else {
      expect_error(set("limit", c.value), over);
      expect_ok(get("limit"), "\"before\"");  // the refused write changed nothing
    }
  }
  expect_ok(remove("limit"), "null");
}

TEST_F(SecureStorageTest, KeyLimitAtItsBoundaryInUtf8Bytes) {
  const std::string open = "keychain open failed: Attribute 'user' is longer than platform limit of 513 chars";
  // Two-byte letters for the first part: 171 × 2 + 171 = 513 bytes but only 342 characters, so the
  // boundary tells counting bytes from counting characters.
  std::string at_limit;
  for (int i = 0; i < 171; ++i) {
    at_limit += "\xC3\xA9";  // 342 bytes
  }
  at_limit += std::string(171, 'k');  // 513
  ASSERT_EQ(at_limit.size(), 513U);
  expect_ok(set(at_limit, "v"), "null");
  expect_ok(get(at_limit), "\"v\"");
  // The letter v is stored as one UTF-16 unit, 76 00. The length 2 keeps the zero byte in the
  // expected string.
  EXPECT_EQ(raw_secret(at_limit + "." + kApp, at_limit), std::optional<std::string>(std::string("v\0", 2)));
  expect_ok(remove(at_limit), "null");
  expect_ok(get(at_limit), "null");

  // One byte more, 514, is refused by get, set and remove alike with the same text.
  const std::string over = at_limit + "k";
  expect_error(get(over), open);
  expect_error(set(over, "v"), open);
  expect_error(remove(over), open);
  // 510 + 4 = 514 bytes, though only 511 characters or 512 UTF-16 units. Either of those counts
  // would let the key through.
  const std::string astral_over = std::string(510, 'k') + "\xF0\x9F\x98\x80";  // 514 bytes
  expect_error(set(astral_over, "v"), open);
}

TEST_F(SecureStorageTest, AStoredSecretThatIsNotUtf16IsRefusedOnRead) {
  const std::string text = "keychain read failed: Data is not UTF-8 encoded";
  // Three bytes cannot be split into units of two. 3D D8 is the high half D83D with nothing after
  // it, and 00 DE the low half DE00 with no high half before it.
  const std::pair<const char*, std::string> cases[] = {
      {"odd-length", std::string("abc")},
      {"lone-high-surrogate", std::string("\x41\x00\x3D\xD8", 4)},
      {"lone-low-surrogate", std::string("\x00\xDE\x41\x00", 4)},
  };
  for (const auto& [key, bytes] : cases) {
    SCOPED_TRACE(key);
    // Planted without a user attribute, so get must find the item by its target alone before it
    // can refuse the contents.
    plant(std::string(key) + "." + kApp, bytes);
    expect_error(get(key), text);
    expect_ok(remove(key), "null");  // remove finds it by its target too
    expect_ok(get(key), "null");
  }
}

TEST_F(SecureStorageTest, TheLibrarysOwnRecordsGoToTheCredentialStoreTargetFromWarnUp) {
  (void)table();  // the platform store is made, and with it the routing
  // The logger is asked for by the name of the routing target, so a sink added to it sees the
  // records that are sent there.
  auto logger = lpfr::named_logger(std::string(logging::kCredentialStoreTarget));
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100);
  ring->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%n] %l %v", spdlog::pattern_time_type::local, ""));
  // Added last and taken off with pop_back() below, so nothing may add another sink to this logger
  // in between.
  logger->sinks().push_back(ring);
  // The message and debug records carry an entry's name and must be dropped. Only the warning
  // passes, which is why exactly one line is expected.
  g_log("libsecret", G_LOG_LEVEL_MESSAGE, "received item %s", "torvik-session.x");
  g_log("libsecret", G_LOG_LEVEL_DEBUG, "searching %s", "torvik-session.x");
  g_log("libsecret", G_LOG_LEVEL_WARNING, "couldn't %s", "unlock");
  logger->sinks().pop_back();
  // The line carries the logger's name, secret_service, and not GLib's domain libsecret.
  EXPECT_EQ(ring->last_formatted(), std::vector<std::string>{"[secret_service] warning couldn't unlock"});
}

TEST_F(SecureStorageTest, NoSecretReachesAnyLogRecord) {
  // The logs go into the session's own folder, so the files read at the end are those of this
  // test.
  const fs::path logs = g_session->dir() / "logs";
  auto service = logging::LogService::start(logging::ServiceOptions{logs, false});
  ASSERT_TRUE(service) << service.error();
  (void)app::framework_logger();  // registered before the service takes over every logger
  (*service)->install();
  // Beside the product's thresholds, every record at every level of every logger.
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10000);
  ring->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%n] %l %v", spdlog::pattern_time_type::local, ""));
  // Reaches the loggers registered at this moment, so it has to come after install() and after the
  // framework's logger has been made. The trace level lets the ring see records that the usual
  // thresholds would drop.
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
    l->sinks().push_back(ring);
    l->set_level(spdlog::level::trace);
  });

  // Mixes plain parts with a character outside ASCII, so a log that escapes or cuts the text can
  // be caught by the plain parts alone.
  const std::string secret = "Pin-4711-\xF0\x9F\x94\x91-token-eyJhbGciOi";
  // Calls go through the dispatcher and not straight to the handlers, so what the framework logs
  // about a call is captured too. It is filled with the same handlers that table() holds.
  const app::Dispatcher dispatcher(app::DispatcherOptions{"torvik://localhost", std::string(32, 'k'), "main", {}},
                                   [] {
                                     app::Dispatcher::Commands c;
                                     for (const auto& [name, handler] : table()) {
                                       c.emplace(name, handler);
                                     }
                                     return c;
                                   }());
  // Builds the message as the page would send it, with the key the dispatcher was given. As in
  // call(), the reply must come before dispatch() returns, because it refers to a local.
  auto send = [&](std::string_view cmd, const std::string& args, const std::string& origin = "torvik://localhost") {
    Outcome out;
    dispatcher.dispatch(
        app::IncomingCall{"main", origin,
                          R"({"key":")" + std::string(32, 'k') + R"(","cmd":")" + std::string(cmd) + R"(","args":)" +
                              args + "}"},
        app::Reply([&out](app::CommandResult r) {
          ++out.answers;
          out.result = std::move(r);
        }));
    return out.result;
  };
  const std::string kv = R"({"key":"torvik-session","value":)" + jq(secret) + "}";
  expect_ok(send("secure_storage_set", kv), "null");
  expect_ok(send("secure_storage_get", R"({"key":"torvik-session"})"), jq(secret));
  // The value still begins with the secret but is too long, so the path that reports a failed
  // write is also searched for it.
  expect_error(send("secure_storage_set", R"({"key":"torvik-session","value":)" + jq(secret + std::string(1300, 'x')) + "}"),
               "keychain write failed: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 "
               "chars");
  // Refused by the framework's checks, which log the refusal.
  expect_error(send("secure_storage_set", kv, "https://evil.example"),
               "IPC call refused: origin \"https://evil.example\" is not the application's origin");
  // Covers the third command and leaves no entry for other tests.
  expect_ok(send("secure_storage_remove", R"({"key":"torvik-session"})"), "null");
  // Records may still sit in the sinks' buffers; without the flush the files read below could lack
  // the latest ones and the search would pass for the wrong reason.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });

  const auto records = ring->last_formatted();
  std::string files;
  for (const char* name : {"torvik.log", "torvik-errors.log"}) {
    std::ifstream in(logs / name, std::ios::binary);
    files.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The capture works: the refusal is there.
  EXPECT_NE(files.find("evil.example"), std::string::npos) << files;
  // The ring must have caught the refusal as well, since an empty capture would pass every check
  // below.
  EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                          [](const std::string& l) { return l.find("evil.example") != std::string::npos; }));
  // Besides the whole secret, its first and last parts are searched for, which finds records that
  // hold only a piece of it.
  for (const std::string& needle : {secret, std::string("Pin-4711"), std::string("eyJhbGciOi")}) {
    EXPECT_EQ(files.find(needle), std::string::npos) << files;
    for (const auto& l : records) {
      EXPECT_EQ(l.find(needle), std::string::npos) << l;
    }
    // GLib may still log from another thread while the list is read.
    std::lock_guard lock(g_glib_mutex);
    for (const auto& l : g_glib_lines) {
      EXPECT_EQ(l.find(needle), std::string::npos) << l;
    }
  }
}

// ---- Without a reachable Secret Service: the commands answer the text and nothing else breaks.

TEST(NoSecretService, EveryCommandAnswersTheUnreachableText) {
  ASSERT_EQ(g_session->failure(), "");
  // Passes in either of the modes without a keyring, which differ only in the reason expected
  // below.
  ASSERT_NE(g_session->mode(), KeyringMode::Keyring);
  // With a bus but no service the bus itself answers that nobody provides the name. Otherwise the
  // connection already fails, because the socket does not exist.
  const std::string reason =
      g_session->mode() == KeyringMode::BusOnly
          ? "Couldn't access platform secure storage: The name org.freedesktop.secrets was not provided by any "
            ".service files"
          : "Couldn't access platform secure storage: Could not connect: No such file or directory";
  for (int round = 0; round < 2; ++round) {  // and again: nothing is cached from the first failure
    // The reason is the same for the three commands; only the words in front differ, naming the
    // read, the write or the delete that failed.
    expect_error(call(table(), "secure_storage_get", R"({"key":"torvik-session"})"), "keychain read failed: " + reason);
    expect_error(call(table(), "secure_storage_set", R"({"key":"torvik-session","value":"v"})"),
                 "keychain write failed: " + reason);
    expect_error(call(table(), "secure_storage_remove", R"({"key":"torvik-session"})"),
                 "keychain delete failed: " + reason);
  }
  // The limits are checked before the store is called.
  expect_error(call(table(), "secure_storage_get", R"({"key":")" + std::string(514, 'k') + "\"}"),
               "keychain open failed: Attribute 'user' is longer than platform limit of 513 chars");
  // 1281 letters are 2562 bytes of UTF-16, over the 2560 allowed. The answer is about the limit
  // and not about the unreachable service, as for the 514-byte key above.
  expect_error(call(table(), "secure_storage_set", R"({"key":"k","value":")" + std::string(1281, 'v') + "\"}"),
               "keychain write failed: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 "
               "chars");
  // The other commands keep working.
  const fs::path out = g_session->dir() / "still" / "works.txt";
  // A table with its own scope, the session's folder with nothing shut inside it, because the path
  // below has to be admitted.
  const app::CommandTable writing =
      table_writing(std::make_shared<WriteScope>(std::vector<fs::path>{g_session->dir()}, std::vector<fs::path>{}));
  // The two bytes spell "ok", and the folder "still" has to be made on the way, so the whole write
  // path is used.
  expect_ok(call(writing, "write_file_bytes", R"({"req":{"path":)" + jq(out.string()) + R"(,"contents":[111,107]}})"),
            "null");
}

}  // namespace
}  // namespace torvik::shell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GLib accepts one writer per process and wants it set before anything is logged, so this comes
  // before the session is started.
  g_log_set_writer_func(&torvik::shell::glib_writer, nullptr, nullptr);
  // The mode comes from the environment, so covering each mode takes a run of its own. As a local
  // of main() the session lasts until all tests have finished.
  torvik::shell::testing::KeyringSession session(torvik::shell::testing::keyring_mode_from_env());
  torvik::shell::g_session = &session;
  return RUN_ALL_TESTS();
}
