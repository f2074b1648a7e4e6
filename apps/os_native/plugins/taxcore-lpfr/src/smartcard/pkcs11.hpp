// The PKCS#11 side of the TaxCore card: module search, session, login and certificate objects.
// Log lines go to "lpfr::card"; the PIN never reaches one.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>
#include <cstdint>

#include "error.hpp"
#include "smartcard/secret.hpp"

namespace lpfr {

namespace pkcs11 {

using SlotId = unsigned long;        // CK_SLOT_ID
using ObjectHandle = unsigned long;  // CK_OBJECT_HANDLE

class Library;  // the loaded, initialised module; finalised and unloaded when its last holder goes

// An open session; closed when destroyed. Keeps its module loaded.
class Session {
 public:
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // C_Login as the user with the PIN's bytes. Failure: SmartcardError "Failed to login: " and the
  // module's return value.
  [[nodiscard]] Result<void> login(const SecretText& pin);
  // Every certificate object, in the module's order (C_FindObjects asked for 10 at a time).
  // Failure: SmartcardError "Failed to find certificate objects: " and the module's return value.
  [[nodiscard]] Result<std::vector<ObjectHandle>> find_certificates();
  // CKA_VALUE of an object, read for its length and then for its bytes; nothing when the module
  // reports the attribute as unavailable. Failure: the module's return value as text.
  [[nodiscard]] tl::expected<std::optional<std::vector<std::uint8_t>>, std::string> read_value(ObjectHandle object);

 private:
  friend class Module;
  Session(std::shared_ptr<Library> library, unsigned long handle);
  std::shared_ptr<Library> library_;
  unsigned long handle_ = 0;  // CK_SESSION_HANDLE
};

// The result of the module search: the initialised module and the first slot holding a token.
class Module {
 public:
  Module(Module&&) noexcept;
  Module& operator=(Module&&) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module();

  [[nodiscard]] const std::filesystem::path& path() const;
  [[nodiscard]] SlotId slot() const { return slot_; }

  // C_OpenSession on the slot, serial and read-write, no callback. Failure: SmartcardError "Failed to
  // open session: " and the module's return value.
  [[nodiscard]] Result<Session> open_session() const;

 private:
  friend Result<Module> find_module_in(const std::vector<std::filesystem::path>& candidates);
  Module(std::shared_ptr<Library> library, SlotId slot);
  std::shared_ptr<Library> library_;
  SlotId slot_ = 0;
};

// The name of a PKCS#11 return value ("CKR_PIN_INCORRECT"), or "CKR_0x" and its hexadecimal digits.
[[nodiscard]] std::string return_value_text(unsigned long rv);

// The candidates in the order they are tried: TORVIK_PKCS11_MODULE when set and not empty (as it
// stands), "opensc-pkcs11.dll" in `folder` when one is given, then OpenSC's standard installation
// path. Duplicates stay.
[[nodiscard]] std::vector<std::filesystem::path> module_candidates(const std::optional<std::filesystem::path>& folder);

// Tries the candidates in order and returns the first that loads, initialises and sees a token; a
// candidate that fails is released before the next is tried. Failure: SmartcardError "No smartcard
// slots found (tried: ...)" once some candidate initialised, else "No usable PKCS#11 module (tried:
// ...)", with each failed candidate's path and reason joined by "; ".
[[nodiscard]] Result<Module> find_module_in(const std::vector<std::filesystem::path>& candidates);

}  // namespace pkcs11

// The module search over `pkcs11::module_candidates(folder)`.
[[nodiscard]] Result<pkcs11::Module> find_pkcs11_module(const std::optional<std::filesystem::path>& folder);

// The card certificate (DER) through the module: the search, a session on its slot, the user login,
// the certificate objects and the value of the first one. Refusals: those of the steps, then
// SmartcardError "No certificate objects found on smartcard", "No certificate data found" and
// "Failed to get certificate attributes: " with the module's text. The session is closed and the
// module released on every path.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_card_certificate(
    const std::optional<std::filesystem::path>& folder, const SecretText& pin);

// The conversions of the certificate export's intermediate results.
[[nodiscard]] Result<std::vector<std::uint8_t>> require_certificate_data(
    std::optional<std::vector<std::uint8_t>> value);
[[nodiscard]] Result<std::optional<std::vector<std::uint8_t>>> map_certificate_attributes_error(
    tl::expected<std::optional<std::vector<std::uint8_t>>, std::string> read);

}  // namespace lpfr
