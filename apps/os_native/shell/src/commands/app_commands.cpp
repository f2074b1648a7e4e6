/*
 * Builds the table that ties command names to the shell's services for printing, file writing,
 * secure storage, crash diagnostics and SDC requests. A handler decodes its arguments from Json,
 * calls its service, and answers with finished JSON text or an error string. The handlers run
 * under app::immediate, except sdc_request, which starts a coroutine and replies when the exchange
 * ends. Services are captured as shared pointers and so live as long as the handlers. One
 * SdcEndpoint is common to sdc_configure, sdc_clear and sdc_request, so what the first stores is
 * what the last uses.
 */
#include "torvik/shell/app_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "build_config.hpp"
#include "json/args.hpp"
#include "json/record.hpp"
#include "torvik/shell/command_records.hpp"
#include "torvik/shell/diagnostics.hpp"
#include "torvik/shell/file_write.hpp"
#include "torvik/shell/sdc_proxy.hpp"
#include "utils/blocking.hpp"
#include "torvik/shell/printing.hpp"

namespace torvik::shell {
namespace {

namespace json = lpfr::json;
using app::CommandResult;
using app::Json;

// Results are JSON text already, so this goes out bare while strings pass through json::quote. A
// stored value "null" is answered with its quotes and stays distinct from a missing key.
constexpr std::string_view kNull = "null";

CommandResult secure_storage_get(const SecureStorage& storage, const Json& args) {
  auto key = json::read_arg<json::Str>(args, "secure_storage_get", "key");
  if (!key) {
    return tl::unexpected(std::move(key.error()));
  }
  auto value = storage.get(*key);
  if (!value) {
    return tl::unexpected(std::move(value.error()));
  }
  // Two layers: the outer one holds a storage error, handled above, the inner one is empty when
  // the key has no entry, which is an answer and not a failure.
  if (!value->has_value()) {
    return std::string(kNull);
  }
  // Must come before the loop below, which overwrites the characters this reads.
  CommandResult out = json::quote(**value);
  // The answer's copy is the page's; this one goes now.
  volatile char* p = (*value)->data();
  // Writing through the volatile pointer keeps the compiler from dropping stores to a string that
  // is about to be destroyed.
  for (std::size_t i = 0; i < (*value)->size(); ++i) {
    p[i] = 0;
  }
  return out;
}

CommandResult secure_storage_set(const SecureStorage& storage, const Json& args) {
  auto key = json::read_arg<json::Str>(args, "secure_storage_set", "key");
  if (!key) {
    return tl::unexpected(std::move(key.error()));
  }
  // Read in place: no copy of the value is made before it is encoded.
  const Json* value = args.find("value");
  // find gives only a pointer, so absence has to be turned into the argument error by hand, where
  // read_arg does it for the key.
  if (value == nullptr) {
    return tl::unexpected(json::missing_arg("secure_storage_set", "value"));
  }
  // This check has to precede as_string below. read_value is called here only for its error text:
  // on a value known not to be a string it fails, so error() can be read.
  if (!value->is_string()) {
    return tl::unexpected(
        json::invalid_arg("secure_storage_set", "value", json::read_value<json::Str>(*value).error().display()));
  }
  if (auto r = storage.set(*key, value->as_string()); !r) {
    return tl::unexpected(std::move(r.error()));
  }
  return std::string(kNull);
}

CommandResult secure_storage_remove(const SecureStorage& storage, const Json& args) {
  auto key = json::read_arg<json::Str>(args, "secure_storage_remove", "key");
  if (!key) {
    return tl::unexpected(std::move(key.error()));
  }
  if (auto r = storage.remove(*key); !r) {
    return tl::unexpected(std::move(r.error()));
  }
  return std::string(kNull);
}

// The path is judged by the scope inside write_file_bytes, before any folder or file is made, so a
// refused path leaves the disk as it was.
CommandResult write_file(const WriteScope& scope, const Json& args) {
  auto req = json::read_arg<json::codec_t<WriteFileBytesRequest>>(args, "write_file_bytes", "req");
  if (!req) {
    return tl::unexpected(std::move(req.error()));
  }
  if (auto r = write_file_bytes(scope, req->path, req->contents); !r) {
    return tl::unexpected(std::move(r.error()));
  }
  return std::string(kNull);
}

// Answers with the text that sdc::configure returned, not with the argument, so the page should go
// by the answer.
CommandResult sdc_configure(SdcEndpoint& endpoint, const Json& args) {
  auto text = json::read_arg<json::Str>(args, "sdc_configure", "endpoint");
  if (!text) {
    return tl::unexpected(std::move(text.error()));
  }
  auto stored = sdc::configure(endpoint, *text);
  if (!stored) {
    return tl::unexpected(std::move(stored.error()));
  }
  return json::quote(*stored);
}

// The arguments are decoded here, inside the task; the exchange itself blocks a thread of the
// blocking pool, not one of the scheduler's.
boost::asio::awaitable<void> sdc_request_task(std::shared_ptr<SdcEndpoint> endpoint, Json args, app::Reply reply,
                                              sdc::RequestOptions options) {
  auto decoded = json::read_arg<json::codec_t<SdcRequestArgs>>(args, "sdc_request", "args");
  if (!decoded) {
    reply.fail(std::move(decoded.error()));
    co_return;
  }
  // The closure owns the endpoint pointer, request and options, as it runs on another thread and
  // must not refer to the coroutine's locals.
  auto exchange = [endpoint = std::move(endpoint), request = std::move(*decoded),
                   options = std::move(options)]() -> CommandResult {
    // The coroutine is spawned detached, which discards an escaping exception, so it is turned
    // into an error here for the reply to carry. A what() of "timed out" becomes "SDC unreachable:
    // timed out".
    try {
      return sdc::request(*endpoint, request, options);
    } catch (const std::exception& e) {
      return tl::unexpected(std::string("SDC unreachable: ") + e.what());
    }
  };
  auto op = lpfr::run_blocking(std::move(exchange));
  CommandResult result = co_await std::move(op);
  reply(std::move(result));
}

app::CommandHandler sdc_request_command(std::shared_ptr<SdcEndpoint> endpoint, boost::asio::any_io_executor scheduler,
                                        sdc::RequestOptions options) {
  // An empty executor tests false; the coroutine itself then runs on the blocking pool too.
  if (!scheduler) {
    scheduler = lpfr::blocking_pool_executor();
  }
  return [endpoint = std::move(endpoint), scheduler, options = std::move(options)](
             const Json& args, const app::CallContext&, app::Reply reply) {
    // The coroutine takes its parameters by value, so args is copied before this handler returns
    // and the caller's reference may end. Endpoint and options are copied as well, since the
    // handler serves many calls; only reply, which belongs to one call, is moved.
    boost::asio::co_spawn(scheduler, sdc_request_task(endpoint, args, std::move(reply), options),
                          boost::asio::detached);
  };
}

}  // namespace

// secure_storage has no default and must be set, because the storage handlers dereference it. An
// absent endpoint, write scope or scheduler is replaced.
app::CommandTable app_command_table(AppCommandServices services) {
  std::shared_ptr<const SecureStorage> storage = std::move(services.secure_storage);
  std::shared_ptr<SdcEndpoint> sdc_endpoint =
      services.sdc_endpoint ? std::move(services.sdc_endpoint) : std::make_shared<SdcEndpoint>();
  app::CommandTable t;
  std::shared_ptr<PrintSystem> printing = platform_print_system();
  t.add("print_tspl",
        app::immediate([printing](const Json& args) { return print_tspl_command(*printing, args); }));
  t.add("printer_health",
        app::immediate([printing](const Json& args) { return printer_health_command(*printing, args); }));
  t.add("list_printers", app::immediate([printing](const Json&) { return list_printers_command(*printing); }));
  // The temporary folder is looked up at each call, not once when the table is built.
  t.add("dump_tspl_debug", app::immediate([](const Json& args) {
          return dump_tspl_debug_command(DumpPlace{user_temp_dir()}, args);
        }));
  std::shared_ptr<const WriteScope> write_scope =
      services.write_scope ? std::move(services.write_scope) : program_write_scope();
  t.add("write_file_bytes",
        app::immediate([write_scope](const Json& args) { return write_file(*write_scope, args); }));
  t.add("secure_storage_get",
        app::immediate([storage](const Json& args) { return secure_storage_get(*storage, args); }));
  t.add("secure_storage_set",
        app::immediate([storage](const Json& args) { return secure_storage_set(*storage, args); }));
  t.add("secure_storage_remove",
        app::immediate([storage](const Json& args) { return secure_storage_remove(*storage, args); }));
  // Reads the crash record from disk at each call; a missing, oversized or unparsable record gives
  // a report without lastCrash, not an error.
  t.add("diagnostics_snapshot", app::immediate([](const Json&) -> CommandResult {
          return json::to_text(diagnostics::diagnostics_snapshot());
        }));
  t.add("sdc_configure",
        app::immediate([sdc_endpoint](const Json& args) { return sdc_configure(*sdc_endpoint, args); }));
  t.add("sdc_clear", app::immediate([sdc_endpoint](const Json&) -> CommandResult {
          sdc::clear(*sdc_endpoint);
          return std::string(kNull);
        }));
  t.add("sdc_request",
        sdc_request_command(sdc_endpoint, std::move(services.scheduler), std::move(services.sdc_options)));
  return t;
}

app::CommandTable app_command_table() { return app_command_table(nullptr, {}); }

// The caller may keep its own pointer to write_scope: the table holds the same object, so a path
// passed to note_saved later is admitted by write_file_bytes from then on. A null scope gives the
// program's own folders.
app::CommandTable app_command_table(std::shared_ptr<SdcEndpoint> sdc_endpoint, boost::asio::any_io_executor scheduler,
                                    std::shared_ptr<WriteScope> write_scope) {
  AppCommandServices services;
  services.secure_storage =
      std::make_shared<const SecureStorage>(platform_credential_store(), std::string(build::kIdentifier));
  services.sdc_endpoint = std::move(sdc_endpoint);
  services.scheduler = std::move(scheduler);
  services.write_scope = std::move(write_scope);
  return app_command_table(std::move(services));
}

}  // namespace torvik::shell
