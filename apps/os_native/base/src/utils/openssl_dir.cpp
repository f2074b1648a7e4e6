/*
 * Picks a folder from an override variable, a left-to-right walk of PATH or a fixed fallback, so
 * there is an answer even with no variables set. Variables are read through a callable, which lets
 * the same steps run over other sources.
 */
#include "utils/openssl_dir.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace lpfr {

fs::path openssl_dir_from(const EnvLookup& env) {
  if (auto dir = env("TORVIK_OPENSSL_DIR")) {
    std::error_code ec;
    auto abs = fs::absolute(fs::path(*dir), ec);
    return ec ? fs::path(*dir) : abs;
  }
  if (auto path = env("PATH")) {
    std::string_view rest = *path;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const fs::path dir(std::string(rest.substr(0, colon)));
      // Without a colon this was the last entry. An empty entry, as in "/a::/b", gives an empty
      // path, which is_absolute turns down.
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
      std::error_code ec;
      const auto status = fs::status(dir / "openssl", ec);
      if (!ec && dir.is_absolute() && fs::is_regular_file(status) &&
          (status.permissions() & fs::perms::others_exec) != fs::perms::none) {
        return dir;
      }
    }
  }
  return fs::path("/usr/bin");
}

fs::path openssl_dir_from_environment() {
  return openssl_dir_from([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') {
      return std::nullopt;
    }
    return std::string(v);
  });
}

}  // namespace lpfr
