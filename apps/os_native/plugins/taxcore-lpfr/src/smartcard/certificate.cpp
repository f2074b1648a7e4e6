#include "smartcard/certificate.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "codec/unicode_text.hpp"
#include "smartcard/smartcard.hpp"
#include "utils/identity.hpp"

namespace lpfr {
namespace {

bool valid_utf8(std::span<const std::uint8_t> s) {
  return pos_api::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

}  // namespace

// ---- The certificate

namespace {

constexpr std::string_view kTaxcoreArc = "1.3.6.1.4.1.49952.";
constexpr std::string_view kExtendedKeyUsage = "2.5.29.37";

std::string as_text(std::span<const std::uint8_t> s) { return std::string(s.begin(), s.end()); }

struct Tlv {
  std::uint8_t tag = 0;
  std::size_t header = 0;  // tag and length bytes
  std::size_t length = 0;  // content bytes
};

// Tag and length of the DER value at the start of `b`, when the length form is accepted and the
// content fits.
std::optional<Tlv> read_tlv(std::span<const std::uint8_t> b) {
  if (b.size() < 2) {
    return std::nullopt;
  }
  Tlv t{b[0], 2, 0};
  const std::uint8_t first = b[1];
  if (first < 0x80) {
    t.length = first;
  } else if (first >= 0x81 && first <= 0x84) {
    const std::size_t n = first - 0x80u;
    if (b.size() < 2 + n) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < n; ++i) {
      t.length = (t.length << 8) | b[2 + i];
    }
    t.header = 2 + n;
  } else {
    return std::nullopt;
  }
  if (t.length > b.size() - t.header) {
    return std::nullopt;
  }
  return t;
}

// The content of an extension value that is exactly one DER string, else nothing.
std::optional<std::string> single_der_string(std::span<const std::uint8_t> b) {
  const auto t = read_tlv(b);
  if (!t || t->header + t->length != b.size()) {
    return std::nullopt;
  }
  if (t->tag != V_ASN1_OCTET_STRING && t->tag != V_ASN1_UTF8STRING && t->tag != V_ASN1_PRINTABLESTRING &&
      t->tag != V_ASN1_IA5STRING) {
    return std::nullopt;
  }
  const auto content = b.subspan(t->header, t->length);
  if (!valid_utf8(content)) {
    return std::nullopt;
  }
  return as_text(content);
}

std::string extension_text(std::span<const std::uint8_t> raw) {
  if (auto inner = single_der_string(raw)) {
    return *inner;
  }
  if (valid_utf8(raw)) {
    return as_text(raw);
  }
  std::string text = decode_der_text(raw).value_or(std::string());
  if (text.empty()) {
    text = printable_ascii(raw);
  }
  return text;
}

std::string oid_text(const ASN1_OBJECT* obj) {
  char small[128];
  const int n = OBJ_obj2txt(small, sizeof small, obj, 1);
  if (n < 0) {
    return {};
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    return std::string(small, static_cast<std::size_t>(n));
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  OBJ_obj2txt(big.data(), n + 1, obj, 1);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

// The parser's text for the latest failure, as "library: reason".
std::string openssl_error_text() {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0) {
    return "malformed input";
  }
  const char* lib = ERR_lib_error_string(e);
  const char* reason = ERR_reason_error_string(e);
  if (lib != nullptr && reason != nullptr) {
    return fmt::format("{}: {}", lib, reason);
  }
  return reason != nullptr ? std::string(reason) : fmt::format("error 0x{:08X}", e);
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// Subject attribute types and the identity text each one fills.
constexpr std::array<std::pair<std::string_view, std::string TaxpayerInfo::*>, 10> kSubjectFields{{
    {"2.5.4.5", &TaxpayerInfo::uid},                   // serialNumber
    {"2.5.4.3", &TaxpayerInfo::common_name},           // commonName
    {"2.5.4.42", &TaxpayerInfo::given_name},           // givenName
    {"2.5.4.4", &TaxpayerInfo::surname},               // surname
    {"2.5.4.11", &TaxpayerInfo::organizational_unit},  // organizationalUnitName
    {"2.5.4.10", &TaxpayerInfo::organization},         // organizationName
    {"2.5.4.9", &TaxpayerInfo::street},                // streetAddress
    {"2.5.4.7", &TaxpayerInfo::locality},              // localityName
    {"2.5.4.8", &TaxpayerInfo::state},                 // stateOrProvinceName
    {"2.5.4.6", &TaxpayerInfo::country},               // countryName
}};

std::string* subject_field(TaxpayerInfo& t, std::string_view oid) {
  for (const auto& [id, member] : kSubjectFields) {
    if (id == oid) {
      return &(t.*member);
    }
  }
  return nullptr;
}

std::span<const std::uint8_t> bytes_of(const ASN1_STRING* s) {
  return {ASN1_STRING_get0_data(s), static_cast<std::size_t>(std::max(ASN1_STRING_length(s), 0))};
}

}  // namespace

std::optional<std::string> decode_der_text(std::span<const std::uint8_t> bytes) {
  const auto t = read_tlv(bytes);
  if (!t) {
    return std::nullopt;
  }
  const auto content = bytes.subspan(t->header, t->length);
  if (!valid_utf8(content)) {
    return std::nullopt;
  }
  return as_text(content);
}

std::vector<std::uint32_t> oid_components(std::string_view text) {
  std::vector<std::uint32_t> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (piece.starts_with('+')) {
      piece.remove_prefix(1);
    }
    if (!piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      std::uint64_t v = 0;
      bool fits = true;
      for (const char c : piece) {
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFu) {
          fits = false;
          break;
        }
      }
      if (fits) {
        out.push_back(static_cast<std::uint32_t>(v));
      }
    }
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  return out;
}

std::string printable_ascii(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (b >= 0x20 && b <= 0x7E) {
      out += static_cast<char>(b);
    }
  }
  return out;
}

Result<CardCertificate> read_card_certificate_der(std::span<const std::uint8_t> der) {
  ERR_clear_error();
  const unsigned char* p = der.data();
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) {
    return tl::unexpected(LpfrError::smartcard("Failed to parse certificate: " + openssl_error_text()));
  }

  CardCertificate out;
  TaxpayerInfo& info = out.taxpayer;
  const X509_NAME* subject = X509_get_subject_name(cert.get());
  const int entries = subject != nullptr ? X509_NAME_entry_count(subject) : 0;
  for (int i = 0; i < entries; ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(subject, i);
    std::string* field = subject_field(info, oid_text(X509_NAME_ENTRY_get_object(e)));
    if (field == nullptr) {
      continue;
    }
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(e);
    const int type = ASN1_STRING_type(value);
    if (type != V_ASN1_UTF8STRING && type != V_ASN1_NUMERICSTRING && type != V_ASN1_PRINTABLESTRING &&
        type != V_ASN1_IA5STRING) {
      continue;
    }
    const auto bytes = bytes_of(value);
    if (valid_utf8(bytes)) {
      *field = as_text(bytes);
    }
  }
  if (info.uid.empty()) {
    return tl::unexpected(LpfrError::smartcard("Could not extract UID from certificate"));
  }
  if (auto ok = validate_uid(info.uid); !ok) {
    return tl::unexpected(LpfrError::smartcard(
        fmt::format("Extracted UID failed validation: {} (UID: '{}')", ok.error().display(), info.uid)));
  }

  // The extended key usage purpose under the TaxCore arc names the two extensions.
  const int count = X509_get_ext_count(cert.get());
  std::string eku;
  for (int i = 0; i < count && eku.empty(); ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert.get(), i);
    if (oid_text(X509_EXTENSION_get_object(ext)) != kExtendedKeyUsage) {
      continue;
    }
    const auto raw = bytes_of(X509_EXTENSION_get_data(ext));
    const unsigned char* q = raw.data();
    EXTENDED_KEY_USAGE* purposes = d2i_EXTENDED_KEY_USAGE(nullptr, &q, static_cast<long>(raw.size()));
    if (purposes == nullptr) {
      return tl::unexpected(LpfrError::cert_parse("DER parse error: " + openssl_error_text()));
    }
    for (int k = 0; k < sk_ASN1_OBJECT_num(purposes); ++k) {
      std::string text = oid_text(sk_ASN1_OBJECT_value(purposes, k));
      if (text.starts_with(kTaxcoreArc)) {
        eku = std::move(text);
        break;
      }
    }
    EXTENDED_KEY_USAGE_free(purposes);
  }
  std::string tin_oid;
  std::string api_oid;
  if (!eku.empty()) {
    const auto c = oid_components(eku);
    if (c.size() >= 4) {
      const std::uint32_t a = c[c.size() - 4];
      const std::uint32_t b = c[c.size() - 3];
      tin_oid = fmt::format("{}{}.{}.6", kTaxcoreArc, a, b);
      api_oid = fmt::format("{}{}.{}.5", kTaxcoreArc, a, b);
    }
  }

  std::string tin;
  for (int i = 0; i < count && !tin_oid.empty(); ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert.get(), i);
    const std::string id = oid_text(X509_EXTENSION_get_object(ext));
    if (id == tin_oid) {
      tin = extension_text(bytes_of(X509_EXTENSION_get_data(ext)));
    } else if (id == api_oid) {
      out.api_url = extension_text(bytes_of(X509_EXTENSION_get_data(ext)));
    }
  }
  if (tin.empty() && out.api_url.empty()) {
    return tl::unexpected(LpfrError::cert_parse("TIN and API_URL OIDs not found in certificate"));
  }
  if (tin.empty()) {
    card_logger()->warn("TIN from the certificate is empty");
  } else if (auto ok = validate_tin(tin); !ok) {
    card_logger()->warn("TIN from the certificate failed validation: {}", ok.error().display());
  } else {
    info.tin = std::move(tin);
  }
  return out;
}

Result<TaxpayerInfo> parse_certificate(Smartcard& sc, std::span<const std::uint8_t> der) {
  auto read = read_card_certificate_der(der);
  if (!read) {
    return tl::unexpected(std::move(read.error()));
  }
  if (!read->api_url.empty()) {
    sc.set_api_url(std::move(read->api_url));
  }
  return std::move(read->taxpayer);
}

Result<std::vector<std::uint8_t>> require_arp_payload(std::optional<std::vector<std::uint8_t>> payload) {
  if (!payload) {
    return tl::unexpected(LpfrError::smartcard("Start Audit returned no ARP payload"));
  }
  return std::move(*payload);
}

}  // namespace lpfr
