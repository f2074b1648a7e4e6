/*
 * Starts a program with posix_spawn on three pipes, feeds its standard input while draining both
 * outputs from a single poll loop, and reaps it within a time bound. A secret is written into a
 * pipe of its own before the start and shows up in the child as a fixed descriptor. Control runs
 * from SecretChannel::open, when there is a secret, through start to communicate. The Impl of
 * ChildProcess owns the child's id and our pipe ends, and its destructor kills and reaps a child
 * that has not been reaped yet.
 */
#include "utils/child_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "utils/unique_fd.hpp"

extern char** environ;

namespace lpfr {
namespace {

// The descriptor on which the child finds the secret; 0 to 2 are its standard streams.
constexpr int kSecretFd = 3;
// Our own copies live above the child's numbers, so that dup2 onto 0..3 never meets itself (dup2 of a
// descriptor onto its own number would keep its close-on-exec flag).
constexpr int kLowestOwnFd = 10;

LpfrError io_error(int err, std::string context) {
  return LpfrError(IoFailure{std::error_code(err, std::generic_category()), std::move(context)});
}

// A close-on-exec pipe whose two ends are numbered kLowestOwnFd or above.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int raw[2] = {-1, -1};
  if (::pipe2(raw, O_CLOEXEC) != 0) {
    return tl::unexpected(io_error(errno, "creating a pipe"));
  }
  // Owned from here on, so the early return below closes both ends.
  UniqueFd ends[2] = {UniqueFd(raw[0]), UniqueFd(raw[1])};
  for (auto& end : ends) {
    if (end.get() < kLowestOwnFd) {
      // Takes the lowest free number from kLowestOwnFd up: a pipe end numbered 4 becomes 10, or 11
      // when 10 is in use. The assignment below then drops the low one.
      const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, kLowestOwnFd);
      if (moved < 0) {
        return tl::unexpected(io_error(errno, "creating a pipe"));
      }
      end = UniqueFd(moved);
    }
  }
  return std::pair<UniqueFd, UniqueFd>{std::move(ends[0]), std::move(ends[1])};
}

// The present flags are read first so that only O_NONBLOCK is added. The two ends of a pipe have
// separate status flags, so the child's end stays blocking.
bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Our environment with `added` put in place of same-named variables.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // "LANG=C" gives the name "LANG"; an entry without "=" counts as a name in full, because
    // substr then runs to the end.
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(added.begin(), added.end(), [&](const auto& kv) { return kv.first == name; });
    if (!replaced) {
      env.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : added) {
    env.push_back(name + "=" + value);
  }
  return env;
}

// The pointers lead into `texts`, which must stay alive and unchanged while they are used. The
// closing null is the end mark that argv and envp need.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) {
    out.push_back(t.data());
  }
  out.push_back(nullptr);
  return out;
}

// SIGPIPE blocked for the calling thread while it lives; a SIGPIPE raised by our own writes is taken
// back before the old mask returns, so that the process never dies of a child that left early.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was already waiting belongs to someone else; remembering it keeps the
    // destructor from swallowing it.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  ~SigpipeGuard() {
    if (raised_ && !was_pending_) {
      // A zero timeout takes the pending signal without waiting for one. This has to come before
      // the mask is restored, or the signal would be delivered at that moment.
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

// ---- SecretChannel

struct SecretChannel::Impl {
  UniqueFd read_end;  // the child's copy becomes kSecretFd
  std::string source;
};

SecretChannel::SecretChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header because destroying the unique_ptr needs the complete Impl.
SecretChannel::SecretChannel(SecretChannel&&) noexcept = default;
SecretChannel& SecretChannel::operator=(SecretChannel&&) noexcept = default;
SecretChannel::~SecretChannel() = default;

const std::string& SecretChannel::source() const { return impl_->source; }

Result<SecretChannel> SecretChannel::open(std::string_view secret) {
  // Nobody reads the pipe yet and its write end blocks, so a secret larger than the pipe's buffer
  // would hang the loop below. 1024 bytes pass; 1025 fail before a pipe is made.
  if (secret.size() > kSecretLimit) {
    return tl::unexpected(io_error(EMSGSIZE, "handing a secret to a child process"));
  }
  auto pipe = make_pipe();
  if (!pipe) {
    return tl::unexpected(std::move(pipe.error()));
  }
  // The whole secret fits the pipe's buffer, so it is written now and the write end closed: the child
  // reads it and then the end of the stream, and nobody else holds the pipe.
  std::size_t done = 0;
  while (done < secret.size()) {
    const ssize_t n = ::write(pipe->second.get(), secret.data() + done, secret.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write that returns 0 sets no errno, so EIO stands in for it.
    if (n <= 0) {
      return tl::unexpected(io_error(n < 0 ? errno : EIO, "handing a secret to a child process"));
    }
    done += static_cast<std::size_t>(n);
  }
  pipe->second.reset();
  auto impl = std::make_unique<Impl>();
  impl->read_end = std::move(pipe->first);
  impl->source = fmt::format("fd:{}", kSecretFd);
  return SecretChannel(std::move(impl));
}

// ---- ChildProcess

struct ChildProcess::Impl {
  pid_t pid = -1;  // -1 once reaped
  UniqueFd in;           // our ends
  UniqueFd out;
  UniqueFd err;

  // Ends the child by its id (never by name or group) and reaps it.
  void stop() {
    // After reaping, pid is -1, and kill(-1) would signal every process we have permission to
    // signal.
    if (pid <= 0) {
      return;
    }
    ::kill(pid, SIGKILL);
    // Until it is reaped, the child keeps its id, so the kill above cannot hit a process that took
    // the number over.
    reap_blocking();
  }

  int reap_blocking() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return status;
  }

  ~Impl() { stop(); }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
// Assigning over a child that still runs destroys its Impl, and so kills and reaps that child.
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

std::int64_t ChildProcess::id() const { return impl_ ? impl_->pid : -1; }

Result<ChildProcess> ChildProcess::start(const ChildSpec& spec) {
  auto in = make_pipe();
  // An error is passed down the chain, so the test of `err` covers all three pipes.
  auto out = in ? make_pipe() : tl::unexpected(in.error());
  auto err = out ? make_pipe() : tl::unexpected(out.error());
  if (!err) {
    return tl::unexpected(std::move(err.error()));
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    return tl::unexpected(io_error(rc, "starting " + spec.program.string()));
  }
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return tl::unexpected(io_error(rc, "starting " + spec.program.string()));
  }
  int rc = 0;
  // Keeps the first error. The later steps still run, but the spawn is skipped once rc is set.
  const auto step = [&rc](int r) {
    if (rc == 0) {
      rc = r;
    }
  };
  // The child carries out these actions in the order they are added, so the copies onto 0 to 3
  // must come before the closing, which also removes their sources from 10 up.
  step(posix_spawn_file_actions_adddup2(&actions, in->first.get(), STDIN_FILENO));
  step(posix_spawn_file_actions_adddup2(&actions, out->second.get(), STDOUT_FILENO));
  step(posix_spawn_file_actions_adddup2(&actions, err->second.get(), STDERR_FILENO));
  // Without a secret everything from 3 up is closed; with one, 3 stays and closing starts at 4. A
  // channel that has already served a child has no read end left and counts as no secret.
  int first_closed = kSecretFd;
  if (spec.secret != nullptr && spec.secret->impl_ && spec.secret->impl_->read_end) {
    step(posix_spawn_file_actions_adddup2(&actions, spec.secret->impl_->read_end.get(), kSecretFd));
    first_closed = kSecretFd + 1;
  }
  // Nothing else of ours reaches the child, whether or not it was opened close-on-exec.
  step(posix_spawn_file_actions_addclosefrom_np(&actions, first_closed));
  // The child starts with default signal handling and an empty mask, whatever this thread has.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  step(posix_spawnattr_setsigdefault(&attr, &all));
  step(posix_spawnattr_setsigmask(&attr, &none));
  // Without these flags posix_spawn would ignore both signal sets.
  step(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

  // argv and envp point into these two vectors, so neither may change or go away before
  // posix_spawn returns.
  std::vector<std::string> argv_texts;
  argv_texts.push_back(spec.program.string());
  argv_texts.insert(argv_texts.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<std::string> env_texts = child_environment(spec.environment);
  auto argv = c_strings(argv_texts);
  auto envp = c_strings(env_texts);

  pid_t pid = -1;
  if (rc == 0) {
    rc = posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Also reached when the spawn failed, so the channel is spent either way.
  if (spec.secret != nullptr && spec.secret->impl_) {
    spec.secret->impl_->read_end.reset();  // the child holds the only copy now
  }
  if (rc != 0) {
    return tl::unexpected(io_error(rc, "starting " + spec.program.string()));
  }

  // Only our ends move into Impl. The child's ends close with the local pairs on return; if we
  // kept a write end of its outputs, reading them would never reach the end of the stream.
  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  impl->in = std::move(in->second);
  impl->out = std::move(out->first);
  impl->err = std::move(err->first);
  return ChildProcess(std::move(impl));
}

Result<ChildRun> ChildProcess::communicate(std::string_view input, std::chrono::milliseconds bound,
                                          const ChildWatch* watch) {
  Impl& c = *impl_;
  ChildRun run;
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + bound;
  bool marked = watch == nullptr;
  // With a bound of 30 s and a watch bound of 5 s, time runs out at 5 s until the marker is seen
  // and at 30 s afterwards. Less than one millisecond left counts as 0, which means timed out. The
  // cap of 60 s only splits a long wait into several polls.
  const auto remaining_ms = [&]() -> int {
    const auto until = marked ? deadline : std::min(deadline, started + watch->bound);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
  };
  // The error number is passed by value, so the system calls in stop() cannot overwrite it.
  const auto fail = [&](int e, const char* what) -> Result<ChildRun> {
    c.stop();
    return tl::unexpected(io_error(e, what));
  };

  SigpipeGuard sigpipe;
  // With nothing to write, the child sees the end of its input at once.
  if (input.empty()) {
    c.in.reset();
  } else if (!set_nonblocking(c.in.get())) {
    return fail(errno, "writing to the child's standard input");
  }
  if (!set_nonblocking(c.out.get()) || !set_nonblocking(c.err.get())) {
    return fail(errno, "reading the child's output");
  }

  std::size_t written = 0;
  char buffer[8192];
  while (c.in || c.out || c.err) {
    pollfd fds[3];
    nfds_t n = 0;
    // Closed ends are left out of fds, so positions shift: once input is done, fds[0] is the
    // standard output. owners leads from a position back to its descriptor.
    UniqueFd* owners[3];
    for (auto [fd, events] :
         {std::pair{&c.in, short{POLLOUT}}, std::pair{&c.out, short{POLLIN}}, std::pair{&c.err, short{POLLIN}}}) {
      if (*fd) {
        fds[n] = pollfd{fd->get(), events, 0};
        owners[n++] = fd;
      }
    }
    const int wait = remaining_ms();
    if (wait == 0) {
      c.stop();
      run.end = ChildRun::End::TimedOut;
      return run;
    }
    const int ready = ::poll(fds, n, wait);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(errno, "waiting for the child's output");
    }
    for (nfds_t i = 0; i < n; ++i) {
      // Hang-up and error events count too, even without POLLIN or POLLOUT; the read or write
      // below then reports the end or the error. After a poll that timed out every entry is 0, and
      // the next round checks the time.
      if (fds[i].revents == 0) {
        continue;
      }
      UniqueFd& fd = *owners[i];
      if (&fd == &c.in) {
        const ssize_t w = ::write(fd.get(), input.data() + written, input.size() - written);
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
          continue;
        }
        if (w < 0) {
          // The failed write left a SIGPIPE pending on this thread; noting it lets the guard take
          // it back.
          if (errno == EPIPE) {
            sigpipe.raised();
          }
          run.input_error = std::error_code(errno, std::generic_category());
          fd.reset();
          continue;
        }
        written += static_cast<std::size_t>(w);
        // Closing is what tells the child that its input is complete; a child that reads to the
        // end would otherwise wait until the bound.
        if (written == input.size()) {
          fd.reset();
        }
        continue;
      }
      // One read per round, so a child that writes without pause cannot keep the loop from the
      // other streams or the time check.
      const ssize_t r = ::read(fd.get(), buffer, sizeof buffer);
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
        continue;
      }
      if (r < 0) {
        return fail(errno, "reading the child's output");
      }
      if (r == 0) {
        fd.reset();
        continue;
      }
      std::string& sink = &fd == &c.out ? run.out : run.err;
      // With 1,048,000 bytes kept and 8,192 read, 576 more are kept. Reading goes on when the sink
      // is full, because a full pipe would stall the child.
      const std::size_t keep =
          std::min(static_cast<std::size_t>(r), kOutputLimit - std::min(kOutputLimit, sink.size()));
      sink.append(buffer, keep);
      // Searches all the text kept so far and not just the new piece, so a marker split between
      // two reads is found.
      if (!marked && &sink == &run.err && run.err.find(watch->err_marker) != std::string::npos) {
        marked = true;
        if (watch->seen) {
          // Runs inside the loop: while it works nothing is collected and the time bound keeps
          // running.
          watch->seen();
        }
      }
    }
  }

  // Both outputs have ended; the child is exiting or has closed them and runs on.
  for (;;) {
    // WNOHANG with the short sleep below, since a blocking wait could not keep to the bound.
    int status = 0;
    const pid_t done = ::waitpid(c.pid, &status, WNOHANG);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done < 0) {
      return fail(errno, "waiting for the child to exit");
    }
    if (done == c.pid) {
      c.pid = -1;
      // A child ended by SIGKILL gives Signaled with code 9; one that calls exit(2) gives Exited
      // with code 2.
      if (WIFSIGNALED(status)) {
        run.end = ChildRun::End::Signaled;
        run.code = WTERMSIG(status);
      } else {
        run.end = ChildRun::End::Exited;
        run.code = WEXITSTATUS(status);
      }
      return run;
    }
    // If the marker never came, the shorter bound of the watch still applies here.
    if (remaining_ms() == 0) {
      c.stop();
      run.end = ChildRun::End::TimedOut;
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace lpfr
