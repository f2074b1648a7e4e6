// Replays through the fuzz targets' own entry functions their seed corpora and every input a fuzzer
// once crashed on (saved as inputs/<target>/<name>), so a finding stays fixed in the ordinary test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_entries.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kHere = fs::path(__FILE__).parent_path();
const fs::path kSeeds = kHere / ".." / ".." / "fuzz" / "corpus";

struct Target {
  std::string_view name;
  void (*entry)(std::string_view);
};

const Target kTargets[] = {
    {"invoice_body", &lpfr::fuzz::invoice_body},         {"pin_body", &lpfr::fuzz::pin_body},
    {"taxcore_answers", &lpfr::fuzz::taxcore_answers},   {"command_payloads", &lpfr::fuzz::command_payloads},
    {"command_file", &lpfr::fuzz::command_file},         {"json_columns", &lpfr::fuzz::json_columns},
};

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  if (fs::is_directory(dir)) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.is_regular_file()) {
        out.push_back(e.path());
      }
    }
  }
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An entry that breaks a promise aborts, which ends this test as failed.
std::size_t replay(const Target& t, const fs::path& dir) {
  const auto files = files_in(dir);
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    t.entry(read_file(f));
  }
  return files.size();
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, SeedsAndSavedFindingsRunClean) {
  const std::string name(GetParam().name);
  EXPECT_GE(replay(GetParam(), kSeeds / name), 3u) << "each target keeps a few seeds";
  replay(GetParam(), kHere / "inputs" / name);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
