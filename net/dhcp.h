// DHCP messages (RFC 2131, options of RFC 2132 and RFC 3442) as dhclient
// reads them from a server, and the frame around them on a packet socket.
#pragma once
#include <stdint.h>
#include "core/view.h"

enum : unsigned {
  dhcp_fixed_size = 240,    // the BOOTP fields and the magic cookie
  dhcp_server_port = 67,
  dhcp_client_port = 68,
  dhcp_most_addresses = 8,  // routers and name servers kept of a reply
};

enum dhcp_type : uint8_t {
  dhcp_no_type, dhcp_discover, dhcp_offer, dhcp_request, dhcp_decline,
  dhcp_ack, dhcp_nak, dhcp_release, dhcp_inform,
};

// A list of IPv4 addresses of an option (network byte order).
struct dhcp_addresses {
  uint32_t at[dhcp_most_addresses];
  uint8_t count = 0;
};

// What a server's reply says. Addresses are in network byte order; the
// views point into the reply's bytes.
struct dhcp_reply {
  dhcp_type type = dhcp_no_type;
  uint32_t address = 0;    // yiaddr: the address offered
  uint32_t server = 0;     // option 54, the server's identifier
  uint32_t mask = 0;       // option 1
  uint32_t broadcast = 0;  // option 28
  uint32_t lease = 0;      // option 51, seconds (0xffffffff: no end)
  uint32_t renew = 0;      // option 58, T1; 0 when the reply has none
  uint32_t rebind = 0;     // option 59, T2
  uint16_t mtu = 0;        // option 26
  bool has_mask = false, has_broadcast = false;
  dhcp_addresses routers;  // option 3
  dhcp_addresses dns;      // option 6
  view domain;             // option 15
  view host_name;          // option 12
  view routes;             // option 121: the encoded routes, checked
  bool dropped_text = false;  // a host or domain name with other characters was left out
};

// Why a reply was refused.
enum class dhcp_refusal : uint8_t {
  none, short_packet, not_reply, other_transaction, other_hardware, no_cookie,
  bad_option, no_type, bad_address, no_server, bad_lease,
};
const char* dhcp_refusal_text(dhcp_refusal why);

// Reads PAYLOAD (the UDP datagram's data) as a reply to transaction XID of
// the interface with hardware address MAC. An option whose length breaks
// the message or does not fit its kind (a mask of 3 bytes, an MTU below
// 68, static routes that do not add up) refuses the whole reply; so does
// an offer or acknowledgement without a server identifier or lease time,
// with a lease of 0 s, or for an address no host can have (0.0.0.0,
// 255.255.255.255, loopback, multicast and beyond).
dhcp_refusal parse_dhcp(view payload, uint32_t xid, const uint8_t (&mac)[6], dhcp_reply& reply);

// The UDP data of an IPv4 frame read from a packet socket: the checks of
// the IP header, of the UDP lengths and checksums, and the destination
// port DHCP's client. An empty view when the frame is something else.
// Without CHECKSUM_READY (a frame from this machine whose UDP checksum the
// kernel leaves to the device) that checksum is not checked.
view dhcp_frame_payload(view frame, bool checksum_ready);
