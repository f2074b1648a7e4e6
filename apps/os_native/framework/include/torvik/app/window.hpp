// A window of the application, as the application sees it. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace torvik::app {

// The JSON text of a script's value, or the text of what it threw.
using ScriptResult = tl::expected<std::string, std::string>;

class Window {
 public:
  virtual ~Window() = default;

  [[nodiscard]] virtual const std::string& label() const = 0;
  [[nodiscard]] virtual std::string title() const = 0;
  virtual tl::expected<void, std::string> set_title(std::string_view title) = 0;

  // The URL of the document in the top frame now.
  [[nodiscard]] virtual std::string url() const = 0;

  // Runs `body` as the body of an async function in the top frame; `done` gets (on the main thread)
  // the JSON text of the value it returns, awaited, "null" for undefined, or what it threw.
  virtual void run_script(std::string body, std::function<void(ScriptResult)> done) = 0;
};

}  // namespace torvik::app
