// The fiscal processor's interface commands: the table of the 37 names, the frame every command runs
// in, and `dispatch_command`, the handler the window framework calls. A command is called by name with
// one JSON object of camelCase arguments and answers compact JSON, or an error text: the framework's
// argument text, or the display text of the body's LpfrError. Nothing here knows the window framework.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "processor/app_handle.hpp"
#include "error.hpp"
#include "json/args.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace lpfr::commands {

// One answer: the result as compact JSON text, or the error text the caller receives.
using Answer = tl::expected<std::string, std::string>;
// Called exactly once per started command, from a scheduler thread.
using Responder = std::function<void(Answer)>;

// A codec of the JSON layer (Str, Bool, Int<...>, ListOf<...>, a record's codec), as opposed to a
// plain type whose default codec is meant.
template <class C>
concept JsonCodec = requires {
  typename C::value_type;
  &C::read;
  &C::write;
};

// The argument object of one call, or a call whose payload was raw bytes.
class CommandArgs {
 public:
  explicit CommandArgs(json::Value object) : value_(std::move(object)) {}
  [[nodiscard]] static CommandArgs bytes_payload() { return CommandArgs(); }

  [[nodiscard]] bool is_bytes() const { return bytes_; }
  [[nodiscard]] const json::Value& value() const { return value_; }

  // A required argument read with codec C; failures carry the framework's framing text.
  template <JsonCodec C>
  [[nodiscard]] tl::expected<typename C::value_type, std::string> required(std::string_view command,
                                                                           std::string_view key) const {
    if (bytes_) {
      return tl::unexpected(bytes_text(command, key));
    }
    // The frame names the key and the command before every reason, the missing key's included.
    if (value_.find(key) == nullptr) {
      return tl::unexpected(json::invalid_arg(command, key, json::missing_arg(command, key)));
    }
    return json::read_arg<C>(value_, command, key);
  }
  template <class T>
    requires(!JsonCodec<T>)
  [[nodiscard]] tl::expected<T, std::string> required(std::string_view command, std::string_view key) const {
    return required<json::codec_t<T>>(command, key);
  }
  // An argument that may be missing or null.
  template <class T>
  [[nodiscard]] tl::expected<std::optional<T>, std::string> optional(std::string_view command,
                                                                     std::string_view key) const {
    if (bytes_) {
      return tl::unexpected(bytes_text(command, key));
    }
    return json::read_optional_arg<json::codec_t<T>>(value_, command, key);
  }

  // "invalid args `KEY` for command `CMD`: command CMD expected a value for key KEY but the IPC call
  // used a bytes payload"
  [[nodiscard]] static std::string bytes_text(std::string_view command, std::string_view key);

 private:
  CommandArgs() : bytes_(true) {}
  json::Value value_;
  bool bytes_ = false;
};

// A command's body: reads its arguments from `args`, looks up what it needs through `app` and answers.
using CommandBody = std::function<boost::asio::awaitable<Answer>(std::shared_ptr<AppHandle> app, CommandArgs args)>;

// ---- Helpers for the bodies

// The compact JSON of a result, or the display text of its error.
template <class T>
[[nodiscard]] Answer answer(const Result<T>& r) {
  if (!r) {
    return tl::unexpected(r.error().display());
  }
  return json::to_text(*r);
}
[[nodiscard]] inline Answer answer(const Result<void>& r) {
  if (!r) {
    return tl::unexpected(r.error().display());
  }
  return std::string("null");
}
[[nodiscard]] inline Answer fail(const LpfrError& e) { return tl::unexpected(e.display()); }

// The registered `TaxcoreLpfr` and `Smartcard`, or the set-up's absence as an error text.
[[nodiscard]] tl::expected<std::shared_ptr<Smartcard>, std::string> smartcard_of(const AppHandle& app);
// The registered `TaxcoreLpfr` and `ProcessorState`, or the set-up's absence as an error text.
[[nodiscard]] tl::expected<std::shared_ptr<ProcessorState>, std::string> state_of(const AppHandle& app);

// ---- The table

// The 37 command names in the table's declaration order.
[[nodiscard]] const std::vector<std::string_view>& command_names();
// True for one of the 37 names, compared byte for byte.
[[nodiscard]] bool is_command(std::string_view name);
// The body of a name (the "not built yet" body for a command whose family is not there yet), or
// nothing for a name outside the table.
[[nodiscard]] std::optional<CommandBody> find_command(std::string_view name);

// The framework's command handler: false, and nothing starts, for a name outside the table; else the
// body starts as its own task on the application's scheduler and answers through `respond` once.
bool dispatch_command(const std::shared_ptr<AppHandle>& app, std::string_view name, CommandArgs args,
                      Responder respond);

// The same, waited for on the calling thread (tests, the host's own calls). Nothing for an unknown name.
[[nodiscard]] std::optional<Answer> call_command(const std::shared_ptr<AppHandle>& app, std::string_view name,
                                                 CommandArgs args);

}  // namespace lpfr::commands
