/*
 * Shows GTK file choosers and message boxes for a page's calls and answers each call when the user
 * responds. A command checks its arguments, builds the widget and puts it with the pending Reply
 * into a record that the widget then owns. The response leads to on_response(), which answers and
 * destroys the widget, and the record goes with it. Commands return while the dialog is still
 * open, so the event loop keeps running. Tests answer through the same response code.
 */
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <utility>

#include "json/writer.hpp"
#include "log.hpp"
#include "torvik/app/dialog.hpp"

namespace torvik::app {
namespace {

namespace fs = std::filesystem;

// Accepts a null object. A missing key and a value of the wrong type both give an empty text, so
// optional settings of the wrong type are ignored, not refused.
std::string text_of(const Json* object, std::string_view key) {
  const Json* v = object != nullptr ? object->find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// Only a JSON true counts; 1 and "true" read as false.
bool flag_of(const Json* object, std::string_view key) {
  const Json* v = object != nullptr ? object->find(key) : nullptr;
  return v != nullptr && v->is_bool() && v->as_bool();
}

// One shown dialog and the call it answers. Owned by the dialog's response handler.
struct Shown final : OpenDialog {
  Shown(GtkWidget* widget, OpenDialog::Kind kind, Reply reply) : widget(widget), kind_(kind), reply(std::move(reply)) {}

  [[nodiscard]] Kind kind() const override { return kind_; }
  [[nodiscard]] std::string title() const override {
    const gchar* t = gtk_window_get_title(GTK_WINDOW(widget));
    // GTK gives null for a window without a title, which a std::string cannot be built from.
    return t != nullptr ? t : "";
  }
  [[nodiscard]] std::string text() const override {
    if (kind_ == Kind::Message) {
      return message;
    }
    if (kind_ != Kind::Save) {
      return {};
    }
    // The name typed so far, which only a save dialog has. GTK hands over a copy that must be
    // freed; g_free() accepts null.
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(widget));
    std::string out = name != nullptr ? name : "";
    g_free(name);
    return out;
  }
  [[nodiscard]] std::string folder() const override {
    if (kind_ == Kind::Message) {
      return {};
    }
    gchar* dir = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(widget));
    std::string out = dir != nullptr ? dir : "";
    g_free(dir);
    return out;
  }
  [[nodiscard]] std::vector<std::string> filters() const override { return filter_texts; }

  void accept(const std::string& path) override {
    if (kind_ == Kind::Message) {
      // The path is ignored. OK counts as agreement in on_response() even for a box with Yes and
      // No buttons.
      gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
      return;
    }
    chosen_for_testing = path;
    // Straight to the answer: the chooser's own response check would wait for its folder to load.
    finish(GTK_RESPONSE_ACCEPT);  // `this` is gone now
  }
  // Takes the ordinary signal path: a message box then answers false and a chooser answers null.
  void cancel() override { gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL); }

  void finish(gint response);

  // Borrowed. The widget owns this record, so a reference held here would form a cycle and neither
  // would be freed.
  GtkWidget* widget;
  Kind kind_;
  Reply reply;
  // Decides the form of the answer as well: a list of paths when set, otherwise a single path.
  bool multiple = false;
  std::string message;
  std::vector<std::string> filter_texts;
  // A test's choice: a chooser's own selection depends on its folder being read, which takes turns
  // of the event loop.
  std::optional<std::string> chosen_for_testing;
  std::function<void(const std::string&)> saved;  // of a save dialog
};

// Called for an accepted chooser only. The result is JSON text: a path, a list of paths, or null
// when the chooser has no local file name to give.
std::string chooser_answer(Shown& shown) {
  auto* chooser = GTK_FILE_CHOOSER(shown.widget);
  if (shown.chosen_for_testing) {
    if (shown.kind() == OpenDialog::Kind::Save && shown.saved) {
      shown.saved(*shown.chosen_for_testing);
    }
    return shown.multiple ? "[" + lpfr::json::quote(*shown.chosen_for_testing) + "]"
                          : lpfr::json::quote(*shown.chosen_for_testing);
  }
  if (shown.multiple) {
    std::string out = "[";
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n != nullptr; n = n->next) {
      // Longer than "[" means that a name has been written already, so /a and /b give ["/a","/b"]
      // and no selection gives [].
      if (out.size() > 1) {
        out += ",";
      }
      out += lpfr::json::quote(static_cast<const char*>(n->data));
    }
    // The caller owns both the list and the names in it.
    g_slist_free_full(names, g_free);
    return out + "]";
  }
  gchar* name = gtk_file_chooser_get_filename(chooser);
  const std::optional<std::string> path = name != nullptr ? std::optional<std::string>(name) : std::nullopt;
  g_free(name);
  // The hook hears of the path before the page does, since the reply is sent only after this
  // function returns.
  if (path && shown.kind() == OpenDialog::Kind::Save && shown.saved) {
    shown.saved(*path);
  }
  return path ? lpfr::json::quote(*path) : "null";
}

// Reached from the response signal and directly from Shown::finish(). Either way the call is
// answered once and the dialog is closed.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* shown = static_cast<Shown*>(data);
  // Done before answering, so that a further response cannot answer the same call again. The test
  // hook in show() also takes the missing handler as the sign that the dialog has been answered.
  g_signal_handlers_disconnect_by_data(dialog, data);
  if (shown->kind() == OpenDialog::Kind::Message) {
    // Closing the window gives neither of these responses and therefore answers false.
    shown->reply.ok(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES ? "true" : "false");
  } else {
    shown->reply.ok(response == GTK_RESPONSE_ACCEPT ? chooser_answer(*shown) : std::string("null"));
  }
  // Normally frees `shown` together with the widget, so it must not be used after this line.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void Shown::finish(gint response) { on_response(GTK_DIALOG(widget), response, this); }

void show(std::unique_ptr<Shown> shown, const DialogOptions& options) {
  GtkWidget* widget = shown->widget;
  // From here on `raw` is valid only while the widget exists.
  Shown* raw = shown.release();
  // The widget owns the record, so a dialog destroyed unanswered still rejects its call.
  g_object_set_data_full(G_OBJECT(widget), "torvik-dialog", raw,
                         [](gpointer data) { const std::unique_ptr<Shown> gone(static_cast<Shown*>(data)); });
  g_signal_connect(widget, "response", G_CALLBACK(on_response), raw);
  gtk_widget_show(widget);
  if (options.shown_for_testing) {
    // After this turn, as a user would answer.
    struct Later {
      std::function<void(OpenDialog&)> hook;
      GtkWidget* widget;
      Shown* shown;
    };
    // Keeps the widget, and with it the record, alive until the hook's turn, even if the dialog is
    // answered and destroyed before then.
    g_object_ref(widget);
    // Default priority is higher than that of idle work and redrawing, so pending drawing does not
    // hold the hook back.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Later> later(static_cast<Later*>(data));
          // The dialog is still open while its response handler still holds it.
          if (g_signal_handler_find(later->widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, later->shown) != 0) {
            later->hook(*later->shown);
          }
          // Last, because the hook may have answered and destroyed the dialog; this reference can
          // be the one that still keeps the record alive.
          g_object_unref(later->widget);
          return G_SOURCE_REMOVE;
        },
        new Later{options.shown_for_testing, widget, raw}, nullptr);
  }
}

// Entries of the wrong type are passed over, and the dialog opens with whatever filters remain.
void add_filters(Shown& shown, const Json* options) {
  const Json* filters = options != nullptr ? options->find("filters") : nullptr;
  if (filters == nullptr || !filters->is_array()) {
    return;
  }
  for (const Json& f : filters->as_array()) {
    if (!f.is_object()) {
      continue;
    }
    // Starts with a floating reference that the chooser takes over when the filter is added, so it
    // is not released here.
    GtkFileFilter* filter = gtk_file_filter_new();
    const std::string name = text_of(&f, "name");
    gtk_file_filter_set_name(filter, name.c_str());
    // Readable form for filters(): name "Images" with extensions png and jpg gives "Images: *.png
    // *.jpg".
    std::string text = name + ":";
    if (const Json* ext = f.find("extensions"); ext != nullptr && ext->is_array()) {
      for (const Json& e : ext->as_array()) {
        if (e.is_string()) {
          const std::string pattern = "*." + e.as_string();
          gtk_file_filter_add_pattern(filter, pattern.c_str());
          text += " " + pattern;
        }
      }
    }
    shown.filter_texts.push_back(std::move(text));
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(shown.widget), filter);
  }
}

// Serves both open and save. When saving, the `directory` and `multiple` options have no effect.
void file_dialog(bool saving, const Json& args, Reply reply, const DialogOptions& options) {
  const Json* opts = args.find("options");
  if (opts != nullptr && !opts->is_object() && !opts->is_null()) {
    reply.fail(std::string("invalid args `options` for command `") + (saving ? "save" : "open") +
               "`: expected an object");
    return;
  }
  // From here a null pointer stands for "no options", which text_of(), flag_of() and add_filters()
  // all accept.
  if (opts != nullptr && opts->is_null()) {
    opts = nullptr;
  }
  const bool folder = !saving && flag_of(opts, "directory");
  const GtkFileChooserAction action = saving   ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                               : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_of(opts, "title");
  if (title.empty()) {
    title = saving ? "Save File" : folder ? "Select Folder" : "Open File";
  }
  // An underscore marks the letter used as keyboard shortcut, and the final null ends the list of
  // buttons.
  GtkWidget* widget = gtk_file_chooser_dialog_new(title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  saving ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  auto shown = std::make_unique<Shown>(widget,
                                       saving   ? OpenDialog::Kind::Save
                                       : folder ? OpenDialog::Kind::OpenFolder
                                                : OpenDialog::Kind::OpenFile,
                                       std::move(reply));
  auto* chooser = GTK_FILE_CHOOSER(widget);
  // Also allowed together with `directory`, which then gives a list of folders.
  shown->multiple = !saving && flag_of(opts, "multiple");
  gtk_file_chooser_set_select_multiple(chooser, shown->multiple ? TRUE : FALSE);
  if (saving) {
    // The chooser asks before replacing an existing file and holds back the accept response until
    // the user agrees.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    shown->saved = options.saved;
  }
  if (const std::string default_path = text_of(opts, "defaultPath"); !default_path.empty()) {
    const fs::path path(default_path);
    // With an error code, is_directory() returns false for an unreadable path instead of throwing.
    // An existing folder /d/docs is opened itself; for a file path /d/docs/a.txt the chooser opens
    // /d/docs and, when saving, suggests a.txt; a bare a.txt sets only the name.
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      if (path.has_parent_path()) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      }
      // GTK allows a suggested name in save mode only; an open dialog uses just the folder part.
      if (saving) {
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
      }
    }
  }
  add_filters(*shown, opts);
  show(std::move(shown), options);
}

void message_dialog(const Json& args, Reply reply, const DialogOptions& options) {
  const Json* message = args.find("message");
  if (message == nullptr || !message->is_string()) {
    reply.fail(message == nullptr ? "command message missing required key message"
                                  : "invalid args `message` for command `message`: expected a string");
    return;
  }
  const std::string kind = text_of(&args, "kind");
  // Unknown or missing kinds show as information, and unknown button sets below fall back to a
  // single OK button.
  const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                              : kind == "error" ? GTK_MESSAGE_ERROR
                                                : GTK_MESSAGE_INFO;
  const std::string buttons = text_of(&args, "buttons");
  const GtkButtonsType set = buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                             : buttons == "YesNo"  ? GTK_BUTTONS_YES_NO
                                                   : GTK_BUTTONS_OK;
  // "%s" keeps the page's text from being read as a format.
  GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, set, "%s", message->as_string().c_str());
  const std::string title = text_of(&args, "title");
  gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
  auto shown = std::make_unique<Shown>(widget, OpenDialog::Kind::Message, std::move(reply));
  // Kept because text() reports it to the test hook.
  shown->message = message->as_string();
  show(std::move(shown), options);
}

}  // namespace

Plugin dialog_plugin(DialogOptions options) {
  // One copy of the options for the three handlers, kept alive for as long as one of them exists.
  auto shared = std::make_shared<const DialogOptions>(std::move(options));
  Plugin plugin;
  plugin.name = "dialog";
  plugin.commands.add("open", [shared](const Json& args, const CallContext&, Reply reply) {
    file_dialog(false, args, std::move(reply), *shared);
  });
  plugin.commands.add("save", [shared](const Json& args, const CallContext&, Reply reply) {
    file_dialog(true, args, std::move(reply), *shared);
  });
  plugin.commands.add("message", [shared](const Json& args, const CallContext&, Reply reply) {
    message_dialog(args, std::move(reply), *shared);
  });
  return plugin;
}

}  // namespace torvik::app
