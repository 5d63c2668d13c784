// route: adding and deleting routes of both families, checked against
// what ip reports afterwards, and the tables of fixed set-ups, in network
// namespaces of the tests' own.
#include "tests/applets/net_fixture.h"

// Adding and deleting IPv4 routes, checked against what ip reports.
TEST(Route, AddAndDelete) {
  // The script brings links up and rewrites the main routing table, so it needs a network
  // namespace of its own. The comparison is exact as well: a route already present on the machine
  // would add a line to the `routes` output and fail the test.
  REQUIRE_NET_NAMESPACES();
  expect_net_script(R"SH(veth
ip link set lo up && ip addr add 192.168.1.5/24 dev v0 && ip link set v0 up && ip link set v1 up || exit 99
routes() { ip -j route show table main | python3 -c '
import json, sys
for r in json.load(sys.stdin):
    print(" ".join(str(x) for x in (r.get("type", "unicast"), r["dst"], "via " + r["gateway"] if "gateway" in r else "", "dev " + r["dev"] if "dev" in r else "", "metric %d" % r["metric"] if "metric" in r else "") if x))
'; }
t route add default gw 192.168.1.1 metric 2
t route add -net 10.0.0.0/8 gw router.test
t route add -net 172.16.0.0 netmask 255.240.0.0 dev v0
t route add -host 192.168.7.7 dev v0
t route add -net 10.20.0.0/16 reject
t route add 192.168.9.9 gw 192.168.1.1
routes
t route del -net 10.0.0.0/8 gw 192.168.1.1
t route delete -host 192.168.7.7
t route del default
routes
)SH",
                    R"OUT($ route add default gw 192.168.1.1 metric 2
$ route add -net 10.0.0.0/8 gw router.test
$ route add -net 172.16.0.0 netmask 255.240.0.0 dev v0
$ route add -host 192.168.7.7 dev v0
$ route add -net 10.20.0.0/16 reject
$ route add 192.168.9.9 gw 192.168.1.1
unicast default via 192.168.1.1 dev v0 metric 2
unicast 10.0.0.0/8 via 192.168.1.1 dev v0
unreachable 10.20.0.0/16
unicast 172.16.0.0/12 dev v0
unicast 192.168.1.0/24 dev v0
unicast 192.168.7.7 dev v0
unicast 192.168.9.9 via 192.168.1.1 dev v0
$ route del -net 10.0.0.0/8 gw 192.168.1.1
$ route delete -host 192.168.7.7
$ route del default
unreachable 10.20.0.0/16
unicast 172.16.0.0/12 dev v0
unicast 192.168.1.0/24 dev v0
unicast 192.168.9.9 via 192.168.1.1 dev v0
)OUT");
}

// The IPv4 table of a fixed set-up, with names from the hosts file and numeric; netstat -r shows it the same way, with the MSS columns unless -e.
TEST(Route, Display) {
  // The whole table is compared row by row, so it may hold nothing but the routes set up here.
  // They are made with ip rather than with `route add`, so a failure here points at the listing
  // and not at the adding.
  REQUIRE_NET_NAMESPACES();
  expect_net_script(R"SH(veth
ip link set lo up && ip addr add 192.168.1.5/24 dev v0 && ip link set v0 up && ip link set v1 up &&
ip route add default via 192.168.1.1 metric 5 && ip route add 10.0.0.0/8 via 192.168.1.1 &&
ip route add 10.1.2.3 via 10.0.0.1 onlink dev v0 && ip route add unreachable 10.20.0.0/16 || exit 99
t route
t route -n
t route -e
t route -ne
t netstat -r
t netstat -rne
)SH",
                    R"OUT($ route
Kernel IP routing table
Destination     Gateway         Genmask         Flags Metric Ref    Use Iface
default         router.test     0.0.0.0         UG    5      0        0 v0
10.0.0.0        router.test     255.0.0.0       UG    0      0        0 v0
10.1.2.3        gateway.test    255.255.255.255 UGH   0      0        0 v0
10.20.0.0       *               255.255.0.0     !     0      0        0 *
192.168.1.0     *               255.255.255.0   U     0      0        0 v0
$ route -n
Kernel IP routing table
Destination     Gateway         Genmask         Flags Metric Ref    Use Iface
0.0.0.0         192.168.1.1     0.0.0.0         UG    5      0        0 v0
10.0.0.0        192.168.1.1     255.0.0.0       UG    0      0        0 v0
10.1.2.3        10.0.0.1        255.255.255.255 UGH   0      0        0 v0
10.20.0.0       0.0.0.0         255.255.0.0     !     0      0        0 *
192.168.1.0     0.0.0.0         255.255.255.0   U     0      0        0 v0
$ route -e
Kernel IP routing table
Destination     Gateway         Genmask         Flags   MSS Window  irtt Iface
default         router.test     0.0.0.0         UG        0 0          0 v0
10.0.0.0        router.test     255.0.0.0       UG        0 0          0 v0
10.1.2.3        gateway.test    255.255.255.255 UGH       0 0          0 v0
10.20.0.0       *               255.255.0.0     !         0 0          0 *
192.168.1.0     *               255.255.255.0   U         0 0          0 v0
$ route -ne
Kernel IP routing table
Destination     Gateway         Genmask         Flags   MSS Window  irtt Iface
0.0.0.0         192.168.1.1     0.0.0.0         UG        0 0          0 v0
10.0.0.0        192.168.1.1     255.0.0.0       UG        0 0          0 v0
10.1.2.3        10.0.0.1        255.255.255.255 UGH       0 0          0 v0
10.20.0.0       0.0.0.0         255.255.0.0     !         0 0          0 *
192.168.1.0     0.0.0.0         255.255.255.0   U         0 0          0 v0
$ netstat -r
Kernel IP routing table
Destination     Gateway         Genmask         Flags   MSS Window  irtt Iface
default         router.test     0.0.0.0         UG        0 0          0 v0
10.0.0.0        router.test     255.0.0.0       UG        0 0          0 v0
10.1.2.3        gateway.test    255.255.255.255 UGH       0 0          0 v0
10.20.0.0       *               255.255.0.0     !         0 0          0 *
192.168.1.0     *               255.255.255.0   U         0 0          0 v0
$ netstat -rne
Kernel IP routing table
Destination     Gateway         Genmask         Flags Metric Ref    Use Iface
0.0.0.0         192.168.1.1     0.0.0.0         UG    5      0        0 v0
10.0.0.0        192.168.1.1     255.0.0.0       UG    0      0        0 v0
10.1.2.3        10.0.0.1        255.255.255.255 UGH   0      0        0 v0
10.20.0.0       0.0.0.0         255.255.0.0     !     0      0        0 *
192.168.1.0     0.0.0.0         255.255.255.0   U     0      0        0 v0
)OUT");
}

// Conflicting masks, bad numbers and names, grammar errors and the kernel's refusals.
TEST(Route, Refusals) {
  // Most lines are turned down while the arguments are read, but those answered with SIOCADDRT,
  // SIOCDELRT or SIOGIFINDEX get past that and need a kernel with a known table and known
  // interfaces to refuse them.
  REQUIRE_NET_NAMESPACES();
  expect_net_script(R"SH(veth
ip addr add 192.168.1.5/24 dev v0 && ip link set v0 up || exit 99
t route add 10.0.0.0/8 gw 10.1.1.1
t route add -net 10.0.0.1/8
t route add -net 10.0.0.0 netmask 255.0.255.0
t route add -net 10.0.0.0/8 netmask 255.0.0.0
t route add -net 10.0.0.0/33
t route add -net 10.0.0.0/8 metric 40000
t route add -net 10.0.0.0/8 metric x
t route add -net 10.0.0.0/8 mss 10
t route add -net 10.0.0.0/8 window 10
t route add nosuch.invalid
t route add -net 10.0.0.0/8 gw nosuch.invalid
t route add -net 10.0.0.0/8 gw default
t route add -net 10.0.0.0/8 gw 192.168.1.1 gw 192.168.1.2
t route add -net 10.0.0.0/8 dev v0 v1
t route add -net 10.0.0.0/8 v0 v1
t route add -net 10.0.0.0/8 dev averyveryverylongname0
t route add -net 10.0.0.0/8 dev nosuch
t route add -net 10.0.0.0/8 gw
t route del -net 10.0.0.0/8
t route add
t route frob 10.0.0.0
t route -A inet7
t route -A inet6 add 2001:db8::/129
t route -A inet6 add 2001:db8::/32 netmask 1
t route -A inet6 add 2001:db8::/32 dev nosuch
t route -A inet6 add nosuch.invalid
)SH",
                    R"OUT($ route add 10.0.0.0/8 gw 10.1.1.1
! route: netmask 00ffffff and host route conflict
status 1
$ route add -net 10.0.0.1/8
! route: netmask and route address conflict
status 1
$ route add -net 10.0.0.0 netmask 255.0.255.0
! route: bogus netmask 255.0.255.0
status 1
$ route add -net 10.0.0.0/8 netmask 255.0.0.0
! usage
status 1
$ route add -net 10.0.0.0/33
! route: number 33 is not in 0..32 range
status 1
$ route add -net 10.0.0.0/8 metric 40000
! route: number 40000 is not in 0..32766 range
status 1
$ route add -net 10.0.0.0/8 metric x
! route: invalid number 'x'
status 1
$ route add -net 10.0.0.0/8 mss 10
! route: number 10 is not in 64..32768 range
status 1
$ route add -net 10.0.0.0/8 window 10
! route: number 10 is not in 128..2147483647 range
status 1
$ route add nosuch.invalid
! route: resolving nosuch.invalid
status 1
$ route add -net 10.0.0.0/8 gw nosuch.invalid
! route: resolving nosuch.invalid
status 1
$ route add -net 10.0.0.0/8 gw default
! route: gateway default is a NETWORK
status 1
$ route add -net 10.0.0.0/8 gw 192.168.1.1 gw 192.168.1.2
! usage
status 1
$ route add -net 10.0.0.0/8 dev v0 v1
! usage
status 1
$ route add -net 10.0.0.0/8 v0 v1
! usage
status 1
$ route add -net 10.0.0.0/8 dev averyveryverylongname0
! route: interface name 'averyveryverylongname0' is too long
status 1
$ route add -net 10.0.0.0/8 dev nosuch
! route: SIOCADDRT: No such device
status 1
$ route add -net 10.0.0.0/8 gw
! usage
status 1
$ route del -net 10.0.0.0/8
! route: SIOCDELRT: No such process
status 1
$ route add
! usage
status 1
$ route frob 10.0.0.0
! usage
status 1
$ route -A inet7
! usage
status 1
$ route -A inet6 add 2001:db8::/129
! route: number 129 is not in 0..128 range
status 1
$ route -A inet6 add 2001:db8::/32 netmask 1
! usage
status 1
$ route -A inet6 add 2001:db8::/32 dev nosuch
! route: SIOGIFINDEX: No such device
status 1
$ route -A inet6 add nosuch.invalid
! route: getaddrinfo: nosuch.invalid: -2
! route: resolving nosuch.invalid
status 1
)OUT");
}

// IPv6 routes: add and delete checked against ip, and the table in compressed form.
TEST(Route, Ipv6) {
  // The listing shows addresses and multicast entries besides the added routes, so it can be
  // predicted only in a namespace where v0 is set up by this script alone.
  REQUIRE_NET_NAMESPACES();
  // This has to come before the script, whose first `route add` already hands the kernel an IPv6
  // route. The IPv6 lines in Refusals need no such check: they end at the prefix range, the usage,
  // the interface lookup or the name, before a route is sent.
  if (under_qemu_user())
    GTEST_SKIP() << "qemu-user does not translate the IPv6 route record";
  // `nodad` makes the address usable at once instead of after duplicate address detection. Its /64
  // puts 2001:db8:1::1 on the link, so the 2001:db9::/32 route finds v0 without naming it. A route
  // added without a metric gets 1, while the kernel's own /64 has 256. The applet lists more than
  // `routes6`, which asks for the main table only: the address itself as a /128 and ff00::/8
  // appear too. Deleting 2001:db8::/32 must leave the narrower 2001:db8:1::/64 inside it. The
  // interface column is padded to 8 characters, so the trailing spaces in the expected text
  // matter.
  expect_net_script(R"SH(veth
ip link set v0 up && ip addr add 2001:db8:1::5/64 dev v0 nodad || exit 99
routes6() { ip -6 -j route show table main | python3 -c '
import json, sys
for r in json.load(sys.stdin):
    print(" ".join(str(x) for x in (r["dst"], "via " + r["gateway"] if "gateway" in r else "", "dev " + r["dev"], "metric %d" % r["metric"]) if x))
'; }
t route -A inet6 add 2001:db8::/32 dev v0
t route -A inet6 add 2001:db9::/32 gw 2001:db8:1::1 metric 7
t route -A inet6 add 2001:dba::1 v0
t route -A inet6 add default gw 2001:db8:1::1 dev v0
routes6
t route -A inet6
t route -A inet6 del 2001:db9::/32 gw 2001:db8:1::1 metric 7
t route -A inet6 del 2001:db8::/32 dev v0
routes6
)SH",
                    R"OUT($ route -A inet6 add 2001:db8::/32 dev v0
$ route -A inet6 add 2001:db9::/32 gw 2001:db8:1::1 metric 7
$ route -A inet6 add 2001:dba::1 v0
$ route -A inet6 add default gw 2001:db8:1::1 dev v0
2001:db8:1::/64 dev v0 metric 256
2001:db8::/32 dev v0 metric 1
2001:db9::/32 via 2001:db8:1::1 dev v0 metric 7
2001:dba::1 dev v0 metric 1
default via 2001:db8:1::1 dev v0 metric 1
$ route -A inet6
Kernel IPv6 routing table
Destination                                 Next Hop                                Flags Metric Ref    Use Iface
2001:db8:1::/64                             ::                                      U     256    1        0 v0      
2001:db8::/32                               ::                                      U     1      3        0 v0      
2001:db9::/32                               2001:db8:1::1                           UG    7      1        0 v0      
2001:dba::1/128                             ::                                      UH    1      1        0 v0      
::/0                                        2001:db8:1::1                           UG    1      1        0 v0      
2001:db8:1::5/128                           ::                                      U     0      2        0 v0      
ff00::/8                                    ::                                      U     256    1        0 v0      
$ route -A inet6 del 2001:db9::/32 gw 2001:db8:1::1 metric 7
$ route -A inet6 del 2001:db8::/32 dev v0
2001:db8:1::/64 dev v0 metric 256
2001:dba::1 dev v0 metric 1
default via 2001:db8:1::1 dev v0 metric 1
)OUT");
}

// Tables of unexpected shape end the listing with fscanf; an empty one is an empty table.
TEST(Route, MalformedTables) {
  // The script mounts a directory over /proc, which would hide the real one from every other
  // process if it were done in the machine's own mount namespace.
  REQUIRE_NET_NAMESPACES();
  expect_net_script(R"SH(# A made-up /proc with route tables of unexpected shape, then an empty
# one (a namespace without routes has not even the heading).
mkdir -p "$D/proc/net" || exit 99
printf 'Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\nlo\t0000007F\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\nlo\tjunk\n' > "$D/proc/net/route"
printf '00000000000000000000000000000001 80 00000000000000000000000000000000 00 00000000000000000000000000000000 00000000 00000001 00000000 00000001       lo\nshort line\n' > "$D/proc/net/ipv6_route"
mount --bind "$D/proc" /proc || exit 99
t route -n
t route -A inet6
: > "$D/proc/net/route"
t route
)SH",
                    R"OUT($ route -n
Kernel IP routing table
Destination     Gateway         Genmask         Flags Metric Ref    Use Iface
127.0.0.0       0.0.0.0         255.0.0.0       U     0      0        0 lo
! route: fscanf
status 1
$ route -A inet6
Kernel IPv6 routing table
Destination                                 Next Hop                                Flags Metric Ref    Use Iface
::1/128                                     ::                                      U     0      1        0 lo      
! route: fscanf
status 1
$ route
Kernel IP routing table
Destination     Gateway         Genmask         Flags Metric Ref    Use Iface
)OUT");
}

