// ping and ping6 against the kernel's own echo replies (loopback and a
// veth peer in a second namespace), a silent host, a router that answers
// with ICMP errors, a scripted responder that repeats itself, and the
// privilege rules.
#include "tests/applets/peer_fixture.h"

// Round-trip times differ from run to run: "time=1.234 ms" becomes
// "time=T ms" and the min/avg/max triple "T"; a time in another format
// stays as it is, so the comparison shows it.
// The end of "DIGITS.DDD" at position i, or npos.
static size_t time_end(const std::string& s, size_t i) {
  size_t start = i;
  while (i < s.size() && isdigit((unsigned char)s[i])) i++;
  if (i == start || i + 4 > s.size() || s[i] != '.') return std::string::npos;
  for (size_t k = i + 1; k < i + 4; k++)
    if (!isdigit((unsigned char)s[k])) return std::string::npos;
  return i + 4;
}

static std::string mask_times(std::string s) {
  for (std::string key : {"time=", "min/avg/max = "}) {
    int count = key[0] == 't' ? 1 : 3;  // one time, or three joined by '/'
    for (size_t at = 0; (at = s.find(key, at)) != std::string::npos;) {
      size_t begin = at + key.size(), end = begin;
      for (int n = 0; n < count && end != std::string::npos; n++) {
        if (n) end = end < s.size() && s[end] == '/' ? end + 1 : std::string::npos;
        if (end != std::string::npos) end = time_end(s, end);
      }
      if (end != std::string::npos && s.compare(end, 3, " ms") == 0) s.replace(begin, end - begin, "T");
      at = begin;
    }
  }
  return s;
}

TEST(Ping, MaskTimesKeepsOtherText) {
  EXPECT_EQ(mask_times("x time=0.123 ms y"), "x time=T ms y");
  EXPECT_EQ(mask_times("min/avg/max = 0.071/10.090/0.125 ms\n"), "min/avg/max = T ms\n");
  EXPECT_EQ(mask_times("time=0.12 ms"), "time=0.12 ms");
}

static std::string statistics(const std::string& host, int sent, int received, bool times,
                              const std::string& extra = "") {
  return "\n--- " + host + " ping statistics ---\n" + std::to_string(sent) + " packets transmitted, " +
         std::to_string(received) + " packets received, " + extra +
         (received >= sent ? "0" : std::to_string((sent - received) * 100 / sent)) + "% packet loss\n" +
         (times ? "round-trip min/avg/max = T ms\n" : "");
}

static std::string reply(const std::string& from, int seq, int bytes = 64, bool time = true) {
  return std::to_string(bytes) + " bytes from " + from + ": seq=" + std::to_string(seq) +
         " ttl=64" + (time ? " time=T ms" : "") + "\n";
}

struct ping_case {
  std::string command;  // bash text run with "bg"
  std::string out, err;
  int status;
};

// Runs the cases side by side in one namespace set up by SETUP, then
// checks each.
static std::vector<bg_result> run_cases(const std::string& setup, const std::vector<ping_case>& cases) {
  std::string d = make_temp_dir(), script = setup + "\n";
  for (size_t i = 0; i < cases.size(); i++) script += "bg c" + std::to_string(i) + " " + cases[i].command + "\n";
  script += "wait_bg\n";
  run_result r = run_in_net_namespace(d, script);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<bg_result> results;
  for (size_t i = 0; i < cases.size(); i++) {
    bg_result b = read_bg(d, "c" + std::to_string(i));
    EXPECT_EQ(mask_times(b.out), cases[i].out) << cases[i].command;
    EXPECT_EQ(b.err, cases[i].err) << cases[i].command;
    EXPECT_EQ(b.status, cases[i].status) << cases[i].command;
    results.push_back(b);
  }
  return results;
}

static const std::string ping_usage = usage_text("ping", "[-46qv] [-c COUNT] [-s SIZE] [-w SEC] [-W SEC] [-I IFACE] HOST");

TEST(Ping, RepliesAndStatistics) {
  REQUIRE_PEER_NAMESPACES();
  const std::string lo4 = "PING 127.0.0.1 (127.0.0.1): 56 data bytes\n";
  const std::vector<ping_case> cases = {
      {"run ping -c 2 127.0.0.1", lo4 + reply("127.0.0.1", 0) + reply("127.0.0.1", 1) +
                                      statistics("127.0.0.1", 2, 2, true), "", 0},
      // The hop limit of an IPv6 reply shows as its ttl.
      {"run ping6 -c 2 ::1", "PING ::1 (::1): 56 data bytes\n" + reply("::1", 0) + reply("::1", 1) +
                                 statistics("::1", 2, 2, true), "", 0},
      {"run ping -6 -c 1 ::1", "PING ::1 (::1): 56 data bytes\n" + reply("::1", 0) + statistics("::1", 1, 1, true),
       "", 0},
      {"run ping -c 2 10.7.0.2", "PING 10.7.0.2 (10.7.0.2): 56 data bytes\n" + reply("10.7.0.2", 0) +
                                     reply("10.7.0.2", 1) + statistics("10.7.0.2", 2, 2, true), "", 0},
      {"run ping6 -c 1 fd00:7::2", "PING fd00:7::2 (fd00:7::2): 56 data bytes\n" + reply("fd00:7::2", 0) +
                                       statistics("fd00:7::2", 1, 1, true), "", 0},
      // No room for the send time: no times at all.
      {"run ping -s 0 -c 2 127.0.0.1", "PING 127.0.0.1 (127.0.0.1): 0 data bytes\n" +
                                           reply("127.0.0.1", 0, 8, false) + reply("127.0.0.1", 1, 8, false) +
                                           statistics("127.0.0.1", 2, 2, false), "", 0},
      {"run ping -s 3 -c 1 ::1", "PING ::1 (::1): 3 data bytes\n" + reply("::1", 0, 11, false) +
                                     statistics("::1", 1, 1, false), "", 0},
      {"run ping -q -s 1000 -c 1 127.0.0.1", "PING 127.0.0.1 (127.0.0.1): 1000 data bytes\n" +
                                                 statistics("127.0.0.1", 1, 1, true), "", 0},
      {"run ping -I lo -c 1 127.0.0.1", lo4 + reply("127.0.0.1", 0) + statistics("127.0.0.1", 1, 1, true), "", 0},
      // A source of the other family is dropped.
      {"run ping -I ::1 -c 1 127.0.0.1", lo4 + reply("127.0.0.1", 0) + statistics("127.0.0.1", 1, 1, true), "", 0},
      // With a deadline the run still ends at the count.
      {"run ping -w 3 -c 2 10.7.0.2", "PING 10.7.0.2 (10.7.0.2): 56 data bytes\n" + reply("10.7.0.2", 0) +
                                          reply("10.7.0.2", 1) + statistics("10.7.0.2", 2, 2, true), "", 0},
      {"run ping -I nosuch0 127.0.0.1", "", "ping: bad address 'nosuch0'\n", 1},
      {"run ping6 127.0.0.1", "", "ping6: bad address '127.0.0.1'\n", 1},
      {"run ping -4 ::1", "", "ping: bad address '::1'\n", 1},
      {"run ping -c x 127.0.0.1", "", "ping: invalid number 'x'\n", 1},
      {"run ping -s 65536 127.0.0.1", "", "ping: number 65536 is not in 0..65535 range\n", 1},
      {"run ping -q -v 127.0.0.1", "", ping_usage, 1},
      {"run ping", "", ping_usage, 1},
      {"run ping 127.0.0.1 127.0.0.2", "", ping_usage, 1},
  };
  run_cases("make_peer", cases);
}

// The source address also names the interface for multicast, a socket
// option the emulator does not pass on.
TEST(Ping, SourceAddress) {
  REQUIRE_PEER_NAMESPACES();
  if (under_emulator()) GTEST_SKIP() << "qemu-user refuses IP_MULTICAST_IF";
  run_cases("", {{"run ping -I 127.0.0.1 -c 1 127.0.0.1",
                  "PING 127.0.0.1 (127.0.0.1) from 127.0.0.1: 56 data bytes\n" + reply("127.0.0.1", 0) +
                      statistics("127.0.0.1", 1, 1, true), "", 0}});
}

// A host that never answers: a neighbour entry to a MAC nobody owns.
TEST(Ping, SilentHostTiming) {
  REQUIRE_PEER_NAMESPACES();
  const std::string head = "PING 10.7.0.9 (10.7.0.9): 56 data bytes\n";
  const std::string lost = head + statistics("10.7.0.9", 2, 0, false);
  // -c 2 -W 1: requests at 0 and 1 s, then one second of waiting (-W 0
  // waits that second too); -w 2: requests at 0 and 1 s, the end at 2 s.
  auto results = run_cases("make_peer\nip neigh add 10.7.0.9 lladdr 02:00:00:00:00:99 dev va nud permanent",
                           {{"run ping -c 2 -W 1 10.7.0.9", lost, "", 1},
                            {"run ping -c 2 -W 0 10.7.0.9", lost, "", 1},
                            {"run ping -w 2 10.7.0.9", lost, "", 1},
                            {"run ping -q -w 2 -c 5 10.7.0.9", lost, "", 1}});
  for (auto& r : results) {
    EXPECT_GE(r.ms, 1900);
    EXPECT_LE(r.ms, 3500);
  }
}

// The peer routes 10.8.0.0/24 and fd00:8::/64 to a prohibit route and
// answers with "administratively prohibited" errors, which quote our
// request.
TEST(Ping, ErrorRepliesAreReported) {
  REQUIRE_PEER_NAMESPACES();
  const std::string setup = R"SH(
make_peer
in_peer sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
in_peer ip route add prohibit 10.8.0.1
in_peer ip -6 route add prohibit fd00:8::1
ip route add 10.8.0.0/24 via 10.7.0.2
ip -6 route add fd00:8::/64 via fd00:7::2
)SH";
  run_cases(setup, {
      {"run ping -v -c 1 -W 1 10.8.0.1", "PING 10.8.0.1 (10.8.0.1): 56 data bytes\n" +
                                             statistics("10.8.0.1", 1, 0, false),
       "ping: warning: got ICMP 3 (Destination Unreachable)\n", 1},
      {"run ping6 -v -c 1 -W 1 fd00:8::1", "PING fd00:8::1 (fd00:8::1): 56 data bytes\n" +
                                               statistics("fd00:8::1", 1, 0, false),
       "ping6: warning: got ICMP 1 (Destination Unreachable)\n", 1},
      // IPv4 reports errors without -v too; without -v, ICMPv6 lets only
      // echo replies through.
      {"run ping -c 1 -W 1 10.8.0.1", "PING 10.8.0.1 (10.8.0.1): 56 data bytes\n" +
                                          statistics("10.8.0.1", 1, 0, false),
       "ping: warning: got ICMP 3 (Destination Unreachable)\n", 1},
      {"run ping6 -c 1 -W 1 fd00:8::2", "PING fd00:8::2 (fd00:8::2): 56 data bytes\n" +
                                            statistics("fd00:8::2", 1, 0, false), "", 1},
  });
}

// A responder of the test's own answers each request three times: the
// reply, the same again, and a reply to a request never sent. The second
// is a duplicate; the third makes more replies than requests, which must
// not turn the loss negative.
static const char* repeating_responder = R"PY(
import socket, struct, sys
def checksum(b):
    if len(b) % 2: b += b'\0'
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    s = (s >> 16) + (s & 0xffff); s += s >> 16
    return struct.pack('!H', ~s & 0xffff)
def echo_reply(ident, seq, data):
    head = struct.pack('!BBHHH', 0, 0, 0, ident, seq)
    return head[:2] + checksum(head + data) + head[4:] + data
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
s.settimeout(10)
open(sys.argv[1], 'w').write('ready')
while True:
    packet, peer = s.recvfrom(2048)
    icmp = packet[(packet[0] & 15) * 4:]
    if icmp[0] != 8: continue
    ident, seq = struct.unpack('!HH', icmp[4:8])
    for n in (seq, seq, seq + 100):
        s.sendto(echo_reply(ident, n, icmp[8:]), peer)
)PY";

TEST(Ping, DuplicatesAndMoreRepliesThanRequests) {
  REQUIRE_PEER_NAMESPACES();
  std::string setup = std::string("cat > \"$D/responder.py\" <<'EOF'\n") + repeating_responder +
                      "EOF\nsysctl -qw net.ipv4.icmp_echo_ignore_all=1\n"
                      "python3 \"$D/responder.py\" \"$D/ready\" & R=$!\nwait_for test -s \"$D/ready\" || exit 1\n";
  const ping_case c = {"run ping -c 2 127.0.0.1",
                       "PING 127.0.0.1 (127.0.0.1): 56 data bytes\n" + reply("127.0.0.1", 0) +
                           reply("127.0.0.1", 0).insert(reply("127.0.0.1", 0).size() - 1, " (DUP!)") +
                           reply("127.0.0.1", 100) + statistics("127.0.0.1", 1, 2, true, "1 duplicates, "),
                       "", 0};
  std::string d = make_temp_dir();
  run_result r = run_in_net_namespace(d, setup + "bg c " + c.command + "\nwait $!\nkill $R\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  bg_result b = read_bg(d, "c");
  EXPECT_EQ(mask_times(b.out), c.out);
  EXPECT_EQ(b.err, c.err);
  EXPECT_EQ(b.status, c.status);
}

// A set-user-id copy run by a plain user keeps root for the raw socket
// and is the user again once the socket exists; a plain copy is refused.
TEST(Ping, PrivilegeRules) {
  REQUIRE_PEER_NAMESPACES();
  if (under_emulator()) GTEST_SKIP() << "the set-user-id bit of an ARM binary does not apply to the emulator";
  std::string d = make_temp_dir();
  std::string script = "B=" + tessera_binary() + R"SH(
mkdir "$D/suid" "$D/plain"
cp "$B" "$D/suid/tessera" && chmod 4755 "$D/suid/tessera" && ln -s tessera "$D/suid/ping"
cp "$B" "$D/plain/tessera" && ln -s tessera "$D/plain/ping"
make_peer
ip neigh add 10.7.0.9 lladdr 02:00:00:00:00:99 dev va nud permanent
as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
bg ok $as_user "$D/suid/ping" -c 1 127.0.0.1
bg refused $as_user "$D/plain/ping" -c 1 127.0.0.1
$as_user "$D/suid/ping" -q -c 1 -W 2 10.7.0.9 > /dev/null & P=$!
sleep 0.5
grep '^Uid:' /proc/$P/status
wait_bg $P
)SH";
  run_result r = run_in_net_namespace(d, script);
  EXPECT_EQ(r.out, "Uid:\t65534\t65534\t65534\t65534\n") << r.err;
  bg_result ok = read_bg(d, "ok"), refused = read_bg(d, "refused");
  EXPECT_EQ(mask_times(ok.out), "PING 127.0.0.1 (127.0.0.1): 56 data bytes\n" + reply("127.0.0.1", 0) +
                                    statistics("127.0.0.1", 1, 1, true));
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(refused.out, "PING 127.0.0.1 (127.0.0.1): 56 data bytes\n");
  EXPECT_EQ(refused.err, "ping: permission denied. (are you root?)\n");
  EXPECT_EQ(refused.status, 1);
}

// SIGINT ends the run with the statistics, at once.
TEST(Ping, InterruptEndsWithStatistics) {
  REQUIRE_PEER_NAMESPACES();
  std::string d = make_temp_dir();
  std::string script = R"SH(
make_peer
ip neigh add 10.7.0.9 lladdr 02:00:00:00:00:99 dev va nud permanent
# The echo requests this namespace has sent (the kernel's count).
sent() { awk '/^Icmp:/ && ++n == 1 { for (i = 1; i <= NF; i++) if ($i == "OutEchos") c = i } /^Icmp:/ && n == 2 { print $c }' /proc/net/snmp; }
at_least_sent() { [ "$(sent)" -ge "$1" ]; }
$EMU "$APPLETS/ping" 10.7.0.9 > "$D/out" 2> "$D/err" & P=$!
wait_for at_least_sent 2
start=$(date +%s%N)
kill -INT $P
wait $P
echo "status $? after $((($(date +%s%N) - start) / 1000000)) ms sent $(sent)"
)SH";
  run_result r = run_in_net_namespace(d, script);
  std::istringstream report(r.out);
  std::string word, after, unit, sent_word;
  int status = -1, sent = -1;
  long ms = -1;
  report >> word >> status >> after >> ms >> unit >> sent_word >> sent;
  EXPECT_EQ(status, 1) << r.out << r.err;
  EXPECT_LT(ms, 500);
  EXPECT_GE(sent, 2) << r.out;
  EXPECT_EQ(read_file(d + "/out"), "PING 10.7.0.9 (10.7.0.9): 56 data bytes\n" + statistics("10.7.0.9", sent, 0, false));
  EXPECT_EQ(read_file(d + "/err"), "");
}
