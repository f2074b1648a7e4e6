// The control channel: plain TCP on loopback, one command a line, each answered with "OK",
// "ERR <reason>", or for LOG one line per recorded request and then "END". Bytes travel as lower-case
// hex, "-" for none.
//
//   PING
//   RESET                                   forget log, scripts, tokens, commands and faults
//   TOKEN <token> <expiresAt>               the token the next token request issues; live from now
//   SCRIPT <endpoint> <mode> <status> <delay-ms> <body>
//                                           the next answer of that endpoint (queued, used once);
//                                           endpoints: token tax-rates environments commands status
//                                           command audit audit-proof unknown; modes: answer drop
//                                           stall raw truncate
//   STANDING <endpoint> <mode> <status> <delay-ms> <body>
//                                           that answer to every request of the endpoint from now
//                                           on (a scripted answer still goes first)
//   STANDING <endpoint> off                 the endpoint's own behaviour again
//   UNSCRIPT <endpoint>                     drop the endpoint's scripted answers not used yet
//   FORGET                                  forget every live token (a restart with an empty store)
//   COUNT <endpoint>                        OK <number of requests recorded for it>
//   QUEUE <command-id> <command-json>       a command held for the device until reported true
//   POA <command-id> <uid> <arp-base64>|- [crc]
//                                           queue a proof of audit (type 5) for the ARP given, or for
//                                           the last auditRequestPayload received ("-"); crc: 260 bytes
//   AUDITKEY <private-key-der>              open and check every audit package received with TaxCore's
//                                           key; one that fails is answered {"status":0} unless scripted
//   PACKAGES                                OK <n> {<seq> ok|bad <plaintext or reason>}... on one line
//   HANDSHAKE stall|normal                  accept TCP but never start TLS, or serve normally
//   LOG                                     REQ <seq> <endpoint> <none|verified|unverified> <method>
//                                           <target> <body> <header-count> {<name> <value>}...
#pragma once

#include <atomic>
#include <string>

#include "service.hpp"

namespace taxcore_sim {

// One command line in, its answer lines out (each ending in "\n").
[[nodiscard]] std::string run_control_command(Service& service, const std::string& line);

// Serves the control channel until stop is set.
void serve_control(Service& service, int listen_fd, const std::atomic<bool>& stop);

}  // namespace taxcore_sim
