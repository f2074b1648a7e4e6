// A private D-Bus session for one test process: its own dbus-daemon (no service activation, so
// nothing starts behind the test's back) and, in the default mode, gnome-keyring's Secret Service
// unlocked with a password made per run and passed on a pipe. The process's environment points
// at it (DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, XDG_DATA_HOME) before anything uses the bus.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace torvik::shell::testing {

enum class KeyringMode {
  Keyring,  // bus + unlocked Secret Service
  BusOnly,  // a bus on which no Secret Service runs
  NoBus,    // the session bus address names a socket that does not exist
};

// From TORVIK_KEYRING_MODE: "keyring" (default), "bus-only", "no-bus".
[[nodiscard]] KeyringMode keyring_mode_from_env();

class KeyringSession {
 public:
  explicit KeyringSession(KeyringMode mode);
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;
  ~KeyringSession();

  // Empty when the session is up; else what went wrong.
  [[nodiscard]] const std::string& failure() const { return failure_; }
  [[nodiscard]] KeyringMode mode() const { return mode_; }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

 private:
  void start();
  KeyringMode mode_;
  std::filesystem::path dir_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  std::string failure_;
};

}  // namespace torvik::shell::testing
