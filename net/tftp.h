// TFTP packets (RFC 1350, octet mode, 512-byte blocks) as the client
// reads them from its server.
#pragma once
#include <stdint.h>
#include "core/view.h"

enum : unsigned { tftp_block_size = 512, tftp_packet_size = 516 };

struct tftp_packet {
  enum kind_t : uint8_t { invalid, data, ack, error } kind = invalid;
  uint16_t number = 0;  // the block number, or an error's code
  view payload;         // a data block's bytes, or an error's text (no NUL)
};

// Anything shorter than 4 bytes, longer than a full data packet, or with
// an opcode a server does not send is invalid. An error's text ends at its
// NUL or at the end of the packet.
tftp_packet parse_tftp(view datagram);
// The name of an error code: "" for 0 and for codes above 8.
const char* tftp_error_name(unsigned code);
