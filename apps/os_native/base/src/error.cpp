/*
 * Turns failures into text: a display form for users and logs, a debug form that shows the fields,
 * and a JSON string made from the display form. Each LpfrError method visits the variant and
 * either formats the payload here or hands over to the payload's own method. PC/SC codes get their
 * name and description from a sorted static table. Operating-system codes go through one text
 * function, which on Windows first looks for a Linux-style wording. Nothing here changes shared
 * state, so calls need no particular order.
 */
#include "error.hpp"

#include <algorithm>
#include <iterator>

#ifdef _WIN32
#include <winerror.h>
#endif

#include "json/writer.hpp"
#include "codec/debug_text.hpp"

namespace lpfr {
namespace {

// One row of the lookup table. Both views point at string literals, so they stay valid for the
// whole run and can be handed to callers without a copy.
struct PcscEntry {
  std::uint32_t code;
  std::string_view name;
  std::string_view text;  // as documented for WinSCard's smart card return values, without the full stop
};

// Sorted by code. WinSCard values; pcsc-lite uses the same numbers except that it gives
// SCARD_E_UNSUPPORTED_FEATURE the value of SCARD_E_UNEXPECTED (0x8010001F).
constexpr PcscEntry kPcscCodes[] = {
    {0x00000000, "SCARD_S_SUCCESS", "No error was encountered"},
    {0x80100001, "SCARD_F_INTERNAL_ERROR", "An internal consistency check failed"},
    {0x80100002, "SCARD_E_CANCELLED", "The action was canceled by an SCardCancel request"},
    {0x80100003, "SCARD_E_INVALID_HANDLE", "The supplied handle was not valid"},
    {0x80100004, "SCARD_E_INVALID_PARAMETER",
     "One or more of the supplied parameters could not be properly interpreted"},
    {0x80100005, "SCARD_E_INVALID_TARGET", "Registry startup information is missing or not valid"},
    {0x80100006, "SCARD_E_NO_MEMORY", "Not enough memory available to complete this command"},
    {0x80100007, "SCARD_F_WAITED_TOO_LONG", "An internal consistency timer has expired"},
    {0x80100008, "SCARD_E_INSUFFICIENT_BUFFER", "The data buffer for returned data is too small for the returned data"},
    {0x80100009, "SCARD_E_UNKNOWN_READER", "The specified reader name is not recognized"},
    {0x8010000A, "SCARD_E_TIMEOUT", "The user-specified timeout value has expired"},
    {0x8010000B, "SCARD_E_SHARING_VIOLATION",
     "The smart card cannot be accessed because of other outstanding connections"},
    {0x8010000C, "SCARD_E_NO_SMARTCARD",
     "The operation requires a smart card, but no smart card is currently in the device"},
    {0x8010000D, "SCARD_E_UNKNOWN_CARD", "The specified smart card name is not recognized"},
    {0x8010000E, "SCARD_E_CANT_DISPOSE", "The system could not dispose of the media in the requested manner"},
    {0x8010000F, "SCARD_E_PROTO_MISMATCH",
     "The requested protocols are incompatible with the protocol currently in use with the card"},
    {0x80100010, "SCARD_E_NOT_READY", "The reader or card is not ready to accept commands"},
    {0x80100011, "SCARD_E_INVALID_VALUE",
     "One or more of the supplied parameter values could not be properly interpreted"},
    {0x80100012, "SCARD_E_SYSTEM_CANCELLED",
     "The action was canceled by the system, presumably to log off or shut down"},
    {0x80100013, "SCARD_F_COMM_ERROR", "An internal communications error has been detected"},
    {0x80100014, "SCARD_F_UNKNOWN_ERROR", "An internal error has been detected, but the source is unknown"},
    {0x80100015, "SCARD_E_INVALID_ATR", "An ATR string obtained from the registry is not a valid ATR string"},
    {0x80100016, "SCARD_E_NOT_TRANSACTED", "An attempt was made to end a nonexistent transaction"},
    {0x80100017, "SCARD_E_READER_UNAVAILABLE", "The specified reader is not currently available for use"},
    {0x80100018, "SCARD_P_SHUTDOWN", "The operation has been aborted to allow the server application to exit"},
    {0x80100019, "SCARD_E_PCI_TOO_SMALL", "The PCI receive buffer was too small"},
    {0x8010001A, "SCARD_E_READER_UNSUPPORTED", "The reader driver does not meet minimal requirements for support"},
    {0x8010001B, "SCARD_E_DUPLICATE_READER", "The reader driver did not produce a unique reader name"},
    {0x8010001C, "SCARD_E_CARD_UNSUPPORTED", "The smart card does not meet minimal requirements for support"},
    {0x8010001D, "SCARD_E_NO_SERVICE", "The smart card resource manager is not running"},
    {0x8010001E, "SCARD_E_SERVICE_STOPPED", "The smart card resource manager has shut down"},
    {0x8010001F, "SCARD_E_UNEXPECTED", "An unexpected card error has occurred"},
    {0x80100020, "SCARD_E_ICC_INSTALLATION", "No primary provider can be found for the smart card"},
    {0x80100021, "SCARD_E_ICC_CREATEORDER", "The requested order of object creation is not supported"},
    {0x80100022, "SCARD_E_UNSUPPORTED_FEATURE", "This smart card does not support the requested feature"},
    {0x80100023, "SCARD_E_DIR_NOT_FOUND", "The specified directory does not exist in the smart card"},
    {0x80100024, "SCARD_E_FILE_NOT_FOUND", "The specified file does not exist in the smart card"},
    {0x80100025, "SCARD_E_NO_DIR", "The supplied path does not represent a smart card directory"},
    {0x80100026, "SCARD_E_NO_FILE", "The supplied path does not represent a smart card file"},
    {0x80100027, "SCARD_E_NO_ACCESS", "Access is denied to the file"},
    {0x80100028, "SCARD_E_WRITE_TOO_MANY",
     "An attempt was made to write more data than would fit in the target object"},
    {0x80100029, "SCARD_E_BAD_SEEK", "An error occurred in setting the smart card file object pointer"},
    {0x8010002A, "SCARD_E_INVALID_CHV", "The supplied PIN is incorrect"},
    {0x8010002B, "SCARD_E_UNKNOWN_RES_MNG", "An unrecognized error code was returned"},
    {0x8010002C, "SCARD_E_NO_SUCH_CERTIFICATE", "The requested certificate does not exist"},
    {0x8010002D, "SCARD_E_CERTIFICATE_UNAVAILABLE", "The requested certificate could not be obtained"},
    {0x8010002E, "SCARD_E_NO_READERS_AVAILABLE", "Cannot find a smart card reader"},
    {0x8010002F, "SCARD_E_COMM_DATA_LOST", "A communications error with the smart card has been detected"},
    {0x80100030, "SCARD_E_NO_KEY_CONTAINER", "The requested key container does not exist on the smart card"},
    {0x80100031, "SCARD_E_SERVER_TOO_BUSY", "The smart card resource manager is too busy to complete this operation"},
    {0x80100032, "SCARD_E_PIN_CACHE_EXPIRED", "The smart card PIN cache has expired"},
    {0x80100033, "SCARD_E_NO_PIN_CACHE", "The smart card PIN cannot be cached"},
    {0x80100034, "SCARD_E_READ_ONLY_CARD", "The smart card is read-only and cannot be written to"},
    {0x80100065, "SCARD_W_UNSUPPORTED_CARD",
     "The reader cannot communicate with the card, due to ATR string configuration conflicts"},
    {0x80100066, "SCARD_W_UNRESPONSIVE_CARD", "The smart card is not responding to a reset"},
    {0x80100067, "SCARD_W_UNPOWERED_CARD",
     "Power has been removed from the smart card, so that further communication is not possible"},
    {0x80100068, "SCARD_W_RESET_CARD", "The smart card has been reset, so any shared state information is invalid"},
    {0x80100069, "SCARD_W_REMOVED_CARD", "The smart card has been removed, so further communication is not possible"},
    {0x8010006A, "SCARD_W_SECURITY_VIOLATION", "Access was denied because of a security violation"},
    {0x8010006B, "SCARD_W_WRONG_CHV", "The card cannot be accessed because the wrong PIN was presented"},
    {0x8010006C, "SCARD_W_CHV_BLOCKED",
     "The card cannot be accessed because the maximum number of PIN entry attempts has been reached"},
    {0x8010006D, "SCARD_W_EOF", "The end of the smart card file has been reached"},
    {0x8010006E, "SCARD_W_CANCELLED_BY_USER", "The action was canceled by the user"},
    {0x8010006F, "SCARD_W_CARD_NOT_AUTHENTICATED", "No PIN was presented to the smart card"},
    {0x80100070, "SCARD_W_CACHE_ITEM_NOT_FOUND", "The requested item could not be found in the cache"},
    {0x80100071, "SCARD_W_CACHE_ITEM_STALE", "The requested cache item is too old and was deleted from the cache"},
    {0x80100072, "SCARD_W_CACHE_ITEM_TOO_BIG",
     "The new cache item exceeds the maximum per-item size defined for the cache"},
};

// Binary search, so a row added out of code order could make lookups of other codes fail as well.
// The result points into the static table and is null for a code without a row.
const PcscEntry* find_pcsc(std::uint32_t code) {
  const auto* end = std::end(kPcscCodes);
  const auto* it = std::lower_bound(std::begin(kPcscCodes), end, code,
                                    [](const PcscEntry& e, std::uint32_t c) { return e.code < c; });
  // lower_bound gives the first row whose code is not below the wanted one, which need not be a
  // match: 0x80100040 falls into the gap after 0x80100034 and lands on 0x80100065, so the codes
  // are compared. A code above the last row gives `end`, which must be ruled out before it is
  // dereferenced.
  return it != end && it->code == code ? it : nullptr;
}

// Keeps a missing text apart from an empty one: no value gives None without quotes, an empty
// string still gives Some(...).
std::string optional_debug(const std::optional<std::string>& s) { return s ? "Some(" + debug_quote(*s) + ")" : "None"; }

// Debug form of the message-and-cause failures: Name { message: "...", cause: None }.
template <class F>
std::string text_failure_debug(std::string_view name, const F& f) {
  // Doubled braces are fmt's escape for a literal brace. `f` may be of any type with a `message`
  // string and an optional `cause` string; the type's name has to be passed in by the caller.
  return fmt::format("{} {{ message: {}, cause: {} }}", name, debug_quote(f.message), optional_debug(f.cause));
}

// Joins several lambdas into one callable for std::visit by inheriting from each and bringing all
// their call operators into one overload set. A lambda that names the exact type wins over a
// `const auto&` one, so the generic lambda in the visits below takes just the alternatives not
// listed by name, wherever it stands in the list.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Lets `Overloaded{...}` deduce its base classes from the lambdas in the braces, whose types
// cannot be written out.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

#ifdef _WIN32
// One text reachable by two keys: `errc` matches codes of the generic category, `windows` matches
// codes of the system category.
struct SocketText {
  std::errc errc;
  int windows;  // the Winsock (or Win32) code Windows reports for it
  std::string_view text;  // glibc's strerror text
};

// Searched from the top, first match wins. `timed_out` stands in two rows because two Windows
// codes mean a time-out; a generic code stops at the first of them, and both carry the same text,
// so their order does not matter.
constexpr SocketText kSocketTexts[] = {
    {std::errc::operation_would_block, WSAEWOULDBLOCK, "Resource temporarily unavailable"},
    {std::errc::operation_in_progress, WSAEINPROGRESS, "Operation now in progress"},
    {std::errc::connection_already_in_progress, WSAEALREADY, "Operation already in progress"},
    {std::errc::not_a_socket, WSAENOTSOCK, "Socket operation on non-socket"},
    {std::errc::destination_address_required, WSAEDESTADDRREQ, "Destination address required"},
    {std::errc::message_size, WSAEMSGSIZE, "Message too long"},
    {std::errc::wrong_protocol_type, WSAEPROTOTYPE, "Protocol wrong type for socket"},
    {std::errc::no_protocol_option, WSAENOPROTOOPT, "Protocol not available"},
    {std::errc::protocol_not_supported, WSAEPROTONOSUPPORT, "Protocol not supported"},
    {std::errc::operation_not_supported, WSAEOPNOTSUPP, "Operation not supported"},
    {std::errc::address_family_not_supported, WSAEAFNOSUPPORT, "Address family not supported by protocol"},
    {std::errc::address_in_use, WSAEADDRINUSE, "Address already in use"},
    {std::errc::address_not_available, WSAEADDRNOTAVAIL, "Cannot assign requested address"},
    {std::errc::network_down, WSAENETDOWN, "Network is down"},
    {std::errc::network_unreachable, WSAENETUNREACH, "Network is unreachable"},
    {std::errc::network_reset, WSAENETRESET, "Network dropped connection on reset"},
    {std::errc::connection_aborted, WSAECONNABORTED, "Software caused connection abort"},
    {std::errc::connection_reset, WSAECONNRESET, "Connection reset by peer"},
    {std::errc::no_buffer_space, WSAENOBUFS, "No buffer space available"},
    {std::errc::already_connected, WSAEISCONN, "Transport endpoint is already connected"},
    {std::errc::not_connected, WSAENOTCONN, "Transport endpoint is not connected"},
    {std::errc::timed_out, WSAETIMEDOUT, "Connection timed out"},
    {std::errc::connection_refused, WSAECONNREFUSED, "Connection refused"},
    {std::errc::host_unreachable, WSAEHOSTUNREACH, "No route to host"},
    {std::errc::operation_canceled, ERROR_OPERATION_ABORTED, "Operation canceled"},
    {std::errc::timed_out, ERROR_SEM_TIMEOUT, "Connection timed out"},
};
#endif

}  // namespace

std::string error_code_text(const std::error_code& code) {
#ifdef _WIN32
  // The same number means different things in the two categories, so the category decides which
  // key of a row is compared. WSAETIMEDOUT (10060) counts only as a system code; a generic code
  // with that value would not match the row through `windows`.
  const bool generic = code.category() == std::generic_category();
  const bool system = code.category() == std::system_category();
  for (const auto& e : kSocketTexts) {
    if ((generic && code.value() == static_cast<int>(e.errc)) || (system && code.value() == e.windows)) {
      return std::string(e.text);
    }
  }
#endif
  // Reached on other platforms for every code, and on Windows for codes without a row and for
  // further categories: the category's own message is used as it is.
  return code.message();
}

// A std::error_code is true when its value is not zero, whatever its category. The context is
// therefore shown only for value 0; with a real code it is left out here and appears in the debug
// form alone.
std::string IoFailure::display() const { return code ? error_code_text(code) : context; }

// Shows all parts, whether or not there is a code. For value 0 the message is left empty, since
// asking the category would give a text for "no error" that reads as if it described this failure.
// A default-made code still prints its category, "system".
std::string IoFailure::debug() const {
  return fmt::format("IoFailure {{ code: {}, category: {}, message: {}, context: {} }}", code.value(),
                     debug_quote(code.category().name()), debug_quote(code ? error_code_text(code) : std::string()),
                     debug_quote(context));
}

// Code 0 is in the table too, so it reads "No error was encountered" and does not fall through to
// the unknown-code text.
std::string PcscFailure::display() const {
  if (const auto text = pcsc_code_text(code)) {
    return std::string(*text);
  }
  // Eight upper-case hex digits padded with zeros, so 0x1F is shown as 0x0000001F.
  return fmt::format("Unknown PC/SC return code 0x{:08X}", code);
}

// The symbolic name is printed without quotes, as in PcscFailure { code: 0x8010000C, name:
// SCARD_E_NO_SMARTCARD }. For a code outside the table the name field is dropped altogether, not
// printed as None.
std::string PcscFailure::debug() const {
  if (const auto name = pcsc_code_name(code)) {
    return fmt::format("PcscFailure {{ code: 0x{:08X}, name: {} }}", code, *name);
  }
  return fmt::format("PcscFailure {{ code: 0x{:08X} }}", code);
}

// The view refers to the static table, so it outlives the failure it was asked for.
std::optional<std::string_view> pcsc_code_text(std::uint32_t code) {
  const PcscEntry* e = find_pcsc(code);
  return e ? std::optional(e->text) : std::nullopt;
}

std::optional<std::string_view> pcsc_code_name(std::uint32_t code) {
  const PcscEntry* e = find_pcsc(code);
  return e ? std::optional(e->name) : std::nullopt;
}

// The message types are private to LpfrError, so callers build a message variant through this
// factory and the two below. The three types have the same member and differ only in their Kind
// parameter; that makes them distinct alternatives, and the constructor deduces the kind from the
// type passed. The message is stored without its prefix, which display() adds.
LpfrError LpfrError::smartcard(std::string message) { return LpfrError(SmartcardText{std::move(message)}); }

LpfrError LpfrError::cert_parse(std::string message) { return LpfrError(CertParseText{std::move(message)}); }

LpfrError LpfrError::database(std::string message) { return LpfrError(DatabaseText{std::move(message)}); }

// Four component failures hold a ready message and have no display() of their own, so they are
// listed by name, as are the three message variants with their prefixes. Every other alternative
// reaches the last lambda, which calls display() on it; an alternative added to the variant
// without that method or a lambda here will not compile. All branches must return std::string,
// because std::visit needs one common type.
std::string LpfrError::display() const {
  return std::visit(Overloaded{
                        [](const RuntimeFailure& f) { return f.message; },
                        [](const HttpFailure& f) { return f.message; },
                        [](const SqlFailure& f) { return f.message; },
                        [](const MigrateFailure& f) { return f.message; },
                        [](const SmartcardText& t) { return "Smartcard error: " + t.message; },
                        [](const CertParseText& t) { return "Certificate parse error: " + t.message; },
                        [](const DatabaseText& t) { return "Database error: " + t.message; },
                        [](const auto& f) { return f.display(); },
                    },
                    v_);
}

// The generic branch spells out an empty std::optional<std::string> because a bare std::nullopt
// would be a different return type from the other branches, and std::visit rejects that. The cause
// is a copy and stays valid after the error is gone.
std::optional<std::string> LpfrError::cause() const {
  return std::visit(Overloaded{
                        [](const RuntimeFailure& f) { return f.cause; },
                        [](const HttpFailure& f) { return f.cause; },
                        [](const SqlFailure& f) { return f.cause; },
                        [](const MigrateFailure& f) { return f.cause; },
                        [](const auto&) { return std::optional<std::string>(); },
                    },
                    v_);
}

// Builds the payload first and then wraps it in the kind's name. An SqlFailure with code 5,
// message "locked" and no cause gives Sql(SqlFailure { code: 5, message: "locked", cause: None }).
// The message variants show only the quoted text, without the prefix of the display form.
std::string LpfrError::debug() const {
  const std::string payload =
      std::visit(Overloaded{
                     [](const RuntimeFailure& f) { return text_failure_debug("RuntimeFailure", f); },
                     [](const HttpFailure& f) { return text_failure_debug("HttpFailure", f); },
                     [](const SqlFailure& f) {
                       // Written out here because the shared helper prints only message and cause
                       // and would lose the engine's result code.
                       return fmt::format("SqlFailure {{ code: {}, message: {}, cause: {} }}", f.code,
                                          debug_quote(f.message), optional_debug(f.cause));
                     },
                     [](const MigrateFailure& f) { return text_failure_debug("MigrateFailure", f); },
                     [](const json::Error& e) {
                       // Listed by name so that line and column appear as separate fields; the
                       // generic lambda would call the type's own debug() instead.
                       return fmt::format("json::Error {{ message: {}, line: {}, column: {} }}", debug_quote(e.message),
                                          e.line, e.column);
                     },
                     [](const SmartcardText& t) { return debug_quote(t.message); },
                     [](const CertParseText& t) { return debug_quote(t.message); },
                     [](const DatabaseText& t) { return debug_quote(t.message); },
                     [](const auto& f) { return f.debug(); },
                 },
                 v_);
  // The outer name comes from the variant's index, so it is right only while the alternatives
  // stand in the order of Kind.
  return fmt::format("{}({})", kind_name(kind()), payload);
}

// Kind and cause are not part of the JSON; a reader of it gets the display text alone.
std::string LpfrError::to_json() const { return json::quote(display()); }

// The lambdas take references, so the pointer is to the string inside this error, not to a copy.
// It must not be used after the error is destroyed or assigned to. The null is cast to the pointer
// type because a plain nullptr would give that branch another return type.
const std::string* LpfrError::message() const {
  return std::visit(Overloaded{
                        [](const SmartcardText& t) { return &t.message; },
                        [](const CertParseText& t) { return &t.message; },
                        [](const DatabaseText& t) { return &t.message; },
                        [](const auto&) { return static_cast<const std::string*>(nullptr); },
                    },
                    v_);
}

// Has no default label, which lets compilers warn when a kind is added without a case. The names
// appear in the debug text, so renaming one changes that output.
std::string_view kind_name(LpfrError::Kind kind) {
  switch (kind) {
    case LpfrError::Kind::Io:
      return "Io";
    case LpfrError::Kind::Runtime:
      return "Runtime";
    case LpfrError::Kind::Pcsc:
      return "Pcsc";
    case LpfrError::Kind::Json:
      return "Json";
    case LpfrError::Kind::FromHex:
      return "FromHex";
    case LpfrError::Kind::ParseInt:
      return "ParseInt";
    case LpfrError::Kind::Http:
      return "Http";
    case LpfrError::Kind::Sql:
      return "Sql";
    case LpfrError::Kind::Migrate:
      return "Migrate";
    case LpfrError::Kind::SmartcardError:
      return "SmartcardError";
    case LpfrError::Kind::CertParse:
      return "CertParse";
    case LpfrError::Kind::TimeParse:
      return "TimeParse";
    case LpfrError::Kind::Base64Decode:
      return "Base64Decode";
    case LpfrError::Kind::DatabaseError:
      return "DatabaseError";
  }
  // Only a value outside the enumerators gets here; the return keeps the function from running off
  // its end.
  return "DatabaseError";
}

}  // namespace lpfr
