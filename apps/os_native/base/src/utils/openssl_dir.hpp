// The folder of the openssl tool that the TaxCore token request runs (with its openssl.cnf), for the
// headless host and the desktop program alike.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lpfr {

// An environment variable's value; none when it is unset or empty.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// TORVIK_OPENSSL_DIR made absolute (as given when that fails), else the first absolute PATH entry
// that holds a regular file "openssl" others may run, else /usr/bin.
[[nodiscard]] std::filesystem::path openssl_dir_from(const EnvLookup& env);

// The same over the process environment.
[[nodiscard]] std::filesystem::path openssl_dir_from_environment();

}  // namespace lpfr
