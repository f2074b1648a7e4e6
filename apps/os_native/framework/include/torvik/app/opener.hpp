// The plugin "opener": hands URLs and files to the system's default handler, within its scope.
#pragma once

#include <functional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "torvik/app/plugin.hpp"

namespace torvik::app {

struct OpenerScope {
  // Glob patterns ("*" any run of characters, "?" one): URLs and file paths that may be opened.
  std::vector<std::string> urls;
  std::vector<std::string> paths;
};

struct OpenerOptions {
  OpenerScope scope;
  // Replaces the system's handler (tests); gets a URL ("file://..." for a path).
  std::function<tl::expected<void, std::string>(const std::string& uri)> launch_for_testing;
};

// Commands: open_url {url} and open_path {path}; a URL or path outside the scope is refused with
// "Not allowed to open url " + URL or "Not allowed to open path " + path; answer null.
[[nodiscard]] Plugin opener_plugin(OpenerOptions options);

// The scope's pattern rule.
[[nodiscard]] bool scope_glob_match(std::string_view pattern, std::string_view text);

}  // namespace torvik::app
