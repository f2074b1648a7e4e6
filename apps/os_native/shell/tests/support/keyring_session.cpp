/*
 * Builds a throwaway session in a temporary directory: it points the environment there, starts a
 * bus daemon, then a keyring daemon, and polls until each is usable. The mode decides how far
 * start goes before returning. Failures it detects end up in failure_ as text, so callers check
 * that after construction. The destructor stops the daemons and then deletes the directory.
 */
#include "tests/support/keyring_session.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace torvik::shell::testing {
namespace {

using namespace std::chrono_literals;

// Gives two characters per byte: 0xA7 becomes "a7", so 16 bytes make 32 characters.
std::string random_hex(std::size_t bytes) {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto b = static_cast<unsigned>(rd()) & 0xFF;
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

// Starts `argv` with stdout and stderr appended to `log`; stdin from `stdin_fd` when >= 0, else
// /dev/null. The pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log, int stdin_fd, int close_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  // The child must not keep the pipe's write end, or its own standard input would not reach end of
  // file.
  if (close_fd >= 0) {
    posix_spawn_file_actions_addclose(&fa, close_fd);
  }
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Sharing one open file keeps stdout and stderr in a single stream; opening the log must come
  // first, since this copies descriptor 1.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) {
    // The pointers refer to the strings in argv, which outlive the call; the list has to end with
    // a null pointer.
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

void stop(pid_t& pid) {
  // The guard matters because kill treats 0 and negative values as process groups, and -1 as every
  // process it may signal.
  if (pid <= 0) {
    return;
  }
  ::kill(pid, SIGTERM);
  // Allows 100 waits of 20 ms, about 2 seconds, for a clean exit before SIGKILL. Setting pid to -1
  // makes a second call do nothing.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// waitpid returns 0 only while the child is still running. Once it has exited, this call reaps it,
// and later calls get an error, so the answer stays false.
bool alive(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

// One D-Bus call on a private connection; the reply or null.
GVariant* call(GDBusConnection* c, const char* dest, const char* path, const char* iface, const char* method,
               GVariant* params) {
  // A floating params value is consumed by the call, while a non-null reply belongs to the caller,
  // who must unref it. Errors and a 2-second timeout both show up as null.
  return g_dbus_connection_call_sync(c, dest, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
                                     nullptr, nullptr);
}

// The Secret Service owns its name and the login collection is unlocked.
bool secrets_ready(GDBusConnection* c) {
  GVariant* owner = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", "org.freedesktop.secrets"));
  if (owner == nullptr) {
    return false;
  }
  gboolean has = FALSE;
  g_variant_get(owner, "(b)", &has);
  g_variant_unref(owner);
  // Asking the bus itself first avoids addressing a service that has not yet taken its name.
  if (!has) {
    return false;
  }
  GVariant* locked = call(c, "org.freedesktop.secrets", "/org/freedesktop/secrets/collection/login",
                          "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
  if (locked == nullptr) {
    return false;
  }
  GVariant* inner = nullptr;
  // Properties.Get wraps its result in a variant, so the boolean has to be unpacked from "(v)".
  // inner holds its own reference, released separately from locked.
  g_variant_get(locked, "(v)", &inner);
  const bool unlocked = inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) &&
                        !g_variant_get_boolean(inner);
  if (inner != nullptr) {
    g_variant_unref(inner);
  }
  g_variant_unref(locked);
  return unlocked;
}

}  // namespace

KeyringMode keyring_mode_from_env() {
  const char* m = std::getenv("TORVIK_KEYRING_MODE");
  // A string_view must not be built from a null pointer, so an unset variable is replaced by the
  // default here. Unrecognised values also end up as Keyring.
  const std::string_view mode = m != nullptr ? m : "keyring";
  if (mode == "bus-only") {
    return KeyringMode::BusOnly;
  }
  if (mode == "no-bus") {
    return KeyringMode::NoBus;
  }
  return KeyringMode::Keyring;
}

KeyringSession::KeyringSession(KeyringMode mode) : mode_(mode) { start(); }

void KeyringSession::start() {
  // mkdtemp overwrites the X characters in place, so it needs a writable buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "torvik-keyring-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    failure_ = "mkdtemp failed";
    return;
  }
  // Set only after the directory exists; the destructor takes an empty dir_ to mean there is
  // nothing to delete.
  dir_ = pattern;
  std::filesystem::create_directories(dir_ / "run");
  // A runtime directory is expected to be accessible to its owner alone.
  std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir_ / "data");
  const auto bus = dir_ / "bus";
  // The variables below are set before any spawn, because the daemons inherit this process's
  // environment. That also holds for NoBus, where the address is all the test gets.
  const std::string address = "unix:path=" + bus.string();
  ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  ::unsetenv("DISPLAY");  // no X11 autolaunch of another bus
  if (mode_ == KeyringMode::NoBus) {
    return;  // the address names a socket nobody listens on
  }

  // No <servicedir>: a name nobody owns is refused at once instead of activating a daemon.
  const auto config = dir_ / "session.conf";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the daemon reads it.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>"
                        << address
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  // --nofork keeps the spawned pid that of the daemon itself, which alive and stop depend on.
  bus_pid_ = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"}, dir_ / "dbus.log",
                   -1, -1);
  if (bus_pid_ < 0) {
    failure_ = "dbus-daemon did not start";
    return;
  }
  // Waits up to 250 times 20 ms, about 5 seconds, for the socket file.
  for (int i = 0; i < 250 && !std::filesystem::exists(bus); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  // The file alone is not enough: a daemon that exited after creating it would leave it behind.
  if (!std::filesystem::exists(bus) || !alive(bus_pid_)) {
    failure_ = "dbus-daemon did not listen (log: " + (dir_ / "dbus.log").string() + ")";
    return;
  }
  if (mode_ == KeyringMode::BusOnly) {
    return;
  }

  // Close-on-exec keeps both ends out of other child processes; the copy made onto descriptor 0 in
  // spawn does not inherit the flag.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    failure_ = "pipe failed";
    return;
  }
  keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                       dir_ / "keyring.log", fds[0], fds[1]);
  ::close(fds[0]);
  // The password reaches the daemon on its standard input only.
  const std::string password = random_hex(16);
  // The 32 characters fit in the pipe's buffer, so this does not wait for the daemon to read.
  // Closing the write end afterwards marks the end of the password.
  const bool written = ::write(fds[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
  ::close(fds[1]);
  if (keyring_pid_ < 0 || !written) {
    failure_ = "gnome-keyring-daemon did not start";
    return;
  }
  // A separate connection, not GLib's shared session bus object, so it can be closed here without
  // affecting code that later asks for the shared one. The message-bus flag makes GLib send the
  // initial Hello, which a bus requires.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (c == nullptr) {
    failure_ = "no connection to the test bus";
    return;
  }
  bool ready = false;
  // Up to 200 rounds with 50 ms pauses, about 10 seconds plus the time the calls take; a daemon
  // that exits ends the wait early.
  for (int i = 0; i < 200 && !ready && alive(keyring_pid_); ++i) {
    ready = secrets_ready(c);
    if (!ready) {
      std::this_thread::sleep_for(50ms);
    }
  }
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  if (!ready) {
    failure_ = "the Secret Service did not come up unlocked (log: " + (dir_ / "keyring.log").string() + ")";
  }
}

KeyringSession::~KeyringSession() {
  // The keyring goes first because it is a client of the bus, and both must be gone before the
  // directory holding their logs and data is removed.
  stop(keyring_pid_);
  stop(bus_pid_);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace torvik::shell::testing
