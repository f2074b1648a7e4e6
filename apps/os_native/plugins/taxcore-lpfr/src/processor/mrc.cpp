/*
 * Builds the MRC by trying sources in order: the environment value wins and leaves the data folder
 * untouched, then the serial file is read, trimmed and checked, and a fresh serial is minted where
 * that file is missing or unusable. Problems travel as text or empty optionals up to resolve_mrc,
 * which logs them and still returns a string. A file that exists but cannot be read is kept apart
 * from a missing one, because only the latter may be written.
 */
#include "processor/mrc.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <spdlog/logger.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <system_error>

#include "error.hpp"
#include "utils/durable_file.hpp"
#include "codec/hex.hpp"
#include "utils/log.hpp"
#include "utils/private_files.hpp"

namespace lpfr {

namespace {

// The static shared pointer keeps the logger alive, so the returned reference stays valid between
// calls.
spdlog::logger& logger() {
  static const auto l = named_logger("lpfr::card");
  return *l;
}

bool is_valid_utf8(std::string_view s) {
  const auto length = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT moves `i` past the sequence it read and sets `c` negative when the bytes are
    // ill-formed or cut off at `length`. Empty text never enters the loop and counts as valid.
    U8_NEXT(s.data(), i, length, c);
    if (c < 0) {
      return false;
    }
  }
  return true;
}

// Removes Unicode white space at both ends; `s` is valid UTF-8.
std::string_view trim(std::string_view s) {
  const auto length = static_cast<std::int32_t>(s.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(s.data(), next, length, c);
    // The test comes before `begin` moves, so the first character that is not white space stays in
    // the result.
    if (c < 0 || !u_isUWhiteSpace(c)) {
      break;
    }
    begin = next;
  }
  std::int32_t end = length;
  // Stopping at `begin` keeps the backward scan out of what the first loop consumed. Text made
  // only of white space leaves begin equal to end, which gives an empty view.
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(s.data(), begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      break;
    }
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The range leaves out the space (0x20) and DEL (0x7F). Bytes of multi-byte UTF-8 characters fail
// too, whether char is signed (negative) or unsigned (above 0x7E).
bool is_visible_ascii(char c) { return c >= 0x21 && c <= 0x7E; }

bool all_alnum(std::string_view s, std::size_t length) {
  if (s.size() != length) {
    return false;
  }
  for (const char c : s) {
    if (!is_ascii_alnum(c)) {
      return false;
    }
  }
  return true;
}

// The imposed MRC, trimmed, when LPFR_MRC holds one.
std::optional<std::string> imposed_mrc() {
  const char* raw = std::getenv("LPFR_MRC");
  if (raw == nullptr) {
    return std::nullopt;
  }
  const std::string_view value(raw);
  // A value that is unset, ill-formed or blank counts as not imposed, so resolve_mrc goes on to
  // the stored serial.
  if (!is_valid_utf8(value)) {
    return std::nullopt;
  }
  const std::string_view trimmed = trim(value);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

// The stored text; nothing when the file does not exist; the failure's text for any other reason.
tl::expected<std::optional<std::string>, std::string> read_serial_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // The type is tested before `ec`, since a missing path may set `ec` as well and would otherwise
  // be reported as a read failure instead of leading to a new serial.
  if (status.type() == std::filesystem::file_type::not_found) {
    return std::nullopt;
  }
  if (ec) {
    return tl::unexpected(ec.message());
  }
  // Opening a directory for reading can succeed on POSIX systems, so it is refused here, before
  // the stream is tried.
  if (std::filesystem::is_directory(status)) {
    return tl::unexpected(std::make_error_code(std::errc::is_a_directory).message());
  }
  // Cleared so that a value left by an earlier call is not reported as the reason for a failed
  // open.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    // The file can vanish between the status check and the open; that counts as missing, too.
    if (err == ENOENT) {
      return std::nullopt;
    }
    return tl::unexpected(err != 0 ? std::error_code(err, std::generic_category()).message()
                                   : std::string("the file cannot be opened"));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return tl::unexpected(std::make_error_code(std::errc::io_error).message());
  }
  if (!is_valid_utf8(text)) {
    return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return text;
}

// Writes the minted serial; the failure's text when the folder or the file cannot be made.
std::optional<std::string> persist_serial(const std::filesystem::path& data_dir, const std::filesystem::path& path,
                                          std::string_view serial) {
  // An empty optional means success, so a caller that finds a value has found a failure. The
  // folder comes first because the file is written inside it.
  if (auto made = ensure_private_dir(data_dir); !made) {
    return made.error().display();
  }
  // Renamed into place, so that a crash never leaves a truncated serial that still reads as usable.
  if (auto written = write_file_durable(path, serial); !written) {
    return written.error().display();
  }
  return std::nullopt;
}

}  // namespace

bool is_usable_device_serial(std::string_view serial) {
  if (serial.empty() || serial.size() > kMaxDeviceSerialLength) {
    return false;
  }
  for (const char c : serial) {
    // A "-" inside the serial would add a fourth part to the joined text, which is_conforming_mrc
    // refuses.
    if (!is_visible_ascii(c) || c == '-') {
      return false;
    }
  }
  return true;
}

bool is_conforming_mrc(std::string_view mrc) {
  const auto first = mrc.find('-');
  if (first == std::string_view::npos) {
    return false;
  }
  // For "TV-0001-abc" the dashes are at 2 and 7, so the middle part has 7 - 2 - 1 = 4 characters
  // and the serial starts at 8.
  const auto second = mrc.find('-', first + 1);
  if (second == std::string_view::npos) {
    return false;
  }
  const std::string_view serial = mrc.substr(second + 1);
  if (serial.find('-') != std::string_view::npos) {
    return false;
  }
  if (!all_alnum(mrc.substr(0, first), 2) || !all_alnum(mrc.substr(first + 1, second - first - 1), 4)) {
    return false;
  }
  // "TV-0001-" gets this far with an empty serial and is refused here.
  if (serial.empty() || serial.size() > kMaxDeviceSerialLength) {
    return false;
  }
  for (const char c : serial) {
    if (!is_visible_ascii(c)) {
      return false;
    }
  }
  return true;
}

std::string mint_device_serial() {
  std::array<std::uint8_t, 16> b{};
  // RAND_bytes returns 1 on success; with any other result the whole array is filled again from
  // the fallback.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // The system's random device is the fallback; the serial only has to be unique, not secret.
    std::random_device rd;
    for (auto& byte : b) {
      byte = static_cast<std::uint8_t>(rd());
    }
  }
  // Only the marked bits change: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF. The
  // other 122 bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return encode_hex_lower(b);
}

std::string resolve_mrc(const std::filesystem::path& data_dir) {
  if (auto imposed = imposed_mrc()) {
    // A non-conforming value only causes a warning; the operator's setting is still returned as
    // given.
    if (!is_conforming_mrc(*imposed)) {
      logger().warn(
          "LPFR_MRC ({}) is not ProductCode(2)-ProductVersionCode(4)-DeviceSerialNumber(<={}); using it as given, "
          "but PURS will reject it",
          *imposed, kMaxDeviceSerialLength);
    }
    logger().info("MRC taken from LPFR_MRC: {}", *imposed);
    return std::move(*imposed);
  }

  const std::filesystem::path path = data_dir / kDeviceSerialFileName;
  std::optional<std::string> serial;
  bool mint_and_store = false;
  auto stored = read_serial_file(path);
  // The file may still hold a good serial that is unreadable just now, so the temporary one is not
  // written over it.
  if (!stored) {
    logger().error("cannot read device serial from {}: {}. Using a temporary serial for this session", path.string(),
                   stored.error());
    serial = mint_device_serial();
  } else if (!stored->has_value()) {
    mint_and_store = true;
  } else {
    // The view points into `stored`, so an accepted serial is copied into its own string. Trimming
    // lets a file that ends in a newline pass.
    const std::string_view text = trim(**stored);
    if (is_usable_device_serial(text)) {
      serial = std::string(text);
    } else {
      logger().warn("device serial in {} is not usable as an MRC part; minting a new one", path.string());
      mint_and_store = true;
    }
  }

  if (mint_and_store) {
    serial = mint_device_serial();
    // The new serial is used for this run even when it cannot be stored.
    if (auto failure = persist_serial(data_dir, path, *serial)) {
      logger().error("failed to persist device serial to {}: {}. The MRC will change on the next start", path.string(),
                     *failure);
    } else {
      logger().info("minted device serial {} (stored in {})", *serial, path.string());
    }
  }

  // Each branch above has set `serial` by now. A minted one gives 2 + 1 + 4 + 1 + 32 = 40
  // characters.
  std::string mrc = fmt::format("{}-{}-{}", kProductCode, kProductVersionCode, *serial);
  logger().info("MRC for this installation: {}", mrc);
  return mrc;
}

}  // namespace lpfr
