/*
 * Pins the text the JSON writer produces, comparing whole strings so that a change in number
 * format, escaping, key order or indentation shows up. Numbers are also parsed back, which ties
 * writer and parser together. The object tests build a value by insertion and read it back through
 * the written text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/text_source.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace lpfr::json {
namespace {

TEST(Writer, DoublesShortestRoundTripPlainBetween1eMinus5And1e16) {
  struct Case {
    double x;
    const char* text;
  };
  // The rows sit in pairs around both switches to exponent form: 9999999999999998.0 is the last
  // double below 1e16, and 9.9e-6 falls just under 0.00001.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {2.5, "2.5"},
      {-7.25, "-7.25"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {9.9e-6, "9.9e-6"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.x), c.text);
    // NaN and the infinities are written as null, so there is no number to read back. Since -0.0
    // == 0.0, only the text comparison above holds the zero's sign.
    if (std::isfinite(c.x)) {
      auto back = parse(c.text);
      ASSERT_TRUE(back.has_value()) << c.text;
      EXPECT_EQ(back->to_f64(), c.x) << c.text;
    }
  }
}

TEST(Writer, StringEscapes) {
  EXPECT_EQ(quote("a\"b\\c\b\f\n\r\t\x01\x1f\x7f/\xc3\xa9"),
            "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\xc3\xa9\"");
  // The explicit length keeps the NUL; a view built from the pointer alone would be empty.
  EXPECT_EQ(quote(std::string_view("\0", 1)), "\"\\u0000\"");
}

TEST(Writer, CompactAndIndentedForms) {
  Value v;
  // Inserted before "a" but expected after it: output follows key order, not insertion order.
  v.insert("b", Value{Object{}});
  v.insert("a", Value{Array{Value{1}, Value{Object{{"k", Value{"x"}}}}, Value{Array{}}}});
  v.insert("c", Value{-3});
  v.insert("d", Value{nullptr});
  v.insert("e", Value{true});
  EXPECT_EQ(write(v), R"({"a":[1,{"k":"x"},[]],"b":{},"c":-3,"d":null,"e":true})");
  EXPECT_EQ(write(v, Style::Indented),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": \"x\"\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"b\": {},\n"
            "  \"c\": -3,\n"
            "  \"d\": null,\n"
            "  \"e\": true\n"
            "}");
  EXPECT_EQ(write(Value{Array{}}, Style::Indented), "[]");
  EXPECT_EQ(write(Value{"x"}, Style::Indented), "\"x\"");
}

TEST(Value, ObjectsReplaceOnInsertAndGiveBackOnRemove) {
  Value v;
  // These keys differ only in the case of the last letter and must stay separate. The third insert
  // replaces 1 with 3, and "DT" sorts first because 'T' precedes 't' in ASCII.
  v.insert("referentDocumentDt", Value{1});
  v.insert("referentDocumentDT", Value{2});
  v.insert("referentDocumentDt", Value{3});
  EXPECT_EQ(write(v), R"({"referentDocumentDT":2,"referentDocumentDt":3})");
  auto removed = v.remove("referentDocumentDT");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->as_u64(), 2u);
  EXPECT_FALSE(v.remove("missing").has_value());
  EXPECT_EQ(write(v), R"({"referentDocumentDt":3})");
}

}  // namespace
}  // namespace lpfr::json
