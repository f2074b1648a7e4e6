// The openssl folder rule over a given environment: the variable, then PATH, then /usr/bin.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "utils/openssl_dir.hpp"

namespace fs = std::filesystem;

namespace lpfr {
namespace {

fs::path resolve(const std::map<std::string, std::string>& env) {
  // The lookup reads the given map instead of the process environment, so cases can't disturb each
  // other; an absent name becomes nullopt, distinct from an empty value.
  return openssl_dir_from([&](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) {
      return std::nullopt;
    }
    return it->second;
  });
}

TEST(OpensslDir, VariableThenPathThenUsrBin) {
  // The process id keeps parallel runs apart, and the removal clears what an earlier run with the
  // same id left.
  const fs::path root = fs::temp_directory_path() / ("openssl-dir-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path runnable = root / "runnable";
  const fs::path private_only = root / "private";
  const fs::path not_a_file = root / "folder";
  fs::create_directories(runnable);
  fs::create_directories(private_only);
  // A directory named openssl, which must not pass for the program.
  fs::create_directories(not_a_file / "openssl");
  std::ofstream(runnable / "openssl") << "#!/bin/sh\n";
  std::ofstream(private_only / "openssl") << "#!/bin/sh\n";
  // Mode 0701 here against 0700 below: only the execute bit for others separates the two
  // candidates.
  fs::permissions(runnable / "openssl", fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(private_only / "openssl", fs::perms::owner_all);

  // The one acceptable folder comes last, so finding it proves that each earlier entry was passed
  // over.
  const std::string path = "relative:" + private_only.string() + ":" + not_a_file.string() + ":" + runnable.string();
  EXPECT_EQ(resolve({{"TORVIK_OPENSSL_DIR", "/opt/ssl"}, {"PATH", path}}), fs::path("/opt/ssl"));
  // A relative value is resolved against the current directory.
  EXPECT_EQ(resolve({{"TORVIK_OPENSSL_DIR", "ssl"}}), fs::current_path() / "ssl");
  EXPECT_EQ(resolve({{"PATH", path}}), runnable);
  EXPECT_EQ(resolve({{"PATH", private_only.string()}}), fs::path("/usr/bin"));
  EXPECT_EQ(resolve({{"PATH", "::"}}), fs::path("/usr/bin"));
  EXPECT_EQ(resolve({}), fs::path("/usr/bin"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace lpfr
