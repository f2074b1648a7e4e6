/*
 * Offers the page two commands, open_url and open_path, that hand a target to the desktop's
 * default handler through GIO. Each handler reads one string argument, matches it against its own
 * list of patterns and launches it only on a match; a path becomes a file URI between those two
 * steps. Every failure goes back as an error text. The options sit in one shared const object,
 * which the handlers keep alive after the function that builds the plugin has returned.
 */
#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "log.hpp"
#include "torvik/app/opener.hpp"
#include "utils/glob.hpp"

namespace torvik::app {
namespace {

// One matching pattern is enough. With an empty list the loop never runs, so nothing is in scope.
bool in_scope(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& p : patterns) {
    if (scope_glob_match(p, text)) {
      return true;
    }
  }
  return false;
}

tl::expected<void, std::string> launch_default(const std::string& uri) {
  GError* error = nullptr;
  // The system's handler for the URI's scheme or the file's type; no shell is involved.
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) == FALSE) {
    // The message belongs to the GError, so it is copied before g_error_free releases it.
    std::string text = error != nullptr ? error->message : "the system could not open it";
    if (error != nullptr) {
      g_error_free(error);
    }
    return tl::unexpected(std::move(text));
  }
  return {};
}

// The pointer leads into args and is valid only as long as args is. A missing key and a value of
// another type both give null; arg_error tells them apart.
const std::string* text_arg(const Json& args, std::string_view key) {
  const Json* v = args.find(key);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// Meant for use after text_arg gave null: a key that is present must then hold something other
// than a string. {"url":5} gives the "expected a string" text, {} the "missing required key" one.
std::string arg_error(const Json& args, std::string_view command, std::string_view key) {
  if (args.find(key) == nullptr) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
  }
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: expected a string";
}

}  // namespace

bool scope_glob_match(std::string_view pattern, std::string_view text) { return lpfr::glob_match(pattern, text); }

Plugin opener_plugin(OpenerOptions options) {
  auto shared = std::make_shared<const OpenerOptions>(std::move(options));
  auto launch = [shared](const std::string& uri) {
    // The test hook replaces only the launch itself; both handlers check the scope before they get
    // here.
    return shared->launch_for_testing ? shared->launch_for_testing(uri) : launch_default(uri);
  };
  Plugin plugin;
  plugin.name = "opener";
  plugin.commands.add("open_url", immediate([shared, launch](const Json& args) -> CommandResult {
                        const std::string* url = text_arg(args, "url");
                        if (url == nullptr) {
                          return tl::unexpected(arg_error(args, "open_url", "url"));
                        }
                        if (!in_scope(shared->scope.urls, *url)) {
                          return tl::unexpected("Not allowed to open url " + *url);
                        }
                        if (auto opened = launch(*url); !opened) {
                          return tl::unexpected(std::move(opened.error()));
                        }
                        return std::string("null");
                      }));
  plugin.commands.add("open_path", immediate([shared, launch](const Json& args) -> CommandResult {
                        const std::string* path = text_arg(args, "path");
                        if (path == nullptr) {
                          return tl::unexpected(arg_error(args, "open_path", "path"));
                        }
                        if (!in_scope(shared->scope.paths, *path)) {
                          return tl::unexpected("Not allowed to open path " + *path);
                        }
                        GFile* file = g_file_new_for_path(path->c_str());
                        gchar* uri = g_file_get_uri(file);
                        const std::string text = uri != nullptr ? uri : "";
                        g_free(uri);
                        g_object_unref(file);
                        if (auto opened = launch(text); !opened) {
                          return tl::unexpected(std::move(opened.error()));
                        }
                        return std::string("null");
                      }));
  return plugin;
}

}  // namespace torvik::app
