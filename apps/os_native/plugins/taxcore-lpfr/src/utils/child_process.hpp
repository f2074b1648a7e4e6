// A child process with piped standard input, output and error, a time bound, and an optional secret
// handed over through a channel that only the child can read: an inherited pipe on Linux, a named pipe
// that only the current user may open, and only once, on Windows. Nothing here logs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "error.hpp"

namespace lpfr {

inline constexpr std::size_t kSecretLimit = 1024;     // bytes of a secret
inline constexpr std::size_t kOutputLimit = 1 << 20;  // bytes kept of each output; the rest is read and dropped

// The secret's channel, made before the child starts so that its name can go into the arguments.
class SecretChannel {
 public:
  // Failure: LpfrError::Io (also for a secret longer than kSecretLimit). The caller wipes its own copy.
  [[nodiscard]] static Result<SecretChannel> open(std::string_view secret);
  SecretChannel(SecretChannel&&) noexcept;
  SecretChannel& operator=(SecretChannel&&) noexcept;
  SecretChannel(const SecretChannel&) = delete;
  SecretChannel& operator=(const SecretChannel&) = delete;
  ~SecretChannel();

  // Where the child reads the secret, in the openssl tool's pass-phrase source syntax: "fd:3" on
  // Linux, "file:" and the pipe's name on Windows. Holds no part of the secret.
  [[nodiscard]] const std::string& source() const;

  struct Impl;

 private:
  explicit SecretChannel(std::unique_ptr<Impl> impl);
  friend class ChildProcess;
  std::unique_ptr<Impl> impl_;
};

struct ChildSpec {
  std::filesystem::path program;       // started as it is; no search in PATH
  std::vector<std::string> arguments;  // after the program's name, each one argument as it stands
  // Added to the program's own environment; a variable of the same name is replaced.
  std::vector<std::pair<std::string, std::string>> environment;
  SecretChannel* secret = nullptr;  // must outlive the run; serves one child only
};

struct ChildRun {
  enum class End : std::uint8_t {
    Exited,    // `code` is the exit status
    Signaled,  // `code` is the signal that ended it (Linux only)
    TimedOut,  // the time bound passed; the child was ended by its process id
  };
  End end = End::Exited;
  int code = 0;
  std::string out;  // standard output, at most kOutputLimit bytes
  std::string err;  // standard error, likewise
  // Set when the input could not be written whole (the child closed its standard input early).
  std::optional<std::error_code> input_error;
};

// A first phase of a run, ended by a text on the child's standard error.
struct ChildWatch {
  std::string err_marker;
  // The phase's own bound: a child that has not written the marker by then is ended (End::TimedOut).
  std::chrono::milliseconds bound{0};
  // Called once, on the collecting thread, as soon as the marker has arrived.
  std::function<void()> seen;
};

class ChildProcess {
 public:
  // Starts the program with the working folder of this process and no console window.
  // Failure: LpfrError::Io.
  [[nodiscard]] static Result<ChildProcess> start(const ChildSpec& spec);
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is ended by its process id and reaped.
  ~ChildProcess();

  [[nodiscard]] std::int64_t id() const;

  // Writes `input` to the child's standard input and closes it while collecting standard output and
  // error, until the child has exited and both outputs have ended, or `bound` has passed: the child is
  // then ended by its process id and reaped (End::TimedOut). A failed write does not stop the
  // collection; it is reported in `input_error`. Failure (LpfrError::Io): waiting or reading failed;
  // the child is ended and reaped then too. With a `watch`, its bound holds until its marker arrives.
  // Call once.
  [[nodiscard]] Result<ChildRun> communicate(std::string_view input, std::chrono::milliseconds bound,
                                             const ChildWatch* watch = nullptr);

  struct Impl;

 private:
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lpfr
