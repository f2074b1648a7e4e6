// The desktop shell's records: the strict argument readers (types, bounds, missing fields, positional
// forms) over parsed values as the framework hands them in, the result writers' compact forms with
// their two rules for absent values, and the crash record file's reader (crash diagnostics).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "json/text_source.hpp"
#include "json/writer.hpp"
#include "torvik/shell/command_records.hpp"
#include "torvik/shell/diagnostics.hpp"

namespace torvik::shell {
namespace {

namespace json = lpfr::json;
using diagnostics::CrashReport;
using diagnostics::LastCrash;
using diagnostics::parse_last_crash_json;

// The reader's verdict on one argument value: "ok" or its message (value readers carry no position).
template <class T>
std::string verdict(const std::string& text) {
  // A parse failure returns text that matches no expected entry in the tables, so a mistyped JSON
  // literal fails its row instead of passing as a refusal by the reader.
  auto v = json::parse(text);
  if (!v) {
    return "unparsable test input: " + text;
  }
  auto r = json::from_value<T>(*v);
  // Success collapses to "ok", so this helper checks acceptance and exact error wording only. The
  // values that were read need separate assertions, as the tests below make after their tables.
  return r ? std::string("ok") : r.error().display();
}

// One table row. The expected text is compared in full, so a change of wording in a reader's
// message breaks the row just as a change of verdict does.
struct Case {
  std::string input;
  std::string expected;  // "ok" or the refusal's text
};

// Runs each row through the given reader. EXPECT_EQ lets the loop go on after a mismatch, so one
// run shows all failing rows, and the trace adds the row's input to the failure output.
void run_table(const std::vector<Case>& cases, const std::function<std::string(const std::string&)>& read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read(c.input), c.expected);
  }
}

// Pins which fields are required and how a wrong kind differs from a wrong range. For the port,
// 65535 passes and 65536 or -1 is an "invalid value", while "9100" and 9100.0 are an "invalid
// type": a whole number written with a fraction is still not an integer.
TEST(ShellRecords, PrintTsplRequestFields) {
  const std::string u16 = "an unsigned 16-bit integer";
  const std::string u64 = "an unsigned 64-bit integer";
  // In the positional form a short array reports the index of the first element that may not be
  // left off, not its own size: ["network"] has one element, indexes 1 and 2 are excused, so the
  // message says length 3. An array that is too long reports its real size, 9 here. Numbers in
  // messages are printed from the parsed value, so 5e3 shows as 5000.0.
  run_table(
      {
          {R"({"targetMode":"network"})", "ok"},
          {R"({})", "missing field `targetMode`"},
          // A key that differs in case is an unknown member, skipped.
          {R"({"TargetMode":"network"})", "missing field `targetMode`"},
          {R"({"targetMode":"network","colour":"red"})", "ok"},
          {R"({"targetMode":5})", "invalid type: integer `5`, expected a string"},
          {R"({"targetMode":null})", "invalid type: null, expected a string"},
          {R"({"targetMode":"network","payload":5})", "invalid type: integer `5`, expected a string"},
          {R"({"targetMode":"network","host":true})", "invalid type: boolean `true`, expected a string"},
          {R"({"targetMode":"network","port":0})", "ok"},
          {R"({"targetMode":"network","port":65535})", "ok"},
          {R"({"targetMode":"network","port":65536})", "invalid value: integer `65536`, expected " + u16},
          {R"({"targetMode":"network","port":70000})", "invalid value: integer `70000`, expected " + u16},
          {R"({"targetMode":"network","port":-1})", "invalid value: integer `-1`, expected " + u16},
          {R"({"targetMode":"network","port":"9100"})", "invalid type: string \"9100\", expected " + u16},
          {R"({"targetMode":"network","port":9100.0})", "invalid type: floating point `9100.0`, expected " + u16},
          {R"({"targetMode":"network","connectTimeoutMs":18446744073709551615})", "ok"},
          {R"({"targetMode":"network","connectTimeoutMs":2500.0})",
           "invalid type: floating point `2500.0`, expected " + u64},
          {R"({"targetMode":"network","writeTimeoutMs":5e3})", "invalid type: floating point `5000.0`, expected " + u64},
          {R"({"targetMode":"network","connectTimeoutMs":-1})", "invalid value: integer `-1`, expected " + u64},
          {R"({"targetMode":"network","writeTimeoutMs":"5000"})", "invalid type: string \"5000\", expected " + u64},
          {R"({"targetMode":"network","printerName":["Zebra"]})", "invalid type: sequence, expected a string"},
          // Positional: payload and payloadBase64 may be left off; host (index 3) may not.
          {R"(["network"])", "invalid length 3, expected struct PrintTsplRequest with 8 elements"},
          {R"(["network",null,null,"10.0.0.5",9100,null,null])",
           "invalid length 7, expected struct PrintTsplRequest with 8 elements"},
          {R"(["network",null,null,null,null,null,null,null])", "ok"},
          {R"(["network",null,null,null,null,null,null,null,null])",
           "invalid length 9, expected fewer elements in array"},
          {R"("network")", "invalid type: string \"network\", expected struct PrintTsplRequest"},
          {R"(null)", "invalid type: null, expected struct PrintTsplRequest"},
      },
      verdict<PrintTsplRequest>);
}

// A JSON null reads the same as an absent field, while a zero is a real value: connectTimeoutMs
// stays at its default, but port must come back as 0.
TEST(ShellRecords, PrintTsplRequestValuesAsRead) {
  auto v = json::parse(R"({"targetMode":"systemQueue","printerName":"Zebra","connectTimeoutMs":null,"port":0})");
  ASSERT_TRUE(v);
  auto r = json::from_value<PrintTsplRequest>(*v);
  ASSERT_TRUE(r) << r.error().display();
  // Only the fields given in the input are set here. Comparing whole structs therefore also checks
  // that the remaining fields, including the null connectTimeoutMs, kept their defaults.
  PrintTsplRequest expected;
  expected.target_mode = "systemQueue";
  expected.printer_name = "Zebra";
  expected.port = 0;
  EXPECT_EQ(*r, expected);
}

// No field is required in the object form, yet the positional form still needs index 2, prefix, to
// be present, even if null. That is why both [] and [null,null] report length 2.
TEST(ShellRecords, DumpTsplRequestFields) {
  run_table(
      {
          {R"({})", "ok"},
          {R"({"payload":5})", "invalid type: integer `5`, expected a string"},
          {R"({"payloadBase64":{}})", "invalid type: map, expected a string"},
          {R"({"prefix":null})", "ok"},
          {R"([])", "invalid length 2, expected struct DumpTsplRequest with 3 elements"},
          {R"([null,null])", "invalid length 2, expected struct DumpTsplRequest with 3 elements"},
          {R"([null,null,"dbg"])", "ok"},
          {R"([null,null,"dbg",1])", "invalid length 4, expected fewer elements in array"},
          {R"(true)", "invalid type: boolean `true`, expected struct DumpTsplRequest"},
      },
      verdict<DumpTsplRequest>);
  // The table shows only that an empty object is accepted; this shows that it yields a
  // default-constructed request.
  auto v = json::parse(R"({})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::from_value<DumpTsplRequest>(*v), json::Result<DumpTsplRequest>(DumpTsplRequest{}));
}

// Both fields are required in either form. The contents are an array of numbers checked one by one
// against 0 to 255, so a single bad element refuses the whole request, and a string is not taken
// as bytes. An empty array is valid.
TEST(ShellRecords, WriteFileBytesRequestFields) {
  const std::string u8 = "an unsigned 8-bit integer";
  run_table(
      {
          {R"({"path":"/tmp/a","contents":[0,255,16]})", "ok"},
          {R"({"path":"/tmp/a","contents":[]})", "ok"},
          {R"({"contents":[1]})", "missing field `path`"},
          {R"({"path":"/tmp/a"})", "missing field `contents`"},
          {R"({"path":"/tmp/a","contents":[256]})", "invalid value: integer `256`, expected " + u8},
          {R"({"path":"/tmp/a","contents":[-1]})", "invalid value: integer `-1`, expected " + u8},
          {R"({"path":"/tmp/a","contents":[1.5]})", "invalid type: floating point `1.5`, expected " + u8},
          {R"({"path":"/tmp/a","contents":["1"]})", "invalid type: string \"1\", expected " + u8},
          {R"({"path":"/tmp/a","contents":"AAEC"})", "invalid type: string \"AAEC\", expected a sequence"},
          {R"({"path":7,"contents":[]})", "invalid type: integer `7`, expected a string"},
          {R"(["/tmp/a"])", "invalid length 1, expected struct WriteFileBytesRequest with 2 elements"},
          {R"(["/tmp/a",[1],3])", "invalid length 3, expected fewer elements in array"},
          {R"(5)", "invalid type: integer `5`, expected struct WriteFileBytesRequest"},
      },
      verdict<WriteFileBytesRequest>);
  auto v = json::parse(R"({"path":"/tmp/a","contents":[0,255,16]})");
  ASSERT_TRUE(v);
  auto r = json::from_value<WriteFileBytesRequest>(*v);
  ASSERT_TRUE(r);
  // Both ends of the byte range must survive with their order kept: 0, 255 and 16 become 0x00,
  // 0xFF and 0x10.
  EXPECT_EQ(r->contents, (std::vector<std::uint8_t>{0x00, 0xFF, 0x10}));
}

// Only method and path are required. Unlike the print request, all four trailing elements may be
// left off in the positional form, so ["GET","x"] is accepted and ["GET"] stops at index 1.
TEST(ShellRecords, SdcRequestArgsFields) {
  run_table(
      {
          {R"({"method":"GET","path":"api/v3/status"})", "ok"},
          {R"({"path":"x"})", "missing field `method`"},
          {R"({"method":"GET"})", "missing field `path`"},
          {R"({"method":"GET","path":"x","timeoutMs":1.0})",
           "invalid type: floating point `1.0`, expected an unsigned 64-bit integer"},
          {R"({"method":"GET","path":"x","requestId":1})", "invalid type: integer `1`, expected a string"},
          {R"({"method":"GET","path":"x","acceptLanguage":false})", "invalid type: boolean `false`, expected a string"},
          {R"(["GET","x"])", "ok"},
          {R"(["GET"])", "invalid length 1, expected struct SdcRequestArgs with 6 elements"},
          {R"(["GET","x",null,null,null,null,null])", "invalid length 7, expected fewer elements in array"},
          {R"([])", "invalid length 0, expected struct SdcRequestArgs with 6 elements"},
      },
      verdict<SdcRequestArgs>);
}

// The body keeps its JSON type and nested values, but object keys come back in sorted order, so
// {"b":2,"a":1} is written with "a" first. A top-level null counts as no body, whereas a null
// inside an object is kept.
TEST(ShellRecords, SdcRequestBodyIsAnyValueUnchanged) {
  struct BodyCase {
    std::string body;
    std::optional<std::string> expected;  // the body written back, none when absent
  };
  const std::vector<BodyCase> cases = {
      {R"("text")", R"("text")"},
      {R"(null)", std::nullopt},
      {R"(12.5)", R"(12.5)"},
      {R"(true)", R"(true)"},
      {R"([1,{"b":2,"a":1}])", R"([1,{"a":1,"b":2}])"},
      {R"({"z":null,"a":[]})", R"({"a":[],"z":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The body is spliced in as raw JSON, not as a quoted string, so each case must itself be
    // valid JSON; a text body carries its own quotes.
    auto v = json::parse(R"({"method":"POST","path":"api/v3/invoices","body":)" + c.body + "}");
    ASSERT_TRUE(v);
    auto r = json::from_value<SdcRequestArgs>(*v);
    ASSERT_TRUE(r) << r.error().display();
    // The body is written only when present, and comparing optionals keeps an absent body distinct
    // from one that would be written as the text null.
    EXPECT_EQ(r->body ? std::optional<std::string>(json::write(*r->body)) : std::nullopt, c.expected);
  }
}

TEST(ShellRecords, ReadersOfTextAddThePosition) {
  // Reading from text also checks what follows the value. Columns count from 1: the array ends at
  // column 10, the space is 11 and the stray x is 12.
  EXPECT_EQ(json::from_text<WriteFileBytesRequest>(R"(["/a",[1]] x)").error().display(),
            "trailing characters at line 1 column 12");
  EXPECT_EQ(json::from_text<PrintTsplRequest>("{\n  \"port\": 1\n}").error().display(),
            "missing field `targetMode` at line 3 column 1");
}

// Absent code and message are dropped independently of each other and of the ok flag, so a failure
// may carry either one alone.
TEST(ShellRecords, PrintResultLeavesAbsentFieldsOut) {
  EXPECT_EQ((PrintResult{true, std::nullopt, std::nullopt}).to_response_json(), R"({"ok":true})");
  EXPECT_EQ((PrintResult{false, std::nullopt, "paper out"}).to_response_json(), R"({"ok":false,"message":"paper out"})");
  // The input holds a real quote and a real newline. The expected text is a raw literal, so its
  // backslashes are characters the writer must produce.
  EXPECT_EQ((PrintResult{false, "PRINTER_NOT_FOUND", "no \"Zebra\"\n"}).to_response_json(),
            R"({"ok":false,"code":"PRINTER_NOT_FOUND","message":"no \"Zebra\"\n"})");
  EXPECT_EQ((PrintResult{false, "TIMEOUT", std::nullopt}).to_response_json(), R"({"ok":false,"code":"TIMEOUT"})");
}

// Here the keys are always written, with null for an absent value, the opposite of PrintResult.
// The two rules are part of the output format and can't be merged.
TEST(ShellRecords, DumpResultWritesAbsentFieldsAsNull) {
  EXPECT_EQ((DumpResult{true, "C:/dumps/tspl-1.bin", std::nullopt}).to_response_json(),
            R"({"ok":true,"path":"C:/dumps/tspl-1.bin","message":null})");
  EXPECT_EQ((DumpResult{false, std::nullopt, "disk full"}).to_response_json(),
            R"({"ok":false,"path":null,"message":"disk full"})");
}

// The entries keep their order. An unknown default drops isDefault, while a known false is
// written, so a consumer can tell the two apart.
TEST(ShellRecords, PrinterListEntriesAndTheEmptyList) {
  EXPECT_EQ(printers_to_response_json({}), "[]");
  EXPECT_EQ(printers_to_response_json({{"Zebra", true}, {"Kuhinja", std::nullopt}, {"PDF", false}}),
            R"([{"name":"Zebra","isDefault":true},{"name":"Kuhinja"},{"name":"PDF","isDefault":false}])");
}

// The operating system and architecture come from the build's own constants, so the expected text
// is assembled at run time to hold on every platform.
TEST(ShellRecords, CrashReportAndItsNestedRecord) {
  const std::string platform = fmt::format(R"("os":"{}","arch":"{}")", diagnostics::kOs, diagnostics::kArch);
  EXPECT_EQ(json::to_text(CrashReport{}), "{" + platform + R"(,"lastCrash":null})");
  CrashReport r;
  r.last_crash = LastCrash{1714558530500, "boom \u0001/ž"};
  EXPECT_EQ(json::to_text(r),
            "{" + platform + ",\"lastCrash\":{\"atMs\":1714558530500,\"message\":\"boom \\u0001/\xC5\xBE\"}}");
  EXPECT_EQ(json::to_text(LastCrash{0, "x"}), R"({"atMs":0,"message":"x"})");
}

// These rows read from text, so each refusal carries a position. Whitespace around the record, any
// field order and unknown fields are accepted; a repeated field is refused at the second key.
TEST(ShellRecords, CrashRecordFile) {
  // Flattens the outcome to one string, so a row checks both fields on success or the full error
  // text on failure.
  const auto read = [](const std::string& bytes) {
    auto r = parse_last_crash_json(bytes);
    return r ? "ok " + std::to_string(r->at_ms) + " " + r->message : r.error().display();
  };
  // An over-long array is refused at its first extra element as trailing characters, column 8 for
  // [7,"m",8], not by total length as when reading a parsed value. A second record after the first
  // is refused too, and empty input reports column 0 because nothing was read.
  run_table(
      {
          {R"({"atMs":1714558530500,"message":"boom"})", "ok 1714558530500 boom"},
          {" \t\r\n{\"atMs\":1,\"message\":\"m\"}\n", "ok 1 m"},
          {R"({"message":"m","atMs":18446744073709551615,"thread":"main"})", "ok 18446744073709551615 m"},
          {R"([7,"m"])", "ok 7 m"},
          {R"({"atMs":1,"message":"m"}{"atMs":2,"message":"n"})", "trailing characters at line 1 column 25"},
          {R"([7,"m",8])", "trailing characters at line 1 column 8"},
          {R"([7])", "invalid length 1, expected struct LastCrash with 2 elements at line 1 column 3"},
          {R"({"atMs":1})", "missing field `message` at line 1 column 10"},
          {R"({"message":"m"})", "missing field `atMs` at line 1 column 15"},
          {R"({"atMs":1,"atMs":2,"message":"m"})", "duplicate field `atMs` at line 1 column 16"},
          {R"({"atMs":-5,"message":"m"})",
           "invalid value: integer `-5`, expected an unsigned 64-bit integer at line 1 column 10"},
          {R"({"atMs":"1","message":"m"})",
           "invalid type: string \"1\", expected an unsigned 64-bit integer at line 1 column 11"},
          {R"({"atMs":1,"message":2})", "invalid type: integer `2`, expected a string at line 1 column 21"},
          {R"("crash")", "invalid type: string \"crash\", expected struct LastCrash at line 1 column 7"},
          {"", "EOF while parsing a value at line 1 column 0"},
      },
      read);
}

}  // namespace
}  // namespace torvik::shell
