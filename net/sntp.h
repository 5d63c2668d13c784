// SNTP (RFC 4330) replies as ntpdate reads them from a server.
#pragma once
#include <stdint.h>
#include "core/view.h"

enum : unsigned { sntp_packet_size = 48, ntp_port = 123 };

// NTP time: seconds since 1900 in the high 32 bits, the fraction below.
using ntp_time = uint64_t;

struct sntp_reply {
  uint8_t leap = 0, version = 0, mode = 0, stratum = 0;
  char kiss[5] = {};     // a kiss-o'-death's code ("DENY", "RATE", ...)
  ntp_time receive = 0;  // when the server took the request
  ntp_time transmit = 0; // when it sent the reply
};

enum class sntp_refusal : uint8_t {
  none, short_packet, not_server, kiss_of_death, stratum_zero, unsynchronized, other_origin, no_time,
};
const char* sntp_refusal_text(sntp_refusal why);

// Reads PACKET as the answer to the request sent with transmit timestamp
// SENT. Refused: anything shorter than 48 bytes, another mode than server
// (4) or broadcast (5), version 0 or above 4, a kiss-o'-death (stratum 0
// with a code, kept in `kiss`) and any other stratum 0, a server that says
// its clock is not synchronized (leap 3), an originate timestamp other
// than SENT, and a reply without receive or transmit time.
sntp_refusal parse_sntp(view packet, ntp_time sent, sntp_reply& reply);
