// The plugin "dialog": file choosers and message boxes for the page. Each dialog runs on the event
// loop without blocking it (GTK owns its windows on the main thread); the page's promise settles
// when the user answers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "torvik/app/plugin.hpp"

namespace torvik::app {

// A dialog while it is open, for tests that answer it in place of a user.
class OpenDialog {
 public:
  enum class Kind { OpenFile, OpenFolder, Save, Message };

  virtual ~OpenDialog() = default;
  [[nodiscard]] virtual Kind kind() const = 0;
  [[nodiscard]] virtual std::string title() const = 0;
  // Save: the proposed file name; Message: the message text.
  [[nodiscard]] virtual std::string text() const = 0;
  [[nodiscard]] virtual std::string folder() const = 0;
  // "name: *.a *.b" for each filter, in order.
  [[nodiscard]] virtual std::vector<std::string> filters() const = 0;
  // A chooser takes `path` (a full path) as the user's choice; a message box its OK button.
  virtual void accept(const std::string& path) = 0;
  virtual void cancel() = 0;
};

struct DialogOptions {
  // Called on the main thread once a dialog is shown; tests answer it here.
  std::function<void(OpenDialog&)> shown_for_testing;
  // Called on the main thread with each path the save dialog answers, before the page has it; the
  // file-writing command admits such paths.
  std::function<void(const std::string&)> saved;
};

// Commands: open {options: {directory, multiple, title, defaultPath, filters}} -> path, list or null;
// save {options: {title, defaultPath, filters: [{name, extensions}]}} -> path or null;
// message {message, title, kind: "info"|"warning"|"error", buttons: "Ok"|"OkCancel"|"YesNo"} -> true when
// the user chose OK or Yes, else false.
[[nodiscard]] Plugin dialog_plugin(DialogOptions options = {});

}  // namespace torvik::app
