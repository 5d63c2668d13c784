// The readers of the kernel's network tables, on lines captured from
// /proc/net (and, for /proc/net/dev, from the older layouts), and the
// small formatters of the displays.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "net/interface.h"
#include "net/routes.h"
#include "net/socket_tables.h"

// Lines in the kernel's text formats go through the parsers, and the fields that come out are
// compared with expected values; the formatters get values and their text is compared. Addresses
// are turned back into the usual notation by ipv6_text, ipv4_text and end_text, so that a mistake
// in byte order shows as a wrong address. Beside the good lines stand short, over-long and
// non-hexadecimal ones, since a parser has to refuse or cut these without writing past a
// fixed-size field.
static std::string ipv6_text(const in6_addr& a) {
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &a, buf, sizeof buf);
  return buf;
}

// The number holds the address in network byte order, as in_addr does, so its bytes go to
// inet_ntop as they lie in memory.
static std::string ipv4_text(uint32_t a) {
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

TEST(ProcNetDev, AllThreeLayouts) {
  // Headings of today's kernels (2), of 2.0-era kernels (1) and of the
  // oldest, without byte counts (0).
  EXPECT_EQ(proc_net_dev_version(
                " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
                "errs drop fifo colls carrier compressed"),
            2);
  // This heading has byte counts but no compressed column, and the next one has neither.
  EXPECT_EQ(proc_net_dev_version(" face |bytes    packets errs drop fifo frame|bytes    packets errs "
                                 "drop fifo colls carrier"),
            1);
  EXPECT_EQ(proc_net_dev_version(" face |packets errs drop fifo frame|packets errs drop fifo colls carrier"), 0);

  // The numbers after the name are the expected counters in the order of the version 2 columns.
  // Columns that an older layout lacks are expected as 0: the version 0 line starts with 2, which
  // is rx_packets, so rx_bytes stays 0.
  struct row {
    const char* line;
    int version;
    const char* name;
    uint64_t rx_bytes, rx_packets, rx_errors, rx_dropped, rx_fifo, rx_frame, rx_compressed, multicast;
    uint64_t tx_bytes, tx_packets, tx_errors, tx_dropped, tx_fifo, colls, carrier, tx_compressed;
  };
  const row rows[] = {
      {"  eth0: 1536 12 1 2 3 4 5 6 1048576 34 7 8 9 10 11 12", 2, "eth0", 1536, 12, 1, 2, 3, 4, 5, 6,
       1048576, 34, 7, 8, 9, 10, 11, 12},
      // A name run on to its counters, and counters beyond 32 bits.
      {"veth-long-name1:99999999999 5 0 0 0 0 0 0 1 2 0 0 0 0 0 0", 2, "veth-long-name1", 99999999999, 5, 0, 0, 0, 0, 0, 0,
       1, 2, 0, 0, 0, 0, 0, 0},
      {"    lo: 100 2 1 2 3 4 200 3 5 6 7 8 9", 1, "lo", 100, 2, 1, 2, 3, 4, 0, 0, 200, 3, 5, 6, 7, 8, 9, 0},
      {"  sl0: 2 1 2 3 4 3 5 6 7 8 9", 0, "sl0", 0, 2, 1, 2, 3, 4, 0, 0, 0, 3, 5, 6, 7, 8, 9, 0},
      // A short line: what is missing stays zero.
      {"  tun0: 7 8", 2, "tun0", 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      // No colon, or a name too long for an interface: no name.
      {"  junk 1 2 3", 2, "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"abcdefghijklmnopq: 1 2", 2, "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"", 2, "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const row& r : rows) {
    char name[IFNAMSIZ];
    interface_stats s;
    parse_proc_net_dev_line(r.line, r.version, name, &s);
    const uint64_t* c = s.counter;
    EXPECT_STREQ(name, r.name) << r.line;
    // A name of 15 characters, like veth-long-name1, fills the array up to this last byte, which
    // must hold the terminator.
    EXPECT_EQ(name[IFNAMSIZ - 1], 0);
    // The counters are picked by their index names and put in version 2 column order, so i in a
    // failure message is the column in that layout.
    uint64_t got[] = {c[rx_bytes], c[rx_packets], c[rx_errors], c[rx_dropped], c[rx_fifo_errors],
                      c[rx_frame_errors], c[rx_compressed], c[rx_multicast], c[tx_bytes], c[tx_packets],
                      c[tx_errors], c[tx_dropped], c[tx_fifo_errors], c[collisions],
                      c[tx_carrier_errors], c[tx_compressed]};
    uint64_t want[] = {r.rx_bytes, r.rx_packets, r.rx_errors, r.rx_dropped, r.rx_fifo, r.rx_frame,
                       r.rx_compressed, r.multicast, r.tx_bytes, r.tx_packets, r.tx_errors,
                       r.tx_dropped, r.tx_fifo, r.colls, r.carrier, r.tx_compressed};
    for (int i = 0; i < 16; i++) EXPECT_EQ(got[i], want[i]) << r.line << " column " << i;
  }
}

TEST(ProcNetDev, ByteCounts) {
  struct row {
    uint64_t value;
    const char* want;
  };
  // The fraction is cut, not rounded: 1048575 is just under 1024 KiB and shows as 1023.9. TiB is
  // the largest unit, so from 1ull << 50 on the number grows past 1023 instead of changing unit.
  const row rows[] = {
      {0, "0 (0.0 B)"},
      {1023, "1023 (1023.0 B)"},
      {1536, "1536 (1.5 KiB)"},
      {1048575, "1048575 (1023.9 KiB)"},
      {1048576, "1048576 (1.0 MiB)"},
      {1ull << 40, "1099511627776 (1.0 TiB)"},
      {1ull << 50, "1125899906842624 (1024.0 TiB)"},
      {UINT64_MAX, "18446744073709551615 (16777215.9 TiB)"},
  };
  for (const row& r : rows) {
    text_buffer<64> out;
    add_byte_count(out, r.value);
    EXPECT_STREQ(out.c_str(), r.want) << r.value;
  }
}

TEST(ProcNetIfInet6, Lines) {
  if_inet6_entry e;
  ASSERT_TRUE(parse_if_inet6_line("fe800000000000000c4f1cfffe6e28a6 02 40 20 80     eth0", &e));
  EXPECT_EQ(ipv6_text(e.address), "fe80::c4f:1cff:fe6e:28a6");
  // The fields before the device name are hexadecimal: "40" is a prefix length of 64, and "80" in
  // the next line is 128.
  EXPECT_EQ(e.prefix_len, 0x40u);
  EXPECT_EQ(e.scope, 0x20u);
  EXPECT_STREQ(e.device, "eth0");
  ASSERT_TRUE(parse_if_inet6_line("00000000000000000000000000000001 01 80 10 80       lo", &e));
  EXPECT_EQ(ipv6_text(e.address), "::1");
  EXPECT_EQ(e.prefix_len, 128u);
  // In turn: an empty line, an address that is too short, a line that ends before the device, a
  // device name of 17 characters and an address with letters that are not hexadecimal.
  for (const char* bad : {"", "fe80 02 40 20 80 eth0", "fe800000000000000c4f1cfffe6e28a6 02 40 20",
                          "fe800000000000000c4f1cfffe6e28a6 02 40 20 80 abcdefghijklmnopq",
                          "zz800000000000000c4f1cfffe6e28a6 02 40 20 80 eth0"})
    EXPECT_FALSE(parse_if_inet6_line(bad, &e)) << bad;
}

TEST(ProcNetRoute, Ipv4Lines) {
  ipv4_route r;
  // The kernel prints each IPv4 address as one number in the machine's own byte order. On a
  // little-endian machine 0101A8C0 therefore lies in memory as C0 A8 01 01, which is 192.168.1.1.
  // The metric, unlike the flags, is decimal, so "100" is one hundred.
  ASSERT_TRUE(parse_route_line("eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0", &r));
  EXPECT_STREQ(r.iface, "eth0");
  EXPECT_EQ(ipv4_text(r.destination), "0.0.0.0");
  EXPECT_EQ(ipv4_text(r.gateway), "192.168.1.1");
  EXPECT_EQ(r.flags, 3u);
  EXPECT_EQ(r.metric, 100);
  // The mask follows the same byte order: 00FFFFFF is 255.255.255.0. The last three fields are the
  // MTU, the window and the round-trip time, all decimal.
  ASSERT_TRUE(parse_route_line("eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t1500\t64\t7", &r));
  EXPECT_EQ(ipv4_text(r.destination), "192.168.1.0");
  EXPECT_EQ(ipv4_text(r.mask), "255.255.255.0");
  EXPECT_EQ(r.mtu, 1500);
  EXPECT_EQ(r.window, 64);
  EXPECT_EQ(r.irtt, 7);
  // A device name longer than the field is refused, never written past it.
  std::string long_name(200, 'x');
  // The other ten fields are valid, so only the length of the name can be the reason for the
  // refusal.
  EXPECT_FALSE(parse_route_line((long_name + " 0 0 1 0 0 0 0 0 0 0").c_str(), &r));
  // The second line lacks just the eleventh field, and the third has a destination that is not
  // hexadecimal.
  for (const char* bad : {"", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0",
                          "eth0 zz 0 0 0 0 0 0 0 0 0"})
    EXPECT_FALSE(parse_route_line(bad, &r)) << bad;
}

TEST(ProcNetRoute, Ipv6Lines) {
  ipv6_route r;
  ASSERT_TRUE(parse_ipv6_route_line(
      "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0",
      &r));
  // IPv6 addresses in this table are printed byte by byte in network order, so the digits are read
  // as they stand, without the swap that the IPv4 table needs.
  EXPECT_EQ(ipv6_text(r.destination), "fe80::");
  EXPECT_EQ(r.destination_len, 64u);
  EXPECT_EQ(ipv6_text(r.next_hop), "::");
  // The metric is hexadecimal here, unlike in the IPv4 table: 00000100 is 256.
  EXPECT_EQ(r.metric, 256u);
  EXPECT_EQ(r.flags, 1u);
  EXPECT_STREQ(r.iface, "eth0");
  ASSERT_TRUE(parse_ipv6_route_line(
      "20010db9000000000000000000000000 20 00000000000000000000000000000000 00 "
      "fe800000000000000000000000000001 00000001 00000001 00000000 00000003 v0",
      &r));
  EXPECT_EQ(ipv6_text(r.next_hop), "fe80::1");
  // Over-long fields are refused or cut, never written past their buffers.
  std::string long_field(300, 'f');
  EXPECT_FALSE(parse_ipv6_route_line((long_field + " 40 0 00 " + long_field + " 1 1 0 1 eth0").c_str(), &r));
  std::string long_iface =
      "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000100 00000001 00000000 00000001 " + std::string(100, 'i');
  ASSERT_TRUE(parse_ipv6_route_line(long_iface.c_str(), &r));
  // An over-long device name is cut to the 15 characters an interface name may have, where the
  // IPv4 parser refuses the line.
  EXPECT_EQ(strlen(r.iface), 15u);
  EXPECT_FALSE(parse_ipv6_route_line("", &r));
  EXPECT_FALSE(parse_ipv6_route_line("fe80 40 0 00 0 1 1 0 1 eth0", &r));
}

// Gives "address port" for either family, chosen by sa_family. The port is stored in network order
// and has to go through ntohs before it is printed.
static std::string end_text(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN];
  uint16_t port;
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &((const sockaddr_in*)sa)->sin_addr, host, sizeof host);
    port = ((const sockaddr_in*)sa)->sin_port;
  } else {
    inet_ntop(AF_INET6, &((const sockaddr_in6*)sa)->sin6_addr, host, sizeof host);
    port = ((const sockaddr_in6*)sa)->sin6_port;
  }
  return std::string(host) + " " + std::to_string(ntohs(port));
}

TEST(ProcNetSockets, InetLines) {
  struct row {
    const char* line;
    const char *local, *remote;
    unsigned state;
    unsigned long rxq, txq, inode;
    int uid;
  };
  // Ports, state and queues are hexadecimal, uid and inode decimal. The queue pair has the send
  // side first, so 00000004:00000010 means 4 bytes to send and 16 received. Ports are plain
  // numbers, CA12 being 51730, but an IPv6 address is four 32-bit words, each in the machine's
  // byte order: FFFF0000 0100007F becomes ::ffff:127.0.0.1.
  const row rows[] = {
      {"   0: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
       "1705810 1 0000000000000000 100 0 0 10 0",
       "0.0.0.0 22", "0.0.0.0 0", 10, 0, 0, 1705810, 0},
      {"   1: 0100007F:CA12 0100007F:0016 01 00000004:00000010 02:000AFC40 00000000  1000        0 "
       "4242 3 0000000000000000 20 4 30 10 -1",
       "127.0.0.1 51730", "127.0.0.1 22", 1, 16, 4, 4242, 1000},
      {"   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A "
       "00000000:00000000 00:00000000 00000000     0        0 99 1 0000000000000000 100 0 0 10 0",
       ":: 8080", ":: 0", 10, 0, 0, 99, 0},
      {"  12: 0000000000000000FFFF00000100007F:0035 0000000000000000FFFF00000200007F:0400 07 "
       "00000000:00000000 00:00000000 00000000   100        0 7 2 0000000000000000 0",
       "::ffff:127.0.0.1 53", "::ffff:127.0.0.2 1024", 7, 0, 0, 7, 100},
  };
  for (const row& r : rows) {
    inet_socket_row got;
    ASSERT_TRUE(parse_inet_socket_line(r.line, &got)) << r.line;
    EXPECT_EQ(end_text(&got.local.sa), r.local) << r.line;
    EXPECT_EQ(end_text(&got.remote.sa), r.remote) << r.line;
    EXPECT_EQ(got.state, r.state);
    EXPECT_EQ(got.receive_queue, r.rxq);
    EXPECT_EQ(got.send_queue, r.txq);
    EXPECT_EQ(got.inode, r.inode);
    EXPECT_EQ(got.uid, r.uid);
  }
  // All of these are valid hexadecimal digits, so only the length can make the parser refuse the
  // address.
  std::string long_address(500, 'A');
  for (std::string bad :
       {std::string(""), std::string("  sl  local_address rem_address   st tx_queue rx_queue"),
        std::string("   0: 00000000:0016 00000000:0000 0A"),
        "   0: " + long_address + ":0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1",
        // Neither IPv4 nor IPv6 lengths, a port beyond 16 bits, mixed families.
        std::string("   0: 0000000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1"),
        std::string("   0: 00000000:10016 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1"),
        std::string("   0: 00000000:0016 00000000000000000000000000000000:0000 0A 00000000:00000000 "
                    "00:00000000 00000000 0 0 1")}) {
    inet_socket_row got;
    EXPECT_FALSE(parse_inet_socket_line(bad.c_str(), &got)) << bad;
  }
}

TEST(ProcNetSockets, UnixLines) {
  unix_socket_row r;
  ASSERT_TRUE(parse_unix_socket_line(
      "0000000000000000: 00000002 00000000 00010000 0001 01 1705810 /tmp/odd\x01name", &r));
  EXPECT_EQ(r.refcount, 2u);
  // The flags are hexadecimal, while the inode a few fields later is decimal.
  EXPECT_EQ(r.flags, 0x10000u);
  EXPECT_EQ(r.type, 1u);
  EXPECT_EQ(r.state, 1u);
  EXPECT_EQ(r.inode, 1705810u);
  // The path is a pointer and a length, so the string is built from both. The control byte in it
  // is kept as it is; making it visible is left to the display.
  EXPECT_EQ(std::string(r.path.ptr, r.path.len), "/tmp/odd\x01name");
  // An unnamed socket: nothing after the inode.
  ASSERT_TRUE(parse_unix_socket_line("0000000000000000: 00000003 00000000 00000000 0001 03 77", &r));
  EXPECT_EQ(r.state, 3u);
  EXPECT_EQ(r.path.len, 0u);
  // The '@' with which the kernel marks an abstract name stays part of the path.
  ASSERT_TRUE(parse_unix_socket_line("0000000000000000: 00000002 00000000 00000000 0002 01 78 @abstract", &r));
  EXPECT_EQ(std::string(r.path.ptr, r.path.len), "@abstract");
  // The table's own heading is refused like any other bad line, and so is a line that ends before
  // the state and the inode.
  for (const char* bad : {"", "Num       RefCount Protocol Flags    Type St Inode Path",
                          "0000000000000000: 00000002 00000000 00010000 0001"})
    EXPECT_FALSE(parse_unix_socket_line(bad, &r)) << bad;
}

TEST(ProcNetSockets, VisibleText) {
  text_buffer<64> out;
  // The literal is split after \x01 because the b that follows is a hexadecimal digit and would
  // join the escape. Control bytes become a caret and a character, 0x01 giving ^A and 0x7f giving
  // ^?. The lone byte 0x9b is treated as a control too, while the UTF-8 pair c3 a9 passes
  // unchanged.
  add_visible(out, view("a\x01" "b\x1f\x7f\x9b\xc3\xa9 z", 10));
  EXPECT_STREQ(out.c_str(), "a^Ab^_^?^{\xc3\xa9 z");
}
