// A card session for the token tests, and tool folders: a fake tool that records how it was run, and a
// wrapper that counts the runs of the real openssl tool.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "smartcard/token.hpp"
#include "support.hpp"

namespace lpfr::testing {

class TestSession final : public TokenSession {
 public:
  std::optional<TaxcoreToken> token;
  std::optional<StoredPin> pin;
  std::optional<std::string> uid;
  Result<std::filesystem::path> cert = std::filesystem::path("/data/TVKSIM01/cert.pem");
  std::function<Result<void>(const SecretText&)> on_reconnect = [](const SecretText&) { return Result<void>{}; };
  Timestamp clock{1893456000, 0};  // 2030-01-01T00:00:00Z
  int stores = 0;
  std::vector<std::string> reconnect_pins;

  // Connected to the fixture's card: PIN and UID of the same card, certificate file in place.
  static TestSession connected(std::string pin, std::filesystem::path cert_file) {
    TestSession s;
    s.pin = StoredPin{SecretText(pin), "TVKSIM01"};
    s.uid = "TVKSIM01";
    s.cert = std::move(cert_file);
    return s;
  }

  [[nodiscard]] std::optional<TaxcoreToken> stored_token() const override { return token; }
  void store_token(TaxcoreToken t) override {
    token = std::move(t);
    ++stores;
  }
  [[nodiscard]] std::optional<StoredPin> credentials() const override { return pin; }
  [[nodiscard]] std::optional<std::string> current_uid() const override { return uid; }
  [[nodiscard]] Result<std::filesystem::path> certificate_file() const override { return cert; }
  [[nodiscard]] Result<void> reconnect(const SecretText& p) override {
    reconnect_pins.emplace_back(p.reveal());
    return on_reconnect(p);
  }
  [[nodiscard]] Timestamp now() const override { return clock; }
};

// A tool folder whose "openssl" is a script: it appends a line to `runs`, writes its arguments (one a
// line) to `args`, its standard input to `stdin` and what it read on fd 3 to `fd3`, then prints
// `stdout.txt` and `stderr.txt` and ends with `exit_code` (a number, or "SEGV" to die on that signal).
class FakeTool {
 public:
  FakeTool() {
    write_file(dir_.path() / "openssl",
               "#!/bin/sh\n"
               "d=$(dirname \"$0\")\n"
               "echo run >> \"$d/runs\"\n"
               ": > \"$d/args\"; for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/args\"; done\n"
               "cat <&3 > \"$d/fd3\" 2>/dev/null\n"
               "cat > \"$d/stdin\"\n"
               "printf '%s' \"$OPENSSL_CONF\" > \"$d/conf\"\n"
               "cat \"$d/stdout.txt\"; cat \"$d/stderr.txt\" >&2\n"
               "code=$(cat \"$d/exit_code\")\n"
               "if [ \"$code\" = SEGV ]; then kill -SEGV $$; fi\n"
               "exit \"$code\"\n",
               std::filesystem::perms::owner_all);
    answer("", "", "0");
  }

  void answer(std::string_view out, std::string_view err, std::string_view exit_code) {
    write_file(dir_.path() / "stdout.txt", out);
    write_file(dir_.path() / "stderr.txt", err);
    write_file(dir_.path() / "exit_code", exit_code);
  }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
  [[nodiscard]] int runs() const {
    const std::string r = read_file(dir_.path() / "runs");
    return static_cast<int>(std::count(r.begin(), r.end(), '\n'));
  }
  [[nodiscard]] std::string file(const char* name) const { return read_file(dir_.path() / name); }

 private:
  TempDir dir_;
};

// A tool folder with the fixture's openssl.cnf and an "openssl" that counts its runs and then is the
// real tool (same process, so /proc shows the real tool's command line).
class CountingTool {
 public:
  explicit CountingTool(const Pki& pki) {
    std::filesystem::copy_file(pki.file("openssl/openssl.cnf"), dir_.path() / "openssl.cnf");
    write_file(dir_.path() / "openssl", "#!/bin/sh\necho run >> \"$(dirname \"$0\")/runs\"\nexec openssl \"$@\"\n",
               std::filesystem::perms::owner_all);
  }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
  [[nodiscard]] int runs() const {
    const std::string r = read_file(dir_.path() / "runs");
    return static_cast<int>(std::count(r.begin(), r.end(), '\n'));
  }

 private:
  TempDir dir_;
};

}  // namespace lpfr::testing
