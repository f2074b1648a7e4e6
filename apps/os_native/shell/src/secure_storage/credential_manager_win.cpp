// The credential store over the Windows Credential Manager: generic credentials of the current user,
// persisted for the enterprise (roaming) scope, with the secret bytes as given.
#include <windows.h>
#include <wincred.h>

#include <cstring>
#include <string>
#include <utility>

#include "torvik/shell/secure_storage.hpp"

namespace torvik::shell {
namespace {

constexpr DWORD kNotFound = 1168;         // ERROR_NOT_FOUND
constexpr DWORD kNoLogonSession = 1312;   // ERROR_NO_SUCH_LOGON_SESSION

// Sorts a Windows error code into a StoreFailure. Only 1312 becomes Kind::NoSession, which
// reason() in secure_storage.cpp words as the store being out of reach; every other code is
// Kind::Other, named or printed as a number.
StoreFailure failure(DWORD code) {
  switch (code) {
    case kNoLogonSession: return {StoreFailure::Kind::NoSession, "Windows ERROR_NO_SUCH_LOGON_SESSION"};
    case 87: return {StoreFailure::Kind::Other, "Windows ERROR_INVALID_PARAMETER"};
    case 1004: return {StoreFailure::Kind::Other, "Windows ERROR_INVALID_FLAGS"};
    case 2202: return {StoreFailure::Kind::Other, "Windows ERROR_BAD_USERNAME"};
    default: return {StoreFailure::Kind::Other, "Windows error code " + std::to_string(code)};
  }
}

// UTF-8 to a zero-terminated wide string; ERROR_INVALID_PARAMETER's failure for ill-formed input.
tl::expected<std::wstring, StoreFailure> wide(std::string_view text) {
  // MultiByteToWideChar fails when given a length of 0, so without this branch an empty user or
  // comment would come back as error 87.
  if (text.empty()) {
    return std::wstring();
  }
  // The first call only measures. As the length is passed explicitly, n does not count a
  // terminator; std::wstring supplies that itself, which c_str() and data() rely on later.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  if (n <= 0) {
    return tl::unexpected(failure(87));
  }
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

class CredentialManagerStore final : public CredentialStore {
 public:
  tl::expected<std::optional<SecretBytes>, StoreFailure> read(std::string_view target) override {
    auto name = wide(target);
    if (!name) {
      return tl::unexpected(std::move(name.error()));
    }
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(name->c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      const DWORD code = GetLastError();
      // An absent credential is a success holding an empty optional, so callers can tell it from a
      // store that failed.
      if (code == kNotFound) {
        return std::optional<SecretBytes>{};
      }
      return tl::unexpected(failure(code));
    }
    SecretBytes out(cred->CredentialBlob, cred->CredentialBlobSize);
    if (cred->CredentialBlob != nullptr) {
      // The blob is wiped before CredFree, while the memory may still be written. SecureZeroMemory
      // is used because a plain memset just before a free may be optimised away.
      SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    }
    CredFree(cred);
    return std::optional<SecretBytes>{std::move(out)};
  }

  tl::expected<void, StoreFailure> write(const Credential& c) override {
    // These three strings must live until CredWriteW returns, since cred holds bare pointers into
    // them. Ill-formed UTF-8 in any one of them gives the same failure, 87.
    auto target = wide(c.target);
    auto user = wide(c.user);
    auto comment = wide(c.comment);
    if (!target || !user || !comment) {
      return tl::unexpected(failure(87));
    }
    wchar_t no_alias[1] = {L'\0'};
    CREDENTIALW cred;
    // Clearing the whole structure gives the fields not assigned below, such as LastWritten, a
    // defined value.
    std::memset(&cred, 0, sizeof cred);
    cred.Flags = 0;
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target->data();
    cred.Comment = comment->data();
    cred.CredentialBlobSize = static_cast<DWORD>(c.secret->size());
    // CredWriteW only reads the blob; the API has no const pointer for it.
    cred.CredentialBlob = c.secret->empty() ? nullptr : const_cast<LPBYTE>(c.secret->data());
    cred.Persist = CRED_PERSIST_ENTERPRISE;
    cred.AttributeCount = 0;
    cred.Attributes = nullptr;
    cred.TargetAlias = no_alias;
    cred.UserName = user->data();
    if (!CredWriteW(&cred, 0)) {
      return tl::unexpected(failure(GetLastError()));
    }
    return {};
  }

  tl::expected<void, StoreFailure> remove(std::string_view target) override {
    auto name = wide(target);
    if (!name) {
      return tl::unexpected(std::move(name.error()));
    }
    if (!CredDeleteW(name->c_str(), CRED_TYPE_GENERIC, 0)) {
      const DWORD code = GetLastError();
      // Deleting something that is not there counts as done, so remove() can be repeated without
      // an error.
      if (code == kNotFound) {
        return {};
      }
      return tl::unexpected(failure(code));
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> platform_credential_store() { return std::make_shared<CredentialManagerStore>(); }

}  // namespace torvik::shell
