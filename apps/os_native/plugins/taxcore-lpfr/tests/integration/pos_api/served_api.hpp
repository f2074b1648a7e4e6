// A POS API listener on 127.0.0.1 and a free port, serving from a thread of its own for one test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/fake_backend.hpp"
#include "server/pos_api.hpp"

namespace lpfr::testing {

// The port is bound in the constructor, so a test can connect as soon as the object exists.
class ServedApi {
 public:
  explicit ServedApi(std::shared_ptr<pos_api::PosApiBackend> backend, pos_api::InvoiceRoutes invoices = {},
                     const std::string& host = "127.0.0.1", int port = 0)
      : ServedApi(pos_api::PosApiContext{std::move(backend), std::move(invoices)}, {}, host, port) {}
  ServedApi(pos_api::PosApiContext ctx, pos_api::ListenerOptions options, const std::string& host = "127.0.0.1",
            int port = 0) {
    auto bound = pos_api::PosApiListener::bind(pos_api::pos_api_router(std::move(ctx)), host, port, options);
    if (!bound) {
      // A non-fatal failure: the object stays without a listener, port() gives 0 and the
      // destructor has nothing to stop.
      ADD_FAILURE() << "bind: " << bound.error();
      return;
    }
    listener_ = std::move(*bound);
    thread_ = std::thread([this] { (void)listener_->listen(); });
  }
  ~ServedApi() {
    if (listener_) {
      // Stop must come before join, because the thread stays inside listen() until then.
      listener_->stop();
      thread_.join();
    }
  }
  // The thread holds this object's address, so it may be neither copied nor moved.
  ServedApi(const ServedApi&) = delete;
  ServedApi& operator=(const ServedApi&) = delete;

  [[nodiscard]] std::uint16_t port() const { return listener_ ? static_cast<std::uint16_t>(listener_->port()) : 0; }

 private:
  std::unique_ptr<pos_api::PosApiListener> listener_;
  std::thread thread_;
};

}  // namespace lpfr::testing
