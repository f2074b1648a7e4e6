/*
 * Turns the card's state into text lines and back, and replaces the file as a whole on each save.
 * A state comes either from factory_state or from load_state, and both pass it through one step
 * that fills in missing keys, certificate and PIN. Reading goes through a table from key to
 * setter, writing through a fixed list of lines. The two must name the same keys, since loading
 * rejects a key that the table lacks.
 */
#include "state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <fmt/format.h>

namespace cardsim {

namespace {

// Must match a file's first line exactly; changing it makes every existing state file unreadable.
constexpr std::string_view kHeader = "torvik-card-sim-state 1";

// Used for a fresh card only. A loaded file that lacks subject lines does not get these values.
crypto::Subject default_subject() {
  crypto::Subject s;
  s.uid = "TVKSIM01";
  s.tin = "123456789";
  s.api_url = "https://127.0.0.1/";
  s.common_name = "Torvik Test Taxpayer";
  s.organizational_unit = "Torvik Test Shop";
  s.organization = "Torvik Test d.o.o.";
  s.street = "Testna 1";
  s.locality = "Beograd";
  s.country = "RS";
  return s;
}

// Fills what a card cannot work without: keys, certificate and PIN.
tl::expected<void, std::string> complete(CardState& st) {
  // What is already present is kept, so a file may leave these fields out. The keys come first
  // because the certificate is made with card_key. Nothing is written here: values filled in
  // during a load reach the file with the next save.
  for (Bytes* key : {&st.card_key, &st.taxcore_key}) {
    if (key->empty()) {
      auto generated = crypto::generate_rsa_key();
      if (!generated) {
        return tl::unexpected(generated.error());
      }
      *key = std::move(*generated);
    }
  }
  if (st.certificate.empty()) {
    auto cert = crypto::make_certificate(st.card_key, st.subject);
    if (!cert) {
      return tl::unexpected(cert.error());
    }
    st.certificate = std::move(*cert);
    // The certificate was made here and not set from outside, so the flag is cleared even if the
    // file had it on.
    st.custom_certificate = false;
  }
  // Salt and hash are replaced together, as a hash can be checked only with the salt it was made
  // from.
  if (st.pin_hash.empty()) {
    st.pin_salt = crypto::random_bytes(16);
    st.pin_hash = pin_hash(st.pin_salt, kFactoryPin);
  }
  return {};
}

// Compares with max before narrowing, so a large number is refused instead of wrapped: for
// tries_left, 16 fails, and 256 cannot slip in as 0. On failure out keeps its value.
template <typename T>
bool parse_number(const std::string& text, T& out, std::uint64_t max) {
  const auto v = parse_u64(text);
  if (!v || *v > max) {
    return false;
  }
  out = static_cast<T>(*v);
  return true;
}

// Leaves out untouched when the text is not valid hexadecimal.
bool parse_bytes(const std::string& text, Bytes& out) {
  auto v = from_hex(text);
  if (!v) {
    return false;
  }
  out = std::move(*v);
  return true;
}

using Setter = std::function<bool(CardState&, const std::string&)>;

// Maps each key of the file to the code that stores its value; false means a bad value, which
// load_state reports with the line number. The table is built once, on first use. Renaming a key
// makes files that hold the old name fail to load.
const std::map<std::string, Setter, std::less<>>& setters() {
  static const std::map<std::string, Setter, std::less<>> table = {
      {"pin_salt", [](CardState& s, const std::string& v) { return parse_bytes(v, s.pin_salt); }},
      {"pin_hash", [](CardState& s, const std::string& v) { return parse_bytes(v, s.pin_hash); }},
      {"tries_left", [](CardState& s, const std::string& v) { return parse_number(v, s.tries_left, kMaxPinTries); }},
      {"max_tries", [](CardState& s, const std::string& v) { return parse_number(v, s.max_tries, kMaxPinTries); }},
      {"sum", [](CardState& s, const std::string& v) { return parse_number(v, s.sum, kAmountLimit - 1); }},
      {"limit", [](CardState& s, const std::string& v) { return parse_number(v, s.limit, kAmountLimit - 1); }},
      {"version",
       [](CardState& s, const std::string& v) {
         // Needs three numbers divided by blanks: "3 0 7" gives {3, 0, 7}, while "3 0" is refused
         // because the third read fails.
         std::istringstream in(v);
         std::string a, b, c;
         return static_cast<bool>(in >> a >> b >> c) && parse_number(a, s.version[0], 0xFFFFFFFFu) &&
                parse_number(b, s.version[1], 0xFFFFFFFFu) && parse_number(c, s.version[2], 0xFFFFFFFFu);
       }},
      {"uid", [](CardState& s, const std::string& v) { return s.subject.uid = v, true; }},
      {"tin", [](CardState& s, const std::string& v) { return s.subject.tin = v, true; }},
      {"api_url", [](CardState& s, const std::string& v) { return s.subject.api_url = v, true; }},
      {"common_name", [](CardState& s, const std::string& v) { return s.subject.common_name = v, true; }},
      {"given_name", [](CardState& s, const std::string& v) { return s.subject.given_name = v, true; }},
      {"surname", [](CardState& s, const std::string& v) { return s.subject.surname = v, true; }},
      {"organizational_unit",
       [](CardState& s, const std::string& v) { return s.subject.organizational_unit = v, true; }},
      {"organization", [](CardState& s, const std::string& v) { return s.subject.organization = v, true; }},
      {"street", [](CardState& s, const std::string& v) { return s.subject.street = v, true; }},
      {"locality", [](CardState& s, const std::string& v) { return s.subject.locality = v, true; }},
      {"state", [](CardState& s, const std::string& v) { return s.subject.state = v, true; }},
      {"country", [](CardState& s, const std::string& v) { return s.subject.country = v, true; }},
      {"total_counter",
       [](CardState& s, const std::string& v) { return parse_number(v, s.total_counter, 0xFFFFFFFFu); }},
      {"sale_counter",
       [](CardState& s, const std::string& v) { return parse_number(v, s.type_counters[0], 0xFFFFFFFFu); }},
      {"refund_counter",
       [](CardState& s, const std::string& v) { return parse_number(v, s.type_counters[1], 0xFFFFFFFFu); }},
      {"card_key", [](CardState& s, const std::string& v) { return parse_bytes(v, s.card_key); }},
      {"taxcore_key", [](CardState& s, const std::string& v) { return parse_bytes(v, s.taxcore_key); }},
      {"certificate", [](CardState& s, const std::string& v) { return parse_bytes(v, s.certificate); }},
      {"custom_certificate",
       [](CardState& s, const std::string& v) {
         // A value other than 0 or 1 stores false before it is refused; that does no harm, as
         // load_state then drops the whole state.
         s.custom_certificate = v == "1";
         return v == "0" || v == "1";
       }},
      {"taxpayer_data", [](CardState& s, const std::string& v) { return parse_bytes(v, s.taxpayer_data); }},
      {"last_answer", [](CardState& s, const std::string& v) { return parse_bytes(v, s.last_answer); }},
      {"audit_data", [](CardState& s, const std::string& v) { return parse_bytes(v, s.audit_data); }},
      {"custom_audit_data",
       [](CardState& s, const std::string& v) {
         s.custom_audit_data = v == "1";
         return v == "0" || v == "1";
       }},
      {"last_arp", [](CardState& s, const std::string& v) { return parse_bytes(v, s.last_arp); }},
      {"internal_data_len",
       [](CardState& s, const std::string& v) {
         // Only these two lengths are accepted, so the upper bound passed to parse_number is never
         // what refuses a value.
         return (v == "256" || v == "512") && parse_number(v, s.internal_data_len, 512);
       }},
  };
  return table;
}

// The header must come first; the other lines could come in any order, since each names its key.
// Text values go out unescaped and load_state reads line by line, so they must not contain a
// newline.
std::string render(const CardState& s) {
  std::string out;
  const auto line = [&out](std::string_view key, std::string_view value) {
    out += fmt::format("{} {}\n", key, value);
  };
  out += fmt::format("{}\n", kHeader);
  line("pin_salt", to_hex(s.pin_salt));
  line("pin_hash", to_hex(s.pin_hash));
  line("tries_left", std::to_string(s.tries_left));
  line("max_tries", std::to_string(s.max_tries));
  line("sum", std::to_string(s.sum));
  line("limit", std::to_string(s.limit));
  line("version", fmt::format("{} {} {}", s.version[0], s.version[1], s.version[2]));
  line("uid", s.subject.uid);
  line("tin", s.subject.tin);
  line("api_url", s.subject.api_url);
  line("common_name", s.subject.common_name);
  line("given_name", s.subject.given_name);
  line("surname", s.subject.surname);
  line("organizational_unit", s.subject.organizational_unit);
  line("organization", s.subject.organization);
  line("street", s.subject.street);
  line("locality", s.subject.locality);
  line("state", s.subject.state);
  line("country", s.subject.country);
  line("total_counter", std::to_string(s.total_counter));
  // The file uses names where the array uses TransactionType: index 0 is Sale, 1 is Refund.
  line("sale_counter", std::to_string(s.type_counters[0]));
  line("refund_counter", std::to_string(s.type_counters[1]));
  line("internal_data_len", std::to_string(s.internal_data_len));
  line("custom_certificate", s.custom_certificate ? "1" : "0");
  line("card_key", to_hex(s.card_key));
  line("taxcore_key", to_hex(s.taxcore_key));
  line("certificate", to_hex(s.certificate));
  line("taxpayer_data", to_hex(s.taxpayer_data));
  line("last_answer", to_hex(s.last_answer));
  line("custom_audit_data", s.custom_audit_data ? "1" : "0");
  line("audit_data", to_hex(s.audit_data));
  line("last_arp", to_hex(s.last_arp));
  return out;
}

// A single write may take only part of the data, so this goes on until nothing is left. An
// interrupted call is repeated; other errors end it with the system's text.
tl::expected<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return tl::unexpected(std::string(std::strerror(errno)));
    }
    // Of 5000 bytes with 4096 accepted, the next round starts at the remaining 904.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// The salt goes first, then the PIN as characters. Stored hashes depend on this order, so changing
// it would make every saved PIN fail.
Bytes pin_hash(const Bytes& salt, std::string_view pin) {
  Bytes input = salt;
  input.insert(input.end(), pin.begin(), pin.end());
  return crypto::sha256(input);
}

tl::expected<CardState, std::string> factory_state() {
  CardState st;
  // Set before complete() runs, because the certificate is made from the subject.
  st.subject = default_subject();
  // With the default subject this gives "TIN=123456789;UID=TVKSIM01".
  const std::string data = fmt::format("TIN={};UID={}", st.subject.tin, st.subject.uid);
  st.taxpayer_data.assign(data.begin(), data.end());
  if (auto ok = complete(st); !ok) {
    return tl::unexpected(ok.error());
  }
  return st;
}

tl::expected<std::optional<CardState>, std::string> load_state(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::error_code ec;
    // Only a file that surely does not exist counts as missing. If one exists but cannot be
    // opened, or the check itself fails, the result is an error; otherwise main would put a new
    // card with new keys in its place.
    if (!std::filesystem::exists(path, ec) && !ec) {
      return std::optional<CardState>{};
    }
    return tl::unexpected(fmt::format("cannot open the state file {}", path));
  }
  std::string line;
  // An empty file is refused here too, as there is no first line to read.
  if (!std::getline(in, line) || line != kHeader) {
    return tl::unexpected(fmt::format("{} is not a card-sim state file", path));
  }
  // Starts from the struct's defaults, which stay in force for keys the file does not mention.
  CardState st;
  int number = 1;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) {
      continue;
    }
    // Only the first space divides, so values may contain spaces: "street Testna 1" gives the key
    // "street" and the value "Testna 1". Without a space the whole line is the key and the value
    // is empty.
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
    const auto it = setters().find(key);
    // An unknown key is an error and not skipped, because the next save would silently drop it.
    if (it == setters().end()) {
      return tl::unexpected(fmt::format("{} line {}: unknown key '{}'", path, number, key));
    }
    if (!it->second(st, value)) {
      return tl::unexpected(fmt::format("{} line {}: bad value for '{}'", path, number, key));
    }
  }
  // getline stops in the same way at the end of the file and on a read error. Without this check a
  // half-read file would pass, with defaults for the rest.
  if (in.bad()) {
    return tl::unexpected(fmt::format("cannot read the state file {}", path));
  }
  if (auto ok = complete(st); !ok) {
    return tl::unexpected(ok.error());
  }
  return std::optional<CardState>(std::move(st));
}

// The order is write, flush to disk, close, rename. Until the rename the old file stays whole, so
// a failure before it loses only the new state.
tl::expected<void, std::string> save_state(const std::string& path, const CardState& state) {
  const std::string tmp = fmt::format("{}.tmp{}", path, ::getpid());
  // Readable by the owner alone, since the file holds private keys in plain hexadecimal. A
  // leftover file of the same name is emptied first.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return tl::unexpected(fmt::format("cannot create {}: {}", tmp, std::strerror(errno)));
  }
  auto written = write_all(fd, render(state));
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file. After a failed write the flush is skipped and the first error kept.
  if (written && ::fsync(fd) != 0) {
    written = tl::unexpected(std::string(std::strerror(errno)));
  }
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return tl::unexpected(fmt::format("cannot write {}: {}", tmp, written.error()));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Copied before the unlink, which may change errno.
    const std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return tl::unexpected(fmt::format("cannot rename {} to {}: {}", tmp, path, why));
  }
  // The rename itself must reach the disk, or a crash could bring back the old counters.
  const std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent path, which stands for the current directory. If the
  // directory cannot be opened the save still counts as done, because the new file is already in
  // place.
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace cardsim
