// The self-test page belongs to the test build only: the release program's asset table holds none
// of its files, while the test build's table does (so the check below can see them when present).
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "torvik/shell/assets.hpp"

namespace torvik::shell {

std::span<const EmbeddedFile> selftest_files();

namespace {

// Written in the self-test page's document and read by nothing else.
constexpr std::string_view kPageMarker = "torvik-selftest-page";
constexpr std::string_view kConfigCommand = "selftest_config";

struct Found {
  std::string paths;  // every key naming the self-test
  std::string holders;  // every file holding the page's marker or its configuration command
};

Found selftest_traces(std::span<const EmbeddedFile> files) {
  Found found;
  for (const EmbeddedFile& file : files) {
    if (file.path.find("selftest") != std::string_view::npos) {
      found.paths += std::string(file.path) + " ";
    }
    const auto bytes = unpack(file);
    EXPECT_TRUE(bytes.has_value()) << file.path;
    if (bytes && (bytes->find(kPageMarker) != std::string::npos || bytes->find(kConfigCommand) != std::string::npos)) {
      found.holders += std::string(file.path) + " ";
    }
  }
  return found;
}

TEST(SelfTestAssets, TheReleaseTableHoldsNoSelfTestFile) {
  ASSERT_FALSE(embedded_files().empty());
  const Found found = selftest_traces(embedded_files());
  EXPECT_EQ(found.paths, "");
  EXPECT_EQ(found.holders, "");
}

TEST(SelfTestAssets, TheTestBuildsTableIsTheSelfTestPage) {
  const Found found = selftest_traces(selftest_files());
  // The entry document carries the marker; the page's script names its configuration command.
  EXPECT_NE(found.holders.find("/index.html "), std::string::npos) << found.holders;
  EXPECT_NE(found.paths.find("/assets/selftest-"), std::string::npos) << found.paths;
  const AssetTable table(selftest_files());
  auto entry = table.resolve("/index.html");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_NE(std::string(entry->bytes).find("data-page=\"torvik-selftest-page\""), std::string::npos);
}

}  // namespace
}  // namespace torvik::shell
