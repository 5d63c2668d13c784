// The interface listing and display of ifconfig: the interfaces of
// /proc/net/dev and of SIOCGIFCONF, their settings and counters.
#pragma once
#include <net/if.h>
#include <netinet/in.h>
#include <stdint.h>
#include "core/text.h"
#include "core/view.h"

// ifconfig -a: the listing shows the interfaces that are down as well.
extern bool show_all;

// Shows the interface NAME, or with null every interface that is up (all
// with show_all). 0, or 1 when listing or fetching failed.
int display_interfaces(const char* name);

// ---- The /proc/net/dev table.

// The counters of one interface, in the order the display needs them.
enum interface_counter : uint8_t {
  rx_packets, tx_packets, rx_bytes, tx_bytes,
  rx_errors, tx_errors, rx_dropped, tx_dropped,
  rx_multicast, rx_compressed, tx_compressed, collisions,
  rx_frame_errors, rx_fifo_errors, tx_carrier_errors, tx_fifo_errors,
  counter_count
};
struct interface_stats {
  uint64_t counter[counter_count];
};

// The layout of the table by its second heading line: 2 when it has
// "compressed", 1 when it has "bytes", else 0 (no byte counts).
int proc_net_dev_version(view heading);
// One line below the headings: the interface's name (empty when the line
// has none that fits) and its counters; those the layout or the line
// lacks are zero.
void parse_proc_net_dev_line(view line, int version, char (&name)[IFNAMSIZ], interface_stats* stats);

// "VALUE (SCALED.TENTHS UNITB)": a byte count as the display shows it.
void add_byte_count(text& out, uint64_t value);

// ---- The /proc/net/if_inet6 table.
struct if_inet6_entry {
  in6_addr address;
  unsigned prefix_len, scope;
  char device[IFNAMSIZ];
};
// One line: "ADDRESS(32 hex) INDEX PREFIX SCOPE STATE DEVICE"; false when
// it has another shape.
bool parse_if_inet6_line(view line, if_inet6_entry* entry);
