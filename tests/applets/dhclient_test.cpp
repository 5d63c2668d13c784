// dhclient against dnsmasq on the far end of a veth pair (leases, renewal,
// rebinding after the server went away, a NAK, the lease file's address
// again, static routes), with the default script configuring the
// interface through Tessera's ifconfig and route; and against a scripted
// server (dhcp_server.py) for replies no real server sends.
#include "tests/applets/proc_fixture.h"

// The scripts run as process 1 of new PID, network and mount namespaces:
// here v0 (02:00:00:00:00:01, no address), in a second network namespace
// v1 with 10.77.0.1/24, where the servers run; "in_peer CMD" runs CMD
// there. /etc is a tmpfs of the test's own, so the script's resolv.conf
// is the test's. "dnsmasq_start ARGS" starts dnsmasq, "dnsmasq_stop"
// ends it; "client ARGS" starts dhclient in the background ($CLIENT) with
// the tracing script, which leaves each reason's variables in
// $D/env.REASON, runs the default script and then adds the reason to
// $D/reasons; "saw REASON" is true once the script has done that.
static const char* dhcp_prelude = R"SH(
set -u
ip link set lo up
mount -t tmpfs tmpfs /etc || exit 99
echo root:x:0:0:root:/root:/bin/sh > /etc/passwd
echo root:x:0: > /etc/group
unshare --net sleep 1000 &
PEER=$!
in_peer() { nsenter -t $PEER -n "$@"; }
peer_ready() { [ "$(readlink /proc/$PEER/ns/net)" != "$(readlink /proc/self/ns/net)" ]; }
wait_for peer_ready || exit 99
ip link add v0 address 02:00:00:00:00:01 type veth peer name v1 netns $PEER || exit 99
ip link set v0 addrgenmode none
in_peer ip addr add 10.77.0.1/24 dev v1
in_peer ip link set v1 up
links_up() { ip -o link show v0 | grep -q "state UP" && in_peer ip -o link show v1 | grep -q "state UP"; }
ip link set v0 up
wait_for links_up || exit 99
listening() { in_peer ss -lnuH "sport = :67" | grep -q .; }
dnsmasq_start() {
  nsenter -t $PEER -n dnsmasq --no-daemon --conf-file=/dev/null --port=0 --interface=v1 --bind-interfaces \
    --no-ping --user=root --group=root --dhcp-leasefile="$D/dnsmasq.leases" \
    --dhcp-range=${RANGE:-10.77.0.10,10.77.0.99},255.255.255.0,2m "$@" 2>> "$D/dnsmasq.log" &
  DNSMASQ=$!
  wait_for listening || exit 99
}
dnsmasq_stop() { kill $DNSMASQ; wait $DNSMASQ; }
cat > "$D/script" << EOF
#!/bin/sh
env | grep -E '^(reason|interface|new_|old_)' | sort > "$D/env.\$reason"
status=0
[ -n "\${NO_CONFIG:-}" ] || PATH="$APPLETS:\$PATH" "$DEFAULT_SCRIPT" || status=\$?
echo "\$reason" >> "$D/reasons"
exit \$status
EOF
chmod +x "$D/script"
client() {
  $EMU "$APPLETS/dhclient" -d -v -sf "$D/script" -lf "$D/leases" -pf "$D/pid" "$@" 2>> "$D/client.err" &
  CLIENT=$!
}
saw() { grep -qx "$1" "$D/reasons" 2>/dev/null; }
# The variables of a call, the times of the lease's end left out.
vars() { grep -v '_expiry=' "$D/env.$1"; }
addresses() { ip -4 -o addr show dev v0 | sed -E 's/.* inet ([^ ]+) brd ([^ ]+) .*/\1 brd \2/'; ip -4 route show dev v0; }
)SH";

static std::string dhclient_links() { return applet_links_dir({"dhclient", "ifconfig", "route", "mv", "chmod", "rm"}); }

static run_result run_dhcp_script(const std::string& dir, const std::string& script) {
  std::string path = dir + "/fixture.sh";
  std::ofstream(path) << fixture_prelude << dhcp_prelude << script;
  run_options opts;
  opts.env = {"APPLETS=" + dhclient_links(), "EMU=" + join_words(emulator_prefix()), "D=" + dir,
              std::string("DEFAULT_SCRIPT=") + TESSERA_SOURCE_DIR + "/rootfs/sbin/dhclient-script",
              std::string("SERVER=") + TESSERA_SOURCE_DIR + "/tests/applets/dhcp_server.py"};
  return run_command({"unshare", "--net", "--pid", "--fork", "--kill-child", "--mount-proc", "--mount",
                      "bash", path},
                     opts);
}

static bool dhcp_peers_available() {
  static int ok = -1;
  if (ok < 0)
    ok = running_as_root() && run_command({"sh", "-c", "command -v dnsmasq && command -v ss"}).status == 0 &&
         run_command({"unshare", "--net", "--mount", "true"}).status == 0;
  return ok;
}

// The default script runs Tessera's applets, which cannot start under an
// emulator that the kernel does not know.
#define REQUIRE_DHCP_PEERS(needs_script)                                                       \
  do {                                                                                        \
    if (!dhcp_peers_available()) GTEST_SKIP() << "needs root, unshare, ss and dnsmasq";       \
    if ((needs_script) && !emulator_prefix().empty())                                         \
      GTEST_SKIP() << "the default script's applets cannot start under the emulator";         \
  } while (0)

// Lease, renewal at T1 and the release on SIGUSR2, with what the script
// was told and what it made of it: the address, the routes, the resolver.
TEST(Dhclient, LeaseRenewalAndRelease) {
  REQUIRE_DHCP_PEERS(true);
  std::string d = make_temp_dir();
  run_result r = run_dhcp_script(d, R"SH(
RANGE=10.77.0.42,10.77.0.42 dnsmasq_start --dhcp-option=option:router,10.77.0.1 --dhcp-option=option:dns-server,10.77.0.1,10.77.0.2 \
  --dhcp-option=option:domain-name,test.example --dhcp-option=option:T1,3 \
  --dhcp-option=option:T2,100
client v0
wait_for saw BOUND || { cat $D/client.err; exit 1; }
echo "== bound"
vars BOUND
addresses
cat /etc/resolv.conf
ls /etc
sed 's/^expire [0-9]*$/expire N/' $D/leases
wait_for saw RENEW || { cat $D/client.err; exit 1; }
echo "== renewed"
vars RENEW | grep -E '^(reason|old_ip_address|new_ip_address|new_dhcp_renewal_time)='
kill -USR2 $CLIENT
wait $CLIENT
echo "status $?"
echo "== released"
cat $D/reasons
addresses
ls $D/leases 2>&1 | sed "s|$D/||"
grep -c 'DHCPRELEASE(v1) 10.77.0.42' $D/dnsmasq.log
grep -o 'DHCP[A-Z]* .*' $D/client.err | sort -u
)SH");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "== bound\n"
            "interface=v0\n"
            "new_broadcast_address=10.77.0.255\n"
            "new_dhcp_lease_time=120\n"
            "new_dhcp_rebinding_time=100\n"
            "new_dhcp_renewal_time=3\n"
            "new_dhcp_server_identifier=10.77.0.1\n"
            "new_domain_name=test.example\n"
            "new_domain_name_servers=10.77.0.1 10.77.0.2\n"
            "new_ip_address=10.77.0.42\n"
            "new_network_number=10.77.0.0\n"
            "new_routers=10.77.0.1\n"
            "new_subnet_mask=255.255.255.0\n"
            "reason=BOUND\n"
            "10.77.0.42/24 brd 10.77.0.255\n"
            "default via 10.77.0.1 \n"
            "10.77.0.0/24 proto kernel scope link src 10.77.0.42 \n"
            "search test.example\n"
            "nameserver 10.77.0.1\n"
            "nameserver 10.77.0.2\n"
            "group\npasswd\nresolv.conf\n"
            "interface v0\naddress 10.77.0.42\nserver 10.77.0.1\nexpire N\n"
            "== renewed\n"
            "new_dhcp_renewal_time=3\n"
            "new_ip_address=10.77.0.42\n"
            "old_ip_address=10.77.0.42\n"
            "reason=RENEW\n"
            "status 0\n"
            "== released\n"
            "PREINIT\nBOUND\nRENEW\nRELEASE\n"
            "ls: cannot access 'leases': No such file or directory\n"
            "1\n"
            "DHCPACK of 10.77.0.42 from 10.77.0.1\n"
            "DHCPDISCOVER on v0 to 255.255.255.255 port 67\n"
            "DHCPOFFER of 10.77.0.42 from 10.77.0.1\n"
            "DHCPRELEASE of 10.77.0.42 on v0 to 10.77.0.1 port 67\n"
            "DHCPREQUEST for 10.77.0.42 on v0 to 10.77.0.1 port 67\n"
            "DHCPREQUEST for 10.77.0.42 on v0 to 255.255.255.255 port 67\n");
}

// Classless static routes (option 121) take the place of the routers.
TEST(Dhclient, StaticRoutes) {
  REQUIRE_DHCP_PEERS(true);
  std::string d = make_temp_dir();
  run_result r = run_dhcp_script(d, R"SH(
RANGE=10.77.0.43,10.77.0.43 dnsmasq_start --dhcp-option=option:router,10.77.0.254 \
  --dhcp-option=121,10.88.0.0/16,10.77.0.1,192.168.5.128/25,10.77.0.2,0.0.0.0/0,10.77.0.3 \
  --dhcp-option=option:mtu,1400
client v0
wait_for saw BOUND || { cat $D/client.err; exit 1; }
grep -E '^new_(routers|rfc3442|interface_mtu)' $D/env.BOUND
ip link show v0 | grep -o 'mtu [0-9]*'
ip -4 route show dev v0 | sort
kill $CLIENT
)SH");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "new_interface_mtu=1400\n"
            "new_rfc3442_classless_static_routes=16 10 88 10 77 0 1 25 192 168 5 128 10 77 0 2 0 10 77 0 3\n"
            "new_routers=10.77.0.254\n"
            "mtu 1400\n"
            "10.77.0.0/24 proto kernel scope link src 10.77.0.43 \n"
            "10.88.0.0/16 via 10.77.0.1 \n"
            "192.168.5.128/25 via 10.77.0.2 \n"
            "default via 10.77.0.3 \n");
}

// INIT-REBOOT: the lease file's address is asked for again and granted
// (REBOOT); -r then has the running client give it back. An address the
// server refuses (a NAK) sends the client to a new discovery.
TEST(Dhclient, RebootNakAndRelease) {
  REQUIRE_DHCP_PEERS(true);
  std::string d = make_temp_dir();
  run_result r = run_dhcp_script(d, R"SH(
dnsmasq_start --dhcp-authoritative
printf 'interface v0\naddress 10.77.0.50\nserver 10.77.0.1\nexpire %s\n' $(($(date +%s) + 100)) > $D/leases
client v0
wait_for saw REBOOT || { cat $D/client.err; exit 1; }
addresses | head -1
run dhclient -r -v -lf $D/leases -pf $D/pid v0
echo "release status $?"
wait $CLIENT
echo "client status $?"
cat $D/reasons
addresses
grep -o 'DHCPRELEASE(v1) 10.77.0.50' $D/dnsmasq.log
echo "== refused"
rm $D/reasons
: > $D/client.err
printf 'interface v0\naddress 10.77.0.200\nserver 10.77.0.1\nexpire %s\n' $(($(date +%s) + 100)) > $D/leases
client v0
wait_for saw BOUND || { cat $D/client.err; exit 1; }
kill $CLIENT
cat $D/reasons
grep -o 'DHCPNAK from 10.77.0.1' $D/client.err
grep -c 'DHCPDISCOVER' $D/client.err
grep '^address' $D/leases | grep -v 10.77.0.200 | sed 's/[0-9]*$/N/'
)SH");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "10.77.0.50/24 brd 10.77.0.255\n"
            "release status 0\n"
            "client status 0\n"
            "PREINIT\nREBOOT\nRELEASE\n"
            "DHCPRELEASE(v1) 10.77.0.50\n"
            "== refused\n"
            "PREINIT\nBOUND\n"
            "DHCPNAK from 10.77.0.1\n"
            "1\n"
            "address 10.77.0.N\n");
}

// The server goes away: renewing with it fails until T2, then rebinding
// with any server succeeds once it is back (REBIND, never RENEW). With no
// server at all, -1 gives up after the timeout with status 2 (FAIL).
TEST(Dhclient, ServerGoesAway) {
  REQUIRE_DHCP_PEERS(true);
  std::string d = make_temp_dir();
  run_result r = run_dhcp_script(d, R"SH(
dnsmasq_start --dhcp-option=option:T1,1 --dhcp-option=option:T2,3
client v0
wait_for saw BOUND || { cat $D/client.err; exit 1; }
dnsmasq_stop
rebinding() { grep -q 'to 255.255.255.255 port 67' <(sed -n '/bound to/,$p' $D/client.err); }
wait_for rebinding || { cat $D/client.err; exit 1; }
dnsmasq_start
wait_for saw REBIND || { cat $D/client.err; exit 1; }
kill $CLIENT
wait $CLIENT
cat $D/reasons
grep -c 'DHCPREQUEST for .* to 10.77.0.1 port 67' $D/client.err | sed 's/^[1-9][0-9]*$/some/'
dnsmasq_stop
echo "== no server"
rm $D/reasons $D/leases
run dhclient -1 -d -t 2 -sf $D/script -lf $D/leases -pf $D/pid v0 2> $D/once.err
echo "status $?"
cat $D/reasons
tail -1 $D/once.err
)SH");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "PREINIT\nBOUND\nREBIND\n"
            "some\n"
            "== no server\n"
            "status 2\n"
            "PREINIT\nFAIL\n"
            "dhclient: No DHCPOFFERS received.\n");
}

// Replies that are refused, each sent before a good one: the client
// says why and takes the good one. A host name with characters that do
// not belong in a name is left out; a short lease that is not renewed
// ends (EXPIRE).
TEST(Dhclient, BadReplies) {
  REQUIRE_DHCP_PEERS(false);
  std::string d = make_temp_dir();
  run_result r = run_dhcp_script(d, R"SH(
export NO_CONFIG=1
for kind in ${KINDS:-option_length option_overrun routes lease_zero address_zero address_broadcast other_xid other_chaddr names short}; do
  rm -f $D/reasons $D/env.* $D/leases $D/server.out
  : > $D/client.err
  nsenter -t $PEER -n python3 $SERVER v1 $kind > $D/server.out &
  S=$!
  wait_for grep -q ready $D/server.out || exit 1
  client -t 10 v0
  wait_for saw BOUND || { cat $D/client.err; exit 1; }
  if [ $kind = short ]; then wait_for saw EXPIRE || exit 1; fi
  kill $S $CLIENT
  wait $S $CLIENT
  echo "$kind: $(grep -o 'ignoring a reply: .*' $D/client.err | sort -u | tr '\n' ' ')$(grep -c 10.77.0.66 $D/client.err) $(grep new_ip_address $D/env.BOUND) $(grep -c host_name $D/env.BOUND) $(tr '\n' ' ' < $D/reasons)"
done
)SH");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "option_length: ignoring a reply: bad option length 0 new_ip_address=10.77.0.20 0 PREINIT BOUND \n"
            "option_overrun: ignoring a reply: bad option length 0 new_ip_address=10.77.0.20 0 PREINIT BOUND \n"
            "routes: ignoring a reply: bad option length 0 new_ip_address=10.77.0.20 0 PREINIT BOUND \n"
            "lease_zero: ignoring a reply: bad lease time 0 new_ip_address=10.77.0.20 0 PREINIT BOUND \n"
            "address_zero: ignoring a reply: bad address 0 new_ip_address=10.77.0.20 0 PREINIT BOUND \n"
            "address_broadcast: ignoring a reply: bad address 0 new_ip_address=10.77.0.20 0 PREINIT BOUND \n"
            "other_xid: ignoring a reply: other transaction 0 new_ip_address=10.77.0.20 0 PREINIT BOUND \n"
            "other_chaddr: ignoring a reply: other hardware address 0 new_ip_address=10.77.0.20 0 PREINIT BOUND \n"
            "names: 0 new_ip_address=10.77.0.20 0 PREINIT BOUND \n"
            "short: 0 new_ip_address=10.77.0.20 0 PREINIT BOUND EXPIRE \n");
}

TEST(Dhclient, Usage) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"dhclient", "-x"}, {"dhclient", "-sf"}, {"dhclient", "eth0", "eth1"}}) {
    run_result r = run_applet(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_NE(r.err.find("Usage: dhclient "), std::string::npos) << r.err;
  }
  run_result r = run_applet({"dhclient", "-d", "-t", "0", "eth0"});
  EXPECT_EQ(r.status, 1);
  r = run_applet({"dhclient", "-d", "no-such-interface-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dhclient: interface name 'no-such-interface-x' is too long\n");
}
