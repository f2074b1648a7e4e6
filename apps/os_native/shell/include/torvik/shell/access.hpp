// The permission manifests of the plugins and the access list derived from them at build time, and
// the check of one call against that list. Nothing at run time can widen either.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace torvik::shell {

// A few text fields, e.g. {url: "mailto:*"}.
using ScopeEntry = std::map<std::string, std::string, std::less<>>;

struct Permission {
  std::string identifier;          // "allow-get-reader-status"
  std::vector<std::string> allow;  // command names without the plugin prefix
  std::vector<std::string> deny;
  std::vector<ScopeEntry> scope;
};

struct Manifest {
  std::string name;  // "core:app", "taxcore-lpfr"
  // The one set, "default": identifiers of this manifest, or for "core" references to other sets.
  std::vector<std::string> default_set;
  std::vector<Permission> permissions;
};

enum class ExecutionContext { Local };  // pages of the application's own origin

struct Grant {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // glob patterns of web-view labels
};

struct GlobalScope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct AccessList {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;  // by full command name
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  std::map<std::string, GlobalScope, std::less<>> global_scopes;  // by plugin name: "opener"
  // Windows of the capability; the application's own commands answer its top frames there only.
  std::vector<std::string> windows;
};

// What the build compiled in.
[[nodiscard]] const std::vector<Manifest>& compiled_manifests();
[[nodiscard]] const AccessList& compiled_access_list();

// One call as the framework saw it.
struct Caller {
  std::string_view command;  // "plugin:taxcore-lpfr|ping" or "print_tspl"
  std::string_view window;
  std::string_view webview;
  bool local = false;      // the page is of the application's own origin
  bool top_frame = false;  // the call came from the page's top frame
};

struct Allowed {
  std::vector<const Grant*> grants;           // empty for the application's own commands
  const GlobalScope* global_scope = nullptr;  // the plugin's, when it has one
};

// Allowed, or the text "Command " + name + " not allowed by ACL". Every call must come from a top
// frame of the application's own origin in a window of the capability; a plugin command must also
// be granted to that caller and not denied.
[[nodiscard]] tl::expected<Allowed, std::string> check_access(const AccessList& list, const Caller& caller);

// "*" any run of characters, "?" one; everything else literal.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace torvik::shell
