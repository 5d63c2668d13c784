// nc against socat on loopback: the half-close, a megabyte each way at
// once, byte for byte, and the failures.
#include "tests/applets/peer_fixture.h"

static const std::string nc_usage = usage_text("nc", "[IPADDR PORT]");

TEST(Nc, RelaysBothWays) {
  REQUIRE_PEER_NAMESPACES();
  std::string d = make_temp_dir();
  const std::string to_peer = random_bytes(1 << 20, 3), from_peer = random_bytes(1 << 20, 4);
  write_file(d + "/to_peer", to_peer);
  write_file(d + "/from_peer", from_peer);
  write_file(d + "/hello", "hello\n");
  // A peer that answers only after the end of our data (wc -c needs the
  // half-close), one that sends and receives a megabyte at the same time,
  // one on the port named "http", one on IPv6, and one that resets the
  // connection (SO_LINGER 0).
  std::string script = R"SH(
socat TCP-LISTEN:7001,bind=127.0.0.1 SYSTEM:'wc -c' & P1=$!
socat TCP-LISTEN:7002,bind=127.0.0.1 SYSTEM:'cat "$D/from_peer" & cat > "$D/received"; wait' & P2=$!
socat TCP-LISTEN:80,bind=127.0.0.1 SYSTEM:'echo www' & P3=$!
socat TCP6-LISTEN:7003,bind=[::1] SYSTEM:'echo six' & P4=$!
python3 -c '
import socket, struct
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 7004)); s.listen(1); s.settimeout(15)
c, _ = s.accept()
c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
c.close()' & P5=$!
for p in 7001 7002 80 7003 7004; do wait_for listening tcp $p || exit 1; done
bg half 'run nc 127.0.0.1 7001 < "$D/hello"'
bg both 'run nc 127.0.0.1 7002 < "$D/to_peer" > "$D/got"'
bg service 'run nc 127.0.0.1 http < /dev/null'
bg six 'run nc ::1 7003 < /dev/null'
bg reset 'run nc 127.0.0.1 7004 < /dev/null'
bg refused 'run nc 127.0.0.1 7009 < /dev/null'
bg badport 'run nc 127.0.0.1 x:y < /dev/null'
bg one 'run nc 127.0.0.1'
bg three 'run nc 127.0.0.1 7001 x'
wait_bg
kill $P1 $P2 $P3 $P4 $P5 2>/dev/null || true
)SH";
  run_result r = run_in_net_namespace(d, script);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  struct expect {
    const char* name;
    std::string out, err;
    int status;
  };
  const expect cases[] = {
      {"half", "6\n", "", 0},
      {"both", "", "", 0},
      {"service", "www\n", "", 0},
      {"six", "six\n", "", 0},
      {"reset", "", "nc: read error: Connection reset by peer\n", 1},
      {"refused", "", "nc: cannot connect to remote host (127.0.0.1): Connection refused\n", 1},
      {"badport", "", "nc: cannot connect to remote host (127.0.0.1): Connection refused\n", 1},
      {"one", "", nc_usage, 1},
      {"three", "", nc_usage, 1},
  };
  for (auto& c : cases) {
    bg_result b = read_bg(d, c.name);
    EXPECT_EQ(b.out, c.out) << c.name;
    EXPECT_EQ(b.err, c.err) << c.name;
    EXPECT_EQ(b.status, c.status) << c.name;
  }
  EXPECT_TRUE(read_file(d + "/got") == from_peer) << "what nc printed differs from what the peer sent";
  EXPECT_TRUE(read_file(d + "/received") == to_peer) << "what the peer got differs from what nc read";
}
