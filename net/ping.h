// ICMP and ICMPv6 echo messages: the request ping sends and what it makes
// of a datagram that comes back.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "core/view.h"

// What a received datagram is to a ping whose identifier is `ident`.
struct echo_reply {
  enum kind_t : uint8_t {
    other,  // not ours, malformed or an echo request: ignored
    reply,  // an echo reply to one of our requests
    notice, // another message about our requests ("warning: got ICMP")
  } kind = other;
  uint8_t type = 0;
  uint16_t sequence = 0;  // replies only
  int ttl = -1;           // IPv4: the IP header's TTL
  size_t length = 0;      // bytes of the ICMP message
  bool timed = false;     // the reply carries the send time
  uint32_t send_time = 0; // low 32 bits of the monotonic microsecond clock
};

enum : size_t { echo_header_size = 8, echo_time_size = 4 };

// A datagram of a raw IPv4 ICMP socket, IP header included. An echo reply
// must hold at least data_len + 8 bytes; an error (unreachable, time
// exceeded, ...) counts when the request it quotes carries our identifier.
echo_reply parse_icmp4(view datagram, uint16_t ident, size_t data_len);
// An ICMPv6 message as a raw ICMPv6 socket delivers it (no IP header);
// the hop limit comes from the control message and is set by the caller.
echo_reply parse_icmp6(view message, uint16_t ident, size_t data_len);

// The Internet checksum (RFC 1071) of the bytes, in network byte order.
uint16_t internet_checksum(view bytes);
// The name of an ICMP or ICMPv6 message type, for the warning line.
const char* icmp4_type_name(unsigned type);
const char* icmp6_type_name(unsigned type);
