// The readers of the kernel's network tables: one line of /proc/net/dev,
// if_inet6, route, ipv6_route, an inet socket table or the unix table.
//
// Input: byte 0 the table (below), then the line.
#include <string.h>
#include "core/messages.h"
#include "net/interface.h"
#include "net/routes.h"
#include "net/socket_tables.h"
#include "tests/fuzz/fuzz_input.h"

// Feeds one line of text to one of the table parsers and checks what comes back: names that end
// within their arrays, address families that agree, a path that lies inside the line. The first
// input byte picks the parser through this enum, so reordering its entries changes what an
// existing input exercises.
enum table { dev0, dev1, dev2, if_inet6, route4, route6, inet, unix_table, table_count };

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  applet_name = "fuzz";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // There are eight tables, so a byte of 10 gives 2, which is dev2.
  int kind = data[0] % table_count;
  fuzz_fields f;
  if (!split_fields(&f, data + 1, size - 1)) return 0;
  // The line ends at its first NUL; a one-byte input gives an empty line.
  const char* line = f.field[1];
  switch (kind) {
    case dev0:
    case dev1:
    case dev2: {
      char name[IFNAMSIZ];
      interface_stats stats;
      // The three dev kinds differ only in this argument: 0, 1 or 2.
      parse_proc_net_dev_line(line, kind - dev0, name, &stats);
      FUZZ_CHECK(strlen(name) < IFNAMSIZ);
      text_buffer<64> out;
      add_byte_count(out, stats.counter[rx_bytes]);
      FUZZ_CHECK(!out.truncated());
      break;
    }
    case if_inet6: {
      if_inet6_entry e;
      if (parse_if_inet6_line(line, &e)) FUZZ_CHECK(strlen(e.device) < IFNAMSIZ);
      break;
    }
    case route4: {
      ipv4_route r;
      if (parse_route_line(line, &r)) FUZZ_CHECK(strlen(r.iface) < sizeof r.iface);
      break;
    }
    case route6: {
      ipv6_route r;
      if (parse_ipv6_route_line(line, &r)) FUZZ_CHECK(strlen(r.iface) < sizeof r.iface);
      break;
    }
    case inet: {
      inet_socket_row r;
      if (parse_inet_socket_line(line, &r)) {
        FUZZ_CHECK(r.local.sa.sa_family == AF_INET || r.local.sa.sa_family == AF_INET6);
        FUZZ_CHECK(r.remote.sa.sa_family == r.local.sa.sa_family);
      }
      break;
    }
    case unix_table: {
      unix_socket_row r;
      if (parse_unix_socket_line(line, &r)) {
        // The path is a view into the line, so it must be used before free_fields.
        FUZZ_CHECK(r.path.ptr >= line && r.path.end() <= line + strlen(line));
        text_buffer<256> out;
        add_visible(out, r.path);
      }
      break;
    }
  }
  free_fields(&f);
  return 0;
}
