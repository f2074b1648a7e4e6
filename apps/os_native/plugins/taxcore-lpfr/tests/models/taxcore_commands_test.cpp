/*
 * Checks the JSON forms of commands and of the audit messages around them: what is read, what is
 * refused and how it is written. Accepted texts are parsed and compared with structs by value,
 * while refused texts go through a helper that turns a result into its message, so a table of text
 * pairs covers them. Writers are checked against exact text, which fixes member order, escapes and
 * the treatment of unset members.
 */
#include "models/taxcore_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lpfr {
namespace {

// Reduces a result to one string for comparison with the expected message. An accepted text yields
// a marker that matches no real message, so a missing refusal shows up as a plain mismatch. The
// error kind is checked on the way, which spares the callers doing so.
template <class T>
std::string error_of(const Result<T>& r) {
  if (r) {
    return "(accepted)";
  }
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::Json);
  return r.error().display();
}

// Covers what the reader tolerates: members in another order, an unknown member with a nested
// value, the positional array with blanks, empty strings, and whitespace around the object. The
// type may go up to 4294967295.
TEST(CommandJson, Reads) {
  const std::vector<std::pair<std::string, Command>> cases = {
      {R"({"commandId":"c1","type":8,"payload":"p","uid":"u"})", {"c1", 8, "p", "u"}},
      {R"({"uid":"u","payload":"p","type":4294967295,"commandId":"c1","extra":{"a":[1]}})", {"c1", 4294967295u, "p", "u"}},
      {R"(["c1", 8, "p", "u"])", {"c1", 8, "p", "u"}},
      {" {\"commandId\":\"\",\"type\":0,\"payload\":\"\",\"uid\":\"\"}\r\n\t", {"", 0, "", ""}},
  };
  for (const auto& [text, expected] : cases) {
    auto c = parse_command_json(text);
    ASSERT_TRUE(c) << text << ": " << c.error().display();
    EXPECT_EQ(*c, expected) << text;
  }
}

// Numbers fail in two ways: an integer out of range, such as -1 or 4294967296, is an invalid
// value, whereas 8.0 is an invalid type even though it is whole. No conversion between strings and
// numbers takes place in either direction. A second uid is refused although all four fields are
// present.
TEST(CommandJson, Refusals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"commandId":123,"type":8,"payload":"p","uid":"u"})",
       "invalid type: integer `123`, expected a string at line 1 column 16"},
      {R"({"commandId":"c1","type":"8","payload":"p","uid":"u"})",
       "invalid type: string \"8\", expected an unsigned 32-bit integer at line 1 column 28"},
      {R"({"commandId":"c1","type":-1,"payload":"p","uid":"u"})",
       "invalid value: integer `-1`, expected an unsigned 32-bit integer at line 1 column 27"},
      {R"({"commandId":"c1","type":8.0,"payload":"p","uid":"u"})",
       "invalid type: floating point `8.0`, expected an unsigned 32-bit integer at line 1 column 28"},
      {R"({"commandId":"c1","type":4294967296,"payload":"p","uid":"u"})",
       "invalid value: integer `4294967296`, expected an unsigned 32-bit integer at line 1 column 35"},
      {R"({"commandId":"c1","type":8,"payload":"p","uid":"u","uid":"v"})", "duplicate field `uid` at line 1 column 56"},
      {R"({"commandId":"c1","type":8,"payload":"p"})", "missing field `uid` at line 1 column 41"},
      {R"(["c1",8,"p"])", "invalid length 3, expected struct Command with 4 elements at line 1 column 12"},
      {R"({"commandId":"c1","type":8,"payload":"p","uid":"u"} x)", "trailing characters at line 1 column 53"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(error_of(parse_command_json(text)), expected) << text;
  }
}

TEST(CommandJson, Lists) {
  auto empty = parse_commands_json("[]");
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_TRUE(empty->empty());
  // One list may mix both element forms. The writer below turns them into objects, so a positional
  // element does not come back as it was read.
  auto two = parse_commands_json(R"([{"commandId":"a","type":0,"payload":"x","uid":"U"},["b",7,"y","U"]])");
  ASSERT_TRUE(two) << two.error().display();
  EXPECT_EQ(*two, (std::vector<Command>{{"a", 0, "x", "U"}, {"b", 7, "y", "U"}}));
  EXPECT_EQ(commands_to_json(*two),
            R"([{"commandId":"a","type":0,"payload":"x","uid":"U"},{"commandId":"b","type":7,"payload":"y","uid":"U"}])");
  // An empty body is an error, not an empty list; no commands must be stated as [].
  EXPECT_EQ(error_of(parse_commands_json("")), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(error_of(parse_commands_json("{}")), "invalid type: map, expected a sequence at line 1 column 1");
}

TEST(CommandJson, WritesWithEscapes) {
  const Command c{"id\"1\\", 5, "line\nnext\x01", "\xD0\x96/u"};
  EXPECT_EQ(c.to_json(), "{\"commandId\":\"id\\\"1\\\\\",\"type\":5,\"payload\":\"line\\nnext\\u0001\",\"uid\":\"\xD0\x96/u\"}");
}

// The three members are carried as the strings they arrive as, without decoding. The input is
// already compact and in declaration order, so it serves as its own expected output.
TEST(AuditPackageJson, ReadsAndWrites) {
  const std::string text = R"({"key":"a2V5","iv":"aXY=","payload":"cGF5bG9hZA=="})";
  auto p = parse_audit_package_json(text);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(*p, (AuditPackage{"a2V5", "aXY=", "cGF5bG9hZA=="}));
  EXPECT_EQ(p->to_json(), text);
  EXPECT_EQ(error_of(parse_audit_package_json(R"(["k","i"])")),
            "invalid length 2, expected struct AuditPackage with 3 elements at line 1 column 9");
}

// Both members are optional, and absent and null read the same. An empty list stays distinct from
// no list, as the fourth case shows. The positional form is stricter: {"status":4} is read, but
// [4] is refused because an array must have an entry for both members.
TEST(AuditDataStatusJson, Reads) {
  const std::vector<std::pair<std::string, AuditDataStatus>> cases = {
      {"{}", {std::nullopt, std::nullopt}},
      {R"({"status":null,"commands":null})", {std::nullopt, std::nullopt}},
      {R"({"status":4})", {4, std::nullopt}},
      {R"({"status":-2147483648,"commands":[]})", {-2147483648, std::vector<Command>{}}},
      {R"([1,[["c",5,"p","u"]]])", {1, std::vector<Command>{{"c", 5, "p", "u"}}}},
      {R"([null,null])", {std::nullopt, std::nullopt}},
  };
  for (const auto& [text, expected] : cases) {
    auto s = parse_audit_data_status_json(text);
    ASSERT_TRUE(s) << text << ": " << s.error().display();
    EXPECT_EQ(*s, expected) << text;
  }
  // 2147483648 is one above the signed 32-bit maximum, while the table above accepts the minimum.
  // An HTML page in place of an answer fails at its first character.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({"status":2147483648})",
       "invalid value: integer `2147483648`, expected a signed 32-bit integer at line 1 column 20"},
      {R"({"status":"4"})", "invalid type: string \"4\", expected a signed 32-bit integer at line 1 column 13"},
      {"[4]", "invalid length 1, expected struct AuditDataStatus with 2 elements at line 1 column 3"},
      {"<html>", "expected value at line 1 column 1"},
  };
  for (const auto& [text, expected] : refusals) {
    EXPECT_EQ(error_of(parse_audit_data_status_json(text)), expected) << text;
  }
}

// Unset members are written as null and not left out, and the rejected form is status -1 without a
// list.
TEST(AuditDataStatusJson, Writes) {
  EXPECT_EQ(AuditDataStatus{}.to_json(), R"({"status":null,"commands":null})");
  EXPECT_EQ(AuditDataStatus::rejected().to_json(), R"({"status":-1,"commands":null})");
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping,
  // and the commas inside them would split the macro's arguments.
  EXPECT_EQ((AuditDataStatus{4, std::vector<Command>{{"c", 1, "p", "u"}}}.to_json()),
            R"({"status":4,"commands":[{"commandId":"c","type":1,"payload":"p","uid":"u"}]})");
}

// The sum is the largest unsigned 64-bit value and must keep all its digits; passed through a
// double it would become 18446744073709551616. The indented style uses two spaces per level, a
// blank after the colon and no newline at the end.
TEST(AuditProofRequestJson, CompactAndIndented) {
  const AuditProofRequest r{"QVJQ+/=", 18446744073709551615u, 0};
  EXPECT_EQ(r.to_json(), R"({"auditRequestPayload":"QVJQ+/=","sum":18446744073709551615,"limit":0})");
  EXPECT_EQ(r.to_json(json::Style::Indented),
            "{\n  \"auditRequestPayload\": \"QVJQ+/=\",\n  \"sum\": 18446744073709551615,\n  \"limit\": 0\n}");
}

// With nothing pending the list is written as [], unlike the audit status, where an unset list
// becomes null.
TEST(PendingCommandsJson, Writes) {
  EXPECT_EQ(PendingCommands{}.to_json(), R"({"commands":[]})");
  EXPECT_EQ((PendingCommands{{{"c", 2, "https://v/", "u"}}}.to_json()),
            R"({"commands":[{"commandId":"c","type":2,"payload":"https://v/","uid":"u"}]})");
}

}  // namespace
}  // namespace lpfr
