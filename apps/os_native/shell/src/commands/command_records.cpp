/*
 * Describes how the command requests and answers map to JSON, one Record for each struct. The Tag
 * parameter selects the overload, and the Record is a function static, built on first use and
 * shared by later calls. Requests are decoded through these records, and answers are encoded
 * through them by json::to_text. Field order is part of the format, because requests may also come
 * in positional form, so moving or inserting a field changes what such a caller means.
 */
#include "torvik/shell/command_records.hpp"

namespace torvik::shell {
namespace {

// In the positional form only the payload fields and the optional fields of SdcRequestArgs may be
// left off the end; every other field, optional or not, must be there.
constexpr json::FieldOpts kInArray{.required_in_array = true};
// Concerns writing only: the key is left out of the object when the optional holds nothing.
constexpr json::FieldOpts kOmitWhenAbsent{.write = json::Write::OmitWhenAbsent};

}  // namespace

// The fields from host to writeTimeoutMs must be present in the positional form and stand after
// the payload fields, so an array has to run through all eight places even though both payloads
// are optional.
const json::Record<PrintTsplRequest>& json_record(json::Tag<PrintTsplRequest>) {
  static const json::Record<PrintTsplRequest> r{
      "PrintTsplRequest",
      {
          json::required<&PrintTsplRequest::target_mode>("targetMode"),
          json::optional<&PrintTsplRequest::payload>("payload"),
          json::optional<&PrintTsplRequest::payload_base64>("payloadBase64"),
          json::optional<&PrintTsplRequest::host>("host", kInArray),
          json::optional<&PrintTsplRequest::port>("port", kInArray),
          json::optional<&PrintTsplRequest::printer_name>("printerName", kInArray),
          json::optional<&PrintTsplRequest::connect_timeout_ms>("connectTimeoutMs", kInArray),
          json::optional<&PrintTsplRequest::write_timeout_ms>("writeTimeoutMs", kInArray),
      }};
  return r;
}

// prefix is the third place and must be there, so a positional request needs three elements,
// including those for the payload fields before it.
const json::Record<DumpTsplRequest>& json_record(json::Tag<DumpTsplRequest>) {
  static const json::Record<DumpTsplRequest> r{"DumpTsplRequest",
                                               {
                                                   json::optional<&DumpTsplRequest::payload>("payload"),
                                                   json::optional<&DumpTsplRequest::payload_base64>("payloadBase64"),
                                                   json::optional<&DumpTsplRequest::prefix>("prefix", kInArray),
                                               }};
  return r;
}

const json::Record<WriteFileBytesRequest>& json_record(json::Tag<WriteFileBytesRequest>) {
  static const json::Record<WriteFileBytesRequest> r{"WriteFileBytesRequest",
                                                     {
                                                         json::required<&WriteFileBytesRequest::path>("path"),
                                                         json::required<&WriteFileBytesRequest::contents>("contents"),
                                                     }};
  return r;
}

// Only method and path are needed. The array ["GET", "/status"] is complete and leaves the other
// four absent, but giving acceptLanguage in that form means filling the places before it. A new
// optional field belongs at the end to keep existing arrays valid.
const json::Record<SdcRequestArgs>& json_record(json::Tag<SdcRequestArgs>) {
  static const json::Record<SdcRequestArgs> r{"SdcRequestArgs",
                                              {
                                                  json::required<&SdcRequestArgs::method>("method"),
                                                  json::required<&SdcRequestArgs::path>("path"),
                                                  json::optional<&SdcRequestArgs::body>("body"),
                                                  json::optional<&SdcRequestArgs::timeout_ms>("timeoutMs"),
                                                  json::optional<&SdcRequestArgs::request_id>("requestId"),
                                                  json::optional<&SdcRequestArgs::accept_language>("acceptLanguage"),
                                              }};
  return r;
}

// A result with neither code nor message is written as {"ok":true} or {"ok":false}, with no other
// keys.
const json::Record<PrintResult>& json_record(json::Tag<PrintResult>) {
  static const json::Record<PrintResult> r{"PrintResult",
                                           {
                                               json::required<&PrintResult::ok>("ok"),
                                               json::optional<&PrintResult::code>("code", kOmitWhenAbsent),
                                               json::optional<&PrintResult::message>("message", kOmitWhenAbsent),
                                           }};
  return r;
}

// path and message do not carry kOmitWhenAbsent, so absent values are not dropped here as they are
// in PrintResult. Adding the option would change the answer's shape for the page.
const json::Record<DumpResult>& json_record(json::Tag<DumpResult>) {
  static const json::Record<DumpResult> r{"DumpResult",
                                          {
                                              json::required<&DumpResult::ok>("ok"),
                                              json::optional<&DumpResult::path>("path"),
                                              json::optional<&DumpResult::message>("message"),
                                          }};
  return r;
}

// Omission depends on the optional being empty, not on its value: a printer marked false is still
// written with "isDefault":false. The CUPS list sets the flag for each printer it returns.
const json::Record<PrinterInfo>& json_record(json::Tag<PrinterInfo>) {
  static const json::Record<PrinterInfo> r{
      "PrinterInfo",
      {
          json::required<&PrinterInfo::name>("name"),
          json::optional<&PrinterInfo::is_default>("isDefault", kOmitWhenAbsent),
      }};
  return r;
}

// Encodes through the PrintResult record above, so a change of keys or omission there shows up
// here directly.
std::string PrintResult::to_response_json() const { return json::to_text(*this); }
std::string DumpResult::to_response_json() const { return json::to_text(*this); }

// The elements use the PrinterInfo record; with no printers the text is an empty array, not null.
std::string printers_to_response_json(const std::vector<PrinterInfo>& printers) { return json::to_text(printers); }

}  // namespace torvik::shell
