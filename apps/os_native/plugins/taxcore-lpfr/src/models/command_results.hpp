// The small records of the reader, LAN access and ping commands: the ping argument and answer, the
// reader listing and the LAN access status. Plain values, built and written inside one command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace lpfr {

// The argument "payload" of `ping`: an object whose "value" is a text, missing or null; or an array
// of exactly one such value.
struct PingRequest {
  std::optional<std::string> value;
  friend bool operator==(const PingRequest&, const PingRequest&) = default;
};

// The answer of `ping`: the request's value unchanged, null when it had none.
struct PingResponse {
  std::optional<std::string> value;
  [[nodiscard]] std::string to_response_json() const;
  friend bool operator==(const PingResponse&, const PingResponse&) = default;
};

// The answer of `get_reader_status`.
struct ReaderStatus {
  bool readers_found = false;             // true exactly when reader_names is not empty
  std::vector<std::string> reader_names;  // in the order PC/SC lists them
  [[nodiscard]] std::string to_response_json() const;
  friend bool operator==(const ReaderStatus&, const ReaderStatus&) = default;
};

inline constexpr std::uint16_t kLanAccessPort = 8989;

// The answer of `get_lan_access` and `set_lan_access`.
struct LanAccessStatus {
  bool enabled = false;
  std::uint16_t port = kLanAccessPort;
  // "http://ADDRESS:8989" for the machine's outgoing IPv4 address while enabled; else none.
  std::optional<std::string> esir_url;

  [[nodiscard]] std::string to_response_json() const;
  friend bool operator==(const LanAccessStatus&, const LanAccessStatus&) = default;
};

// The status of the switch: port 8989, and while on the address POS software on the network uses,
// when `lookup_ipv4` finds the machine's outgoing IPv4 address; it is called only while enabled.
template <class Lookup>
[[nodiscard]] LanAccessStatus lan_access_status(bool enabled, Lookup&& lookup_ipv4) {
  LanAccessStatus s;
  s.enabled = enabled;
  if (enabled) {
    if (std::optional<std::string> address = lookup_ipv4()) {
      s.esir_url = "http://" + *address + ":" + std::to_string(s.port);
    }
  }
  return s;
}

const json::Record<PingRequest>& json_record(json::Tag<PingRequest>);
const json::Record<PingResponse>& json_record(json::Tag<PingResponse>);
const json::Record<ReaderStatus>& json_record(json::Tag<ReaderStatus>);
const json::Record<LanAccessStatus>& json_record(json::Tag<LanAccessStatus>);

// PingRequest's reader: the record's own, with the one-field array form's length message in the
// framework's singular wording ("struct PingRequest with 1 element").
struct PingRequestCodec {
  using value_type = PingRequest;
  static json::Result<PingRequest> read(json::Source& s);
  static void write(json::Sink& k, const PingRequest& v);
};

}  // namespace lpfr

namespace lpfr::json {
template <>
struct CodecFor<PingRequest> {
  using type = PingRequestCodec;
};
}  // namespace lpfr::json
