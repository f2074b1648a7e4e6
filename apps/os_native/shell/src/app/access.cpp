/*
 * Decides whether a caller may run a command, from its window, its web view and a list of grants
 * and denials. A command without the "plugin:" prefix needs only a local top frame in a listed
 * window; a plugin command also needs a matching grant and no denial that applies. The refusals
 * share one text, so it does not tell which test failed.
 */
#include "torvik/shell/access.hpp"

#include <algorithm>

#include "utils/glob.hpp"

namespace torvik::shell {
namespace {

std::string refusal(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, label); });
}

bool grant_matches(const Grant& grant, const Caller& caller) {
  if (grant.context == ExecutionContext::Local && !caller.local) {
    return false;
  }
  return any_match(grant.windows, caller.window) || any_match(grant.webviews, caller.webview);
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) { return lpfr::glob_match(pattern, text); }

tl::expected<Allowed, std::string> check_access(const AccessList& list, const Caller& caller) {
  if (!caller.local || !caller.top_frame || !any_match(list.windows, caller.window)) {
    return tl::unexpected(refusal(caller.command));
  }
  constexpr std::string_view kPrefix = "plugin:";
  if (!caller.command.starts_with(kPrefix)) {
    return Allowed{};
  }
  const std::string_view rest = caller.command.substr(kPrefix.size());
  const std::size_t bar = rest.find('|');
  // Both the plugin and the command part must be non-empty: "plugin:|open" and "plugin:log|" are
  // refused.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
    return tl::unexpected(refusal(caller.command));
  }
  const std::string_view plugin = rest.substr(0, bar);

  // Denials come before grants, so a denied command stays refused even when a grant matches. Their
  // window patterns are not consulted.
  if (auto denied = list.denied.find(caller.command); denied != list.denied.end()) {
    const auto& grants = denied->second;
    if (std::any_of(grants.begin(), grants.end(),
                    [&](const Grant& g) { return g.context != ExecutionContext::Local || caller.local; })) {
      return tl::unexpected(refusal(caller.command));
    }
  }
  Allowed out;
  if (auto allowed = list.allowed.find(caller.command); allowed != list.allowed.end()) {
    for (const Grant& grant : allowed->second) {
      if (grant_matches(grant, caller)) {
        // Points into the list, so the list must outlive the answer.
        out.grants.push_back(&grant);
      }
    }
  }
  if (out.grants.empty()) {
    return tl::unexpected(refusal(caller.command));
  }
  if (auto scope = list.global_scopes.find(plugin); scope != list.global_scopes.end()) {
    out.global_scope = &scope->second;
  }
  return out;
}

}  // namespace torvik::shell
