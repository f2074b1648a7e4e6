// dump_tspl_debug: the payload written whole to a file of the user's own dump folder.
#include <string>
#include <utility>

#include <fmt/format.h>

#include "json/args.hpp"
#include "torvik/shell/dump_folder.hpp"
#include "torvik/shell/printing.hpp"

namespace torvik::shell {
namespace {

namespace json = lpfr::json;

constexpr std::string_view kDumpFolder = "torvik-tspl-debug";

// Plain ranges instead of isalnum, whose answer depends on the locale and which is undefined for
// negative char values.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// Keeps ASCII letters, digits and "-", and turns each other character into "_". For example
// "Été-1/a" becomes "_t_-1_a": both bytes of each accented letter give a single "_". An empty
// prefix stays empty.
std::string sanitize_dump_prefix(std::string_view prefix) {
  std::string out;
  out.reserve(prefix.size());
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto c = static_cast<unsigned char>(prefix[i]);
    if (c < 0x80) {
      out += is_ascii_alnum(prefix[i]) || prefix[i] == '-' ? prefix[i] : '_';
      continue;
    }
    // One "_" for the whole character: its continuation bytes go with it.
    out += '_';
    // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 picks out. In ill-formed text
    // a stray run of them also shrinks to one "_".
    while (i + 1 < prefix.size() && (static_cast<unsigned char>(prefix[i + 1]) & 0xC0) == 0x80) {
      ++i;
    }
  }
  return out;
}

// The folder is opened before the clock and the payload are looked at, so a refused payload can
// still leave a new, empty folder behind. Nothing is written to it until the payload has been
// resolved.
tl::expected<DumpResult, std::string> dump_tspl_debug(const DumpTsplRequest& req, const DumpPlace& place) {
  const std::filesystem::path dir = place.temp_dir / kDumpFolder;
  auto folder = open_dump_folder(dir);
  if (!folder) {
    return tl::unexpected("Failed creating dump directory: " + folder.error());
  }
  const auto since_epoch = place.now().time_since_epoch();
  if (since_epoch.count() < 0) {
    return tl::unexpected(std::string("System time error: the clock is before 1970-01-01 00:00:00 UTC"));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // Only an absent prefix becomes "ticket"; one that is present but empty gives a name such as
  // "-1700000000000.tspl".
  const std::string prefix = req.prefix ? sanitize_dump_prefix(*req.prefix) : std::string("ticket");

  auto bytes = resolve_payload(req.payload, req.payload_base64, EmptyPayload::Accept);
  if (!bytes) {
    return tl::unexpected(std::move(bytes.error()));
  }
  // Only sanitised text and digits: no separator and no "." can come from the page.
  const std::string name = fmt::format("{}-{}.tspl", prefix, ms);
  // Two dumps with the same prefix in the same millisecond share a name, and the later one
  // replaces the earlier.
  if (auto w = (*folder)->write(name, *bytes); !w) {
    return tl::unexpected("Failed writing TSPL dump: " + w.error());
  }
  return DumpResult{true, (dir / name).string(), std::nullopt};
}

// Decodes the "req" argument, runs the dump and turns its result into JSON. Errors from either
// step are passed on unchanged.
app::CommandResult dump_tspl_debug_command(const DumpPlace& place, const app::Json& args) {
  auto req = json::read_arg<json::codec_t<DumpTsplRequest>>(args, "dump_tspl_debug", "req");
  if (!req) {
    return tl::unexpected(std::move(req.error()));
  }
  auto r = dump_tspl_debug(*req, place);
  if (!r) {
    return tl::unexpected(std::move(r.error()));
  }
  return r->to_response_json();
}

}  // namespace torvik::shell
