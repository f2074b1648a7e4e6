// The compiled-in permission manifests, the access list resolved from them, and the check of calls
// against it.
#include "torvik/shell/access.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands/table.hpp"

namespace torvik::shell {
namespace {

// Returns nullptr for an unknown name, so callers assert on the result before using it. The
// pointer refers into the list of compiled_manifests() and relies on that list outliving the call.
const Manifest* manifest(std::string_view name) {
  for (const auto& m : compiled_manifests()) {
    if (m.name == name) {
      return &m;
    }
  }
  return nullptr;
}

// The caller that passes each condition on origin, window and frame. Of the two flags, the first
// is false for another origin and the second for a sub-frame, as the refusal cases further down
// show.
Caller from_main(std::string_view command) { return Caller{command, "main", "main", true, true}; }

// The full refusal text. Tests compare it exactly, so a change of wording in the access check has
// to be made here too.
std::string refused(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

// Counts permissions by the prefix of their identifier and compares whole maps, so a manifest that
// is added, missing or renamed fails the test just as a wrong count does.
TEST(Manifests, FifteenWithTheirPermissionCounts) {
  // manifest -> {allow-permissions, deny-permissions}, counted by what each permission lists.
  const std::map<std::string, std::pair<int, int>> expected = {
      {"core", {0, 0}},           {"core:app", {15, 15}},     {"core:event", {4, 4}},     {"core:image", {5, 5}},
      {"core:menu", {22, 22}},    {"core:path", {8, 8}},      {"core:resources", {1, 1}}, {"core:tray", {12, 12}},
      {"core:webview", {18, 18}}, {"core:window", {78, 78}},  {"dialog", {5, 5}},         {"log", {1, 1}},
      {"opener", {4, 3}},         {"taxcore-lpfr", {37, 37}}, {"updater", {4, 4}},
  };
  std::map<std::string, std::pair<int, int>> got;
  for (const auto& m : compiled_manifests()) {
    // Creates the entry at {0, 0} even when the manifest lists no permissions; that is how "core"
    // gets into the result.
    auto& counts = got[m.name];
    for (const auto& p : m.permissions) {
      // "allow-default-urls" carries only a scope and counts with the allow permissions.
      if (p.identifier.starts_with("allow-")) {
        ++counts.first;
      } else if (p.identifier.starts_with("deny-")) {
        ++counts.second;
      } else {
        // Any other prefix is reported with its manifest, and the loop goes on so that one run
        // shows all of them.
        ADD_FAILURE() << m.name << " has the permission " << p.identifier;
      }
    }
  }
  EXPECT_EQ(got, expected);
}

// Pins the default sets, which are compared in order, and the link between a permission's
// identifier and the command it names. The fiscal manifest is checked in full, "core" and "dialog"
// for their special shapes.
TEST(Manifests, NamingRuleAndDefaultSets) {
  const Manifest* lpfr = manifest("taxcore-lpfr");
  ASSERT_NE(lpfr, nullptr);
  // Has to stop the test on failure: the fixed positions below, up to 29, and the loop over
  // `order` index the set without a bounds check.
  ASSERT_EQ(lpfr->default_set.size(), 37U);
  EXPECT_EQ(lpfr->default_set.front(), "allow-ping");
  EXPECT_EQ(lpfr->default_set[2], "allow-get-reader-status");
  EXPECT_EQ(lpfr->default_set[15], "allow-submit-pending-audit-packages");
  EXPECT_EQ(lpfr->default_set[29], "allow-forward-secure-element-directive");
  EXPECT_EQ(lpfr->default_set.back(), "allow-fiscalize-offline-sale");
  // The default set's own order, which is not the order of the fiscal processor's command table.
  const std::vector<std::string> order = {"ping",
                                          "get-token",
                                          "get-reader-status",
                                          "get-selected-reader",
                                          "set-selected-reader",
                                          "get-lan-access",
                                          "set-lan-access",
                                          "connect",
                                          "get-version",
                                          "sign-invoice",
                                          "get-amount-status",
                                          "get-pin-tries-left",
                                          "export-audit-data",
                                          "get-cert-params",
                                          "get-db-stats",
                                          "submit-pending-audit-packages",
                                          "notify-online-status",
                                          "get-last-sign-invoice",
                                          "create-audit-package",
                                          "end-audit",
                                          "submit-audit-package",
                                          "proof-of-audit",
                                          "notify-command-processed",
                                          "export-certificate",
                                          "get-configuration",
                                          "get-tax-rates",
                                          "get-environments",
                                          "get-taxpayer-info",
                                          "get-init-commands",
                                          "forward-secure-element-directive",
                                          "start-suf-audit",
                                          "execute-suf-poa",
                                          "get-suf-poa-status",
                                          "execute-suf-poa-cycle",
                                          "run-local-audit",
                                          "export-error-report",
                                          "fiscalize-offline-sale"};
  // Equal to the size asserted for the default set, so the loop below covers the whole set and
  // stays inside it.
  ASSERT_EQ(order.size(), 37U);
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(lpfr->default_set[i], "allow-" + order[i]) << i;
  }
  // One permission per command of the fiscal processor, by the naming rule.
  std::set<std::string> from_commands;
  for (const auto name : lpfr::commands::command_names()) {
    std::string dashed(name);
    // Command names use underscores and identifiers use dashes: "get_reader_status" becomes
    // "allow-get-reader-status".
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    from_commands.insert("allow-" + dashed);
  }
  // Compared as sets because only membership matters here; the order was settled by the loop
  // above. A command added without its permission, or the reverse, fails at this point.
  EXPECT_EQ(std::set<std::string>(lpfr->default_set.begin(), lpfr->default_set.end()), from_commands);
  for (const auto& p : lpfr->permissions) {
    if (p.identifier == "allow-get-reader-status") {
      // The identifier is dashed, but the list inside holds the command's real name with
      // underscores. The allow permission fills only `allow`, and its deny twin only `deny`.
      EXPECT_EQ(p.allow, std::vector<std::string>{"get_reader_status"});
      EXPECT_TRUE(p.deny.empty());
    }
    if (p.identifier == "deny-get-reader-status") {
      EXPECT_EQ(p.deny, std::vector<std::string>{"get_reader_status"});
      EXPECT_TRUE(p.allow.empty());
    }
  }

  const Manifest* core = manifest("core");
  ASSERT_NE(core, nullptr);
  // "core" has no permissions of its own; its default set names the default sets of nine other
  // manifests.
  EXPECT_EQ(core->default_set,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  // Question and confirmation boxes name the command of message boxes.
  const Manifest* dialog = manifest("dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->default_set, (std::vector<std::string>{"allow-message", "allow-open", "allow-save"}));
  // Counts the matches, so the test cannot pass merely because neither permission was found.
  int ask_like = 0;
  for (const auto& p : dialog->permissions) {
    if (p.identifier == "allow-ask" || p.identifier == "allow-confirm") {
      EXPECT_EQ(p.allow, std::vector<std::string>{"message"});
      ++ask_like;
    }
  }
  EXPECT_EQ(ask_like, 2);
}

// Checks the list after the manifests have been resolved. It is much narrower than they are: 28
// window commands are granted, while the "core:window" manifest has 78 allow permissions.
TEST(AccessList, OneHundredFortyCommandsForMainOnly) {
  const AccessList& list = compiled_access_list();
  std::map<std::string, int> per_plugin;
  for (const auto& [name, grants] : list.allowed) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // Cuts the plugin name out of the key. "plugin:" is 7 characters long, so in
    // "plugin:window|title" the bar is at 13 and 13 - 7 = 6 characters give "window".
    per_plugin[name.substr(7, name.find('|') - 7)]++;
    // Must hold before `grants[0]` is read below. One grant per command also means that no second
    // grant can widen it to other windows or origins.
    ASSERT_EQ(grants.size(), 1U) << name;
    EXPECT_EQ(grants[0].context, ExecutionContext::Local) << name;
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << name;
    EXPECT_TRUE(grants[0].webviews.empty()) << name;
  }
  // The sum of the per-plugin counts below; both have to be updated when a command is granted or
  // withdrawn.
  EXPECT_EQ(list.allowed.size(), 140U);
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 12},
                                                    {"webview", 4},
                                                    {"window", 28},
                                                    {"dialog", 3},
                                                    {"log", 1},
                                                    {"opener", 3},
                                                    {"taxcore-lpfr", 37},
                                                    {"updater", 4}}));
  // Nothing is denied explicitly, so a plugin command outside the list, such as
  // "plugin:window|set_title", is refused for want of a grant.
  EXPECT_TRUE(list.denied.empty());
  EXPECT_EQ(list.windows, std::vector<std::string>{"main"});
  ASSERT_EQ(list.global_scopes.size(), 1U);
  const GlobalScope& opener = list.global_scopes.at("opener");
  // Compared in order, entry by entry. Only the opener has a global scope, and each of its four
  // entries is a URL pattern; none is a path.
  EXPECT_EQ(opener.allow,
            (std::vector<ScopeEntry>{
                {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
  EXPECT_TRUE(opener.deny.empty());
}

// Runs single commands through the check from the one accepted caller, so the outcome depends on
// the command name alone.
TEST(AccessCheck, CommandsOfTheWindowFromMain) {
  struct Case {
    const char* command;
    bool allowed;
  };
  // Besides granted and ungranted commands, the table holds malformed names: an empty plugin or
  // command, a second bar, a capital letter. These are refused with the same text as a well-formed
  // command that has no grant.
  const std::vector<Case> cases = {
      {"plugin:window|title", true},
      {"plugin:window|set_title", false},
      {"plugin:window|close", false},
      {"plugin:window|inner_size", true},
      {"plugin:dialog|message", true},
      {"plugin:dialog|open", true},
      {"plugin:dialog|ask", false},  // no such command: boxes of that kind go through "message"
      {"plugin:opener|open_url", true},
      {"plugin:opener|open_path", true},  // granted; the opener's scope refuses every path
      {"plugin:opener|reveal_item_in_dir", true},
      {"plugin:app|version", true},
      {"plugin:app|framework_version", true},
      {"plugin:app|app_show", false},
      {"plugin:app|default_window_icon", false},
      {"plugin:app|set_app_theme", false},
      {"plugin:webview|internal_toggle_devtools", true},
      {"plugin:webview|print", false},
      {"plugin:webview|create_webview_window", false},
      {"plugin:menu|set_as_help_menu_for_nsapp", true},
      {"plugin:tray|set_temp_dir_path", true},
      {"plugin:resources|close", true},
      {"plugin:path|resolve_directory", true},
      {"plugin:image|rgba", true},
      {"plugin:event|listen", true},
      {"plugin:log|log", true},
      {"plugin:updater|check", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:core:app|version", false},  // the manifest's name is not the plugin's
      {"plugin:Window|title", false},
      {"plugin:window|title|x", false},
      {"plugin:window|", false},
      {"plugin:|title", false},
      {"plugin:", false},
      {"plugin:nope|x", false},
      {"plugin:taxcore-lpfr|nope", false},
      // The application's own commands: no manifest, allowed from the top frame of "main".
      {"sdc_clear", true},
      {"print_tspl", true},
  };
  for (const auto& c : cases) {
    auto result = check_access(compiled_access_list(), from_main(c.command));
    // Stops the test on a mismatch, because error() may only be read when the result holds no
    // value.
    ASSERT_EQ(result.has_value(), c.allowed) << c.command;
    if (!c.allowed) {
      EXPECT_EQ(result.error(), refused(c.command)) << c.command;
    }
  }
  auto open_url = check_access(compiled_access_list(), from_main("plugin:opener|open_url"));
  ASSERT_TRUE(open_url);
  // A successful check also hands over the plugin's global scope, here the opener's four URL
  // patterns. The pointer is null for a plugin without one, as the fiscal commands show below, so
  // it is asserted before use.
  ASSERT_NE(open_url->global_scope, nullptr);
  EXPECT_EQ(open_url->global_scope->allow.size(), 4U);
  EXPECT_EQ(open_url->grants.size(), 1U);
  auto app_command = check_access(compiled_access_list(), from_main("sdc_clear"));
  ASSERT_TRUE(app_command);
  // An application command passes without any grant behind it, so code using the result must not
  // assume that a first grant exists.
  EXPECT_TRUE(app_command->grants.empty());
}

// Takes each fiscal command through one accepted caller and five refused ones, so that no single
// command can be opened to another window, frame or origin unnoticed.
TEST(AccessCheck, EveryFiscalCommandFromMainOnly) {
  const auto& names = lpfr::commands::command_names();
  // Keeps the loop from passing on an empty or shortened table.
  ASSERT_EQ(names.size(), 37U);
  for (const auto name : names) {
    const std::string command = "plugin:taxcore-lpfr|" + std::string(name);
    auto ok = check_access(compiled_access_list(), from_main(command));
    ASSERT_TRUE(ok) << command;
    EXPECT_EQ(ok->grants.size(), 1U);
    EXPECT_EQ(ok->global_scope, nullptr);

    struct Other {
      const char* what;
      Caller caller;
    };
    // Each entry departs from the accepted caller in one respect: origin, frame or labels. "main2"
    // would get through if labels were compared by prefix, and the empty label if a missing one
    // counted as a match.
    const std::vector<Other> others = {
        {"another origin", Caller{command, "main", "main", false, true}},
        {"a sub-frame", Caller{command, "main", "main", true, false}},
        {"another window", Caller{command, "second", "second", true, true}},
        {"a label beginning like main", Caller{command, "main2", "main2", true, true}},
        {"no label", Caller{command, "", "", true, true}},
    };
    for (const auto& o : others) {
      auto r = check_access(compiled_access_list(), o.caller);
      // Asserted before error() is read, and the message names both the command and the kind of
      // caller, since the loops make 37 x 5 = 185 such checks.
      ASSERT_FALSE(r) << command << " from " << o.what;
      EXPECT_EQ(r.error(), refused(command)) << o.what;
    }
  }
  // The application's own commands take the same road.
  for (const Caller& c : {Caller{"write_file_bytes", "main", "main", false, true},
                          Caller{"write_file_bytes", "main", "main", true, false},
                          Caller{"write_file_bytes", "second", "second", true, true}}) {
    // These commands have no manifest and no grants, yet origin, frame and window are still
    // checked; each of the three callers fails one of them.
    auto r = check_access(compiled_access_list(), c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Command write_file_bytes not allowed by ACL");
  }
}

// Covers the pattern matching by itself: the star stands for any run of characters, including
// none, and the question mark for exactly one.
TEST(AccessCheck, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A pattern must cover the whole text: "m*n" fails on "mainx" because of the trailing x. "m?in"
  // fails on "min", which has no character for the question mark. "*a*a*a*a" needs four a's and
  // "banana" has three, while "*a*a*" is content with two.
  const std::vector<Case> cases = {
      {"main", "main", true},    {"main", "main2", false},      {"main", "mai", false}, {"main", "", false},
      {"*", "", true},           {"*", "anything", true},       {"ma*", "main", true},  {"*in", "main", true},
      {"m*n", "main", true},     {"m*n", "mainx", false},       {"m?in", "main", true}, {"m?in", "min", false},
      {"*a*a*", "banana", true}, {"*a*a*a*a", "banana", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
}  // namespace torvik::shell
