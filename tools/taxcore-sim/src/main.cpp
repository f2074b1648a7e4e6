// torvik-taxcore-sim: the TaxCore service double.
//
//   torvik-taxcore-sim --cert server.pem --key server.key --ca ca.pem
//                      [--listen 127.0.0.1:443] [--control 127.0.0.1:0] [--watch-stdin] [--demo UID]
//
// --demo UID: the run command's set-up, in which TaxCore holds a verification URL command for the
// card UID from the start, so that the receipts carry their verification URL and QR code.
// Prints "ready https=HOST:PORT control=HOST:PORT" once both listeners are bound. Ends on SIGTERM or
// SIGINT, or with --watch-stdin when its standard input closes (so a test that dies takes it along).
// Exit status 3: a listener could not be bound (4: the port was taken); 2: bad arguments or TLS files.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "control.hpp"
#include "service.hpp"
#include "tls_server.hpp"

namespace {

int usage(const char* why) {
  std::fprintf(stderr, "torvik-taxcore-sim: %s\n", why);
  std::fprintf(stderr,
               "usage: torvik-taxcore-sim --cert FILE --key FILE --ca FILE [--listen HOST:PORT] "
               "[--control HOST:PORT] [--poa-secret TEXT] [--watch-stdin] [--demo UID]\n");
  return 2;
}

// Any client certificate is let through the handshake; the token endpoint looks at the result.
int accept_any(int /*preverify*/, X509_STORE_CTX* /*ctx*/) { return 1; }

SSL_CTX* make_context(const std::string& cert, const std::string& key, const std::string& ca) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1 ||
      SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr) != 1) {
    ERR_print_errors_fp(stderr);
    SSL_CTX_free(ctx);
    return nullptr;
  }
  if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(ca.c_str())) {
    SSL_CTX_set_client_CA_list(ctx, names);
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &accept_any);
  return ctx;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:443";
  std::string control = "127.0.0.1:0";
  std::string cert;
  std::string key;
  std::string ca;
  bool watch_stdin = false;
  std::string poa_secret;
  std::string demo_uid;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        return false;
      }
      out = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--listen") {
      ok = value(listen);
    } else if (a == "--control") {
      ok = value(control);
    } else if (a == "--cert") {
      ok = value(cert);
    } else if (a == "--key") {
      ok = value(key);
    } else if (a == "--ca") {
      ok = value(ca);
    } else if (a == "--poa-secret") {
      ok = value(poa_secret);
    } else if (a == "--demo") {
      ok = value(demo_uid);
    } else if (a == "--watch-stdin") {
      watch_stdin = true;
    } else {
      return usage("unknown argument");
    }
    if (!ok) {
      return usage("missing value");
    }
  }
  if (cert.empty() || key.empty() || ca.empty()) {
    return usage("--cert, --key and --ca are required");
  }
  std::string error;
  const auto https_addr = taxcore_sim::parse_address(listen, error);
  if (!https_addr) {
    return usage(("--listen: " + error).c_str());
  }
  const auto control_addr = taxcore_sim::parse_address(control, error);
  if (!control_addr) {
    return usage(("--control: " + error).c_str());
  }

  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  SSL_CTX* ctx = make_context(cert, key, ca);
  if (ctx == nullptr) {
    std::fprintf(stderr, "torvik-taxcore-sim: cannot load the TLS files\n");
    return 2;
  }
  int bind_errno = 0;
  const auto https = taxcore_sim::listen_on(*https_addr, error, bind_errno);
  if (!https) {
    std::fprintf(stderr, "torvik-taxcore-sim: bind %s: %s\n", listen.c_str(), error.c_str());
    SSL_CTX_free(ctx);
    return bind_errno == EADDRINUSE ? 4 : 3;
  }
  const auto ctl = taxcore_sim::listen_on(*control_addr, error, bind_errno);
  if (!ctl) {
    std::fprintf(stderr, "torvik-taxcore-sim: bind %s: %s\n", control.c_str(), error.c_str());
    SSL_CTX_free(ctx);
    return bind_errno == EADDRINUSE ? 4 : 3;
  }

  taxcore_sim::Service service;
  if (!poa_secret.empty()) {
    service.set_poa_secret(poa_secret);
  } else if (const char* env = std::getenv("TORVIK_TEST_POA_SECRET"); env != nullptr && *env != '\0') {
    service.set_poa_secret(env);
  }
  if (!demo_uid.empty()) {
    service.queue_verification_url(demo_uid, taxcore_sim::kDemoVerificationUrl);
  }
  std::atomic<bool> stop{false};
  std::thread tls_thread([&] { taxcore_sim::serve_tls(service, ctx, https->fd, stop); });
  std::thread control_thread([&] { taxcore_sim::serve_control(service, ctl->fd, stop); });
  std::thread stdin_thread;
  if (watch_stdin) {
    stdin_thread = std::thread([&] {
      char c;
      while (!stop.load()) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) {
          break;
        }
      }
      stop.store(true);
      kill(getpid(), SIGTERM);
    });
  }

  std::printf("ready https=%s:%u control=%s:%u\n", https_addr->host.c_str(), static_cast<unsigned>(https->port),
              control_addr->host.c_str(), static_cast<unsigned>(ctl->port));
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  stop.store(true);
  tls_thread.join();
  control_thread.join();
  if (stdin_thread.joinable()) {
    stdin_thread.detach();  // may sit in read(); the process ends now
  }
  ::close(https->fd);
  ::close(ctl->fd);
  SSL_CTX_free(ctx);
  return 0;
}
