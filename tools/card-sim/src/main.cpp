// torvik-card-sim: the TaxCore secure element behind pcscd's vpcd reader, for tests and demo runs.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "bytes.hpp"
#include "card.hpp"
#include "control.hpp"
#include "state.hpp"
#include "vpcd_link.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: torvik-card-sim --state FILE [options]\n"
    "  --state FILE              card state (counters, keys, PIN hash); created on first start\n"
    "  --host HOST               vpcd host (default 127.0.0.1)\n"
    "  --port N                  vpcd port of the reader slot (default 35963)\n"
    "  --control-port N          control channel on 127.0.0.1 (default 35970; 0: any free port)\n"
    "  --control-port-file FILE  write the control port bound to FILE\n"
    "  --reader NAME             the slot's PC/SC reader name (default \"Virtual PCD 00 00\")\n"
    "  --removed                 start with the card out of the reader\n"
    "  --verbose                 log each APDU's instruction and status word (never its data)\n"
    "  --poa-secret TEXT         secret of the test proof-of-audit scheme shared with the TaxCore double\n"
    "                            (else TORVIK_TEST_POA_SECRET, else the built-in test secret)\n";

// An empty string here means the option was not given; parse_options insists on state, and main
// skips the port file and the secret when theirs are empty.
struct Options {
  std::string state;
  std::string host = "127.0.0.1";
  std::uint16_t port = 35963;
  std::uint16_t control_port = 35970;
  std::string control_port_file;
  std::string reader = "Virtual PCD 00 00";
  bool removed = false;
  bool verbose = false;
  std::string poa_secret;
};

// Exit status 2 covers bad usage and failed start-up alike. Since it never returns, callers need
// no return or else after it.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "card-sim: %s\n", message.c_str());
  std::exit(2);
}

// The range is checked before the cast, which would otherwise wrap: 65536 would become port 0.
// Zero itself passes, because the control port uses it to ask for any free port.
std::uint16_t parse_port(std::string_view text, std::string_view option) {
  const auto v = cardsim::parse_u64(text);
  if (!v || *v > 65535) {
    fail(fmt::format("{} needs a port number 0-65535, got '{}'", option, text));
  }
  return static_cast<std::uint16_t>(*v);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves i onto the value, so the loop's own increment goes on to the next option. The value is
    // taken as it stands, even with leading dashes: "--state --verbose" names a state file
    // "--verbose".
    const auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) {
        fail(fmt::format("{} needs a value", arg));
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      // fputs needs a terminated string; kUsage views a whole literal, so its data ends in a null
      // byte.
      std::fputs(kUsage.data(), stdout);
      std::exit(0);
    } else if (arg == "--state") {
      o.state = value();
    } else if (arg == "--host") {
      o.host = value();
    } else if (arg == "--port") {
      o.port = parse_port(value(), arg);
    } else if (arg == "--control-port") {
      o.control_port = parse_port(value(), arg);
    } else if (arg == "--control-port-file") {
      o.control_port_file = value();
    } else if (arg == "--reader") {
      o.reader = value();
    } else if (arg == "--removed") {
      o.removed = true;
    } else if (arg == "--verbose") {
      o.verbose = true;
    } else if (arg == "--poa-secret") {
      o.poa_secret = value();
    } else {
      fail(fmt::format("unknown option '{}'\n{}", arg, kUsage));
    }
  }
  // Checked after the loop so that the options can come in any order.
  if (o.state.empty()) {
    fail(fmt::format("--state is required\n{}", kUsage));
  }
  return o;
}

// Written under a temporary name and renamed, so a reader never sees half a number.
void write_port_file(const std::string& path, std::uint16_t port) {
  // The temporary file sits beside the target, because rename works only within one file system.
  const std::string tmp = fmt::format("{}.tmp{}", path, ::getpid());
  FILE* f = std::fopen(tmp.c_str(), "w");
  // The steps run left to right and stop at the first failure. fclose is checked too, as buffered
  // text may reach the file only then, and the rename must come after it.
  if (f == nullptr || std::fprintf(f, "%u\n", port) < 0 || std::fclose(f) != 0 ||
      std::rename(tmp.c_str(), path.c_str()) != 0) {
    fail(fmt::format("cannot write the control port file {}", path));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);

  // Signals are taken by sigwait in this thread only; the worker threads inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A write to a socket whose peer has gone then returns an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  auto loaded = cardsim::load_state(options.state);
  if (!loaded) {
    fail(loaded.error());
  }
  cardsim::CardState state;
  // The outer level of the result tells failure from success, the inner one whether there was a
  // state file at all. Only a missing file leads to a new card.
  if (*loaded) {
    state = std::move(**loaded);
  } else {
    auto fresh = cardsim::factory_state();
    if (!fresh) {
      fail(fresh.error());
    }
    state = std::move(*fresh);
    // Saved before the card is used, so the next start finds the same keys and certificate.
    if (auto saved = cardsim::save_state(options.state, state); !saved) {
      fail(saved.error());
    }
    std::fprintf(stderr, "card-sim: new card %s with fresh keys in %s\n", state.subject.uid.c_str(),
                 options.state.c_str());
  }
  const std::string path = options.state;
  // The callback holds its own copy of the path and is the card's way to write its state to disk.
  cardsim::Card card(std::move(state), [path](const cardsim::CardState& s) { return cardsim::save_state(path, s); });

  // The option wins over the environment variable, and an empty variable counts as unset.
  if (!options.poa_secret.empty()) {
    card.set_poa_secret(options.poa_secret);
  } else if (const char* env = std::getenv("TORVIK_TEST_POA_SECRET"); env != nullptr && *env != '\0') {
    card.set_poa_secret(env);
  }

  cardsim::VpcdLink link(options.host, options.port, card, options.verbose);
  // No thread runs yet and no socket is open, so this returns at once, and run() will wait for an
  // insert before it connects.
  if (options.removed) {
    link.remove();
  }
  cardsim::ControlServer control(card, link, options.reader);
  // Listening starts before the port is published, and the returned number is the one to publish:
  // with port 0 the option does not tell it.
  const auto bound = control.listen(options.control_port);
  if (!bound) {
    fail(bound.error());
  }
  if (!options.control_port_file.empty()) {
    write_port_file(options.control_port_file, *bound);
  }
  std::fprintf(stderr, "card-sim: control on 127.0.0.1:%u, reader slot %s:%u (\"%s\")\n", *bound,
               options.host.c_str(), options.port, options.reader.c_str());

  std::jthread vpcd([&link](std::stop_token stop) { link.run(stop); });
  std::jthread ctl([&control](std::stop_token stop) { control.run(stop); });

  int sig = 0;
  sigwait(&signals, &sig);
  std::fprintf(stderr, "card-sim: stopping on signal %d\n", sig);
  // Must come before the join: run() may be blocked in a read or a wait that a stop token does not
  // wake.
  link.request_stop();
  vpcd.join();
  // Every state change was saved when it happened; control connections need no goodbye.
  std::fflush(stderr);
  // Leaves without running destructors, so the control thread is not joined here. It does not
  // flush stdio either, hence the flush above.
  std::_Exit(0);
}
