/*
 * Describes the ping, reader and LAN access messages to the JSON layer through static field
 * tables. The answers are turned into text by to_response_json, while PingRequest has a codec that
 * both reads and writes. Its reader runs the generic record reader first and then rewords one
 * particular error.
 */
#include "models/command_results.hpp"

#include <utility>

namespace lpfr {

const json::Record<PingRequest>& json_record(json::Tag<PingRequest>) {
  // The array form must hold the value: [] is refused, while {} gives none.
  static const json::Record<PingRequest> r{
      "PingRequest", {json::optional<&PingRequest::value>("value", {.required_in_array = true})}};
  return r;
}

const json::Record<PingResponse>& json_record(json::Tag<PingResponse>) {
  // The value is optional here too, so a ping without a value can be answered without one.
  static const json::Record<PingResponse> r{"PingResponse", {json::optional<&PingResponse::value>("value")}};
  return r;
}

const json::Record<ReaderStatus>& json_record(json::Tag<ReaderStatus>) {
  static const json::Record<ReaderStatus> r{"ReaderStatus",
                                            {
                                                json::required<&ReaderStatus::readers_found>("readersFound"),
                                                json::required<&ReaderStatus::reader_names>("readerNames"),
                                            }};
  return r;
}

const json::Record<LanAccessStatus>& json_record(json::Tag<LanAccessStatus>) {
  // Only the URL is optional; the enabled flag and the port are required fields.
  static const json::Record<LanAccessStatus> r{"LanAccessStatus",
                                               {
                                                   json::required<&LanAccessStatus::enabled>("enabled"),
                                                   json::required<&LanAccessStatus::port>("port"),
                                                   json::optional<&LanAccessStatus::esir_url>("esirUrl"),
                                               }};
  return r;
}

json::Result<PingRequest> PingRequestCodec::read(json::Source& s) {
  const auto& record = json_record(json::Tag<PingRequest>{});
  auto r = json::read_record(s, record);
  // The record layer counts its fields in the plural; for one field the framework says "element".
  if (!r && r.error().message == "invalid length 0, expected " + record.array_form()) {
    r.error().message = "invalid length 0, expected struct PingRequest with 1 element";
  }
  return r;
}

void PingRequestCodec::write(json::Sink& k, const PingRequest& v) {
  // Writing uses the same table as reading, so the key cannot differ between the two directions.
  json::write_record(k, json_record(json::Tag<PingRequest>{}), v);
}

std::string PingResponse::to_response_json() const { return json::to_text(*this); }
std::string ReaderStatus::to_response_json() const { return json::to_text(*this); }
std::string LanAccessStatus::to_response_json() const { return json::to_text(*this); }

}  // namespace lpfr
