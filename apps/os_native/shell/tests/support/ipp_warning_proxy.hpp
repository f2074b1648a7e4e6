// A stand-in for a scheduler that takes every request "with warnings": a Unix-socket relay in front
// of the private cupsd that passes requests through unchanged and turns each plain successful-ok IPP
// answer into successful-ok-ignored-or-substituted-attributes (0x0001). Everything else is relayed
// byte for byte. Point libcups at socket() with cupsSetServer.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace torvik::shell::testing {

class IppWarningProxy {
 public:
  explicit IppWarningProxy(std::filesystem::path upstream);
  IppWarningProxy(const IppWarningProxy&) = delete;
  IppWarningProxy& operator=(const IppWarningProxy&) = delete;
  ~IppWarningProxy();

  [[nodiscard]] const std::filesystem::path& socket() const { return socket_; }
  // How many answers were changed so far.
  [[nodiscard]] int warnings() const { return warnings_.load(); }

 private:
  void accept_loop();

  std::filesystem::path upstream_;
  std::filesystem::path dir_;
  std::filesystem::path socket_;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> warnings_{0};
  std::mutex m_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace torvik::shell::testing
