// The result records of the reader, LAN access and ping commands in their response form, and the
// LAN access status with the address lookup given.
#include <gtest/gtest.h>

#include "models/command_results.hpp"

namespace lpfr {
namespace {

// Default records show that an absent value is written as null and its key is kept, so a reader of
// the response can rely on every key being there.
TEST(CommandResults, ResponseFormsWriteEveryKeyInOrder) {
  EXPECT_EQ(PingResponse{}.to_response_json(), R"({"value":null})");
  EXPECT_EQ(PingResponse{"x y"}.to_response_json(), R"({"value":"x y"})");
  EXPECT_EQ(ReaderStatus{}.to_response_json(), R"({"readersFound":false,"readerNames":[]})");
  // The extra parentheses keep the commas inside the braces from being taken as separators of
  // macro arguments.
  EXPECT_EQ((ReaderStatus{true, {"Virtual PCD 00 00", "R\\1"}}).to_response_json(),
            R"({"readersFound":true,"readerNames":["Virtual PCD 00 00","R\\1"]})");
  EXPECT_EQ(LanAccessStatus{}.to_response_json(), R"({"enabled":false,"port":8989,"esirUrl":null})");
  EXPECT_EQ((LanAccessStatus{true, 8989, "http://10.1.2.3:8989"}).to_response_json(),
            R"({"enabled":true,"port":8989,"esirUrl":"http://10.1.2.3:8989"})");
}

TEST(CommandResults, LanAccessStatusAsksForAnAddressOnlyWhileOn) {
  int lookups = 0;
  // Both lookups count their calls, so the test can tell a lookup that found nothing from one that
  // was never made.
  auto found = [&] {
    ++lookups;
    return std::optional<std::string>("192.0.2.17");
  };
  auto none = [&] {
    ++lookups;
    return std::optional<std::string>();
  };
  EXPECT_EQ(lan_access_status(true, found), (LanAccessStatus{true, 8989, "http://192.0.2.17:8989"}));
  EXPECT_EQ(lookups, 1);
  // Without an address the status still says enabled; only the URL is absent.
  EXPECT_EQ(lan_access_status(true, none), (LanAccessStatus{true, 8989, std::nullopt}));
  EXPECT_EQ(lookups, 2);
  EXPECT_EQ(lan_access_status(false, found), (LanAccessStatus{false, 8989, std::nullopt}));
  EXPECT_EQ(lookups, 2) << "switched off, no address is looked up";
}

TEST(CommandResults, PingRequestReadsFromTextWithPositions) {
  auto ok = json::from_text<PingRequest>(R"( {"value" : "t"} )");
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  EXPECT_EQ(ok->value, std::optional<std::string>("t"));
  auto bad = json::from_text<PingRequest>(R"({"value":12})");
  ASSERT_FALSE(bad.has_value());
  // The position is that of the last character read: the number 12 fills columns 10 and 11.
  EXPECT_EQ(bad.error().display(), "invalid type: integer `12`, expected a string at line 1 column 11");
  auto twice = json::from_text<PingRequest>(R"({"value":"a","value":"b"})");
  ASSERT_FALSE(twice.has_value());
  // Compares the bare message, without the position that display() may add.
  EXPECT_EQ(twice.error().message, "duplicate field `value`");
}

}  // namespace
}  // namespace lpfr
