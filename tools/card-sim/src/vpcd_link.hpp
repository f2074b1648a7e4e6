// The card's side of vsmartcard's vpcd: a TCP client that is the card in one virtual reader slot.
//
// Frames both ways: 2-byte big-endian length, then the payload. A 1-byte payload from vpcd is a
// control code (0 power off, 1 power on, 2 reset, 4 give the ATR); longer payloads are C-APDUs,
// each answered with its R-APDU. An open connection is a card in the reader: removing the card
// closes it, inserting opens a new one, and a lost connection is reopened while the card is inserted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>

#include "card.hpp"

namespace cardsim {

class VpcdLink {
 public:
  VpcdLink(std::string host, std::uint16_t port, Card& card, bool verbose);

  // Runs until `stop` is requested; connects whenever the card is inserted.
  void run(std::stop_token stop);
  void request_stop();

  void insert();
  void remove();  // returns once the connection is closed
  bool inserted() const;
  bool connected() const;

 private:
  int connect_once() const;  // a connected socket, or -1
  void serve(int fd, const std::stop_token& stop);
  void close_socket();

  std::string host_;
  std::uint16_t port_;
  Card& card_;
  bool verbose_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool inserted_ = true;
  bool stopping_ = false;
  int fd_ = -1;  // the open connection, shut down from other threads to interrupt a read
};

}  // namespace cardsim
