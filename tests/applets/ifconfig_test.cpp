// ifconfig: every configuration word checked against what ip reports
// afterwards, and the display of fixed set-ups, in network namespaces of
// the tests' own.
#include "tests/applets/net_fixture.h"

// Addresses, masks and broadcasts, checked against what ip reports. An IPv4 address with /N gets that mask; without one the kernel gives the class mask.
TEST(Ifconfig, AddressesAndMasks) {
  // In the expected texts a "$" line repeats the command given to t, a "!" line is its error
  // message, and a status line follows only when the command failed.
  REQUIRE_NET_NAMESPACES();
  expect_net_script(R"SH(veth
t ifconfig v0 192.168.1.5 netmask 255.255.255.0 broadcast +
addr v0; link v0
t ifconfig v1 10.0.0.1/12
addr v1
t ifconfig v1 inet 10.0.0.2
addr v1
t ifconfig v1 10.0.0.3/33
t ifconfig v1 router.test/30
addr v1
t ifconfig v0 add 2001:db8::1/64
addr v0
t ifconfig v1 down
t ifconfig v1 add 2001:db8::3/64
link v1; addr v1
t ifconfig v1:1 10.9.9.9
addr v1
)SH",
                    R"OUT($ ifconfig v0 192.168.1.5 netmask 255.255.255.0 broadcast +
inet 192.168.1.5/24 brd 192.168.1.255
address 02:00:00:00:00:01
mtu 1500
qlen 1000
flags MULTICAST,UP
$ ifconfig v1 10.0.0.1/12
inet 10.0.0.1/12 brd 10.15.255.255
$ ifconfig v1 inet 10.0.0.2
inet 10.0.0.2/8 brd 10.255.255.255
$ ifconfig v1 10.0.0.3/33
! ifconfig: number 33 is not in 0..32 range
status 1
$ ifconfig v1 router.test/30
inet 192.168.1.1/30 brd 192.168.1.3
$ ifconfig v0 add 2001:db8::1/64
inet 192.168.1.5/24 brd 192.168.1.255
inet6 2001:db8::1/64
$ ifconfig v1 down
$ ifconfig v1 add 2001:db8::3/64
address 02:00:00:00:00:02
mtu 1500
qlen 1000
flags MULTICAST
inet 192.168.1.1/30 brd 192.168.1.3
inet6 2001:db8::3/64
$ ifconfig v1:1 10.9.9.9
inet 192.168.1.1/30 brd 192.168.1.3
inet 10.9.9.9/8 brd 10.255.255.255 label v1:1
inet6 2001:db8::3/64
)OUT");
}

// Hardware address, MTU, queue length and the flag words.
TEST(Ifconfig, HardwareMtuAndFlags) {
  REQUIRE_NET_NAMESPACES();
  // Each flag word is given once each way, so the second listing shows that the first set is
  // undone. Single digits and mixed case in the hardware address are padded to two lower-case
  // digits, and it may also come without colons. 0x5dc is 5*256 + 13*16 + 12 = 1500, so
  // hexadecimal is read. The second command does not name the queue length, which therefore stays
  // 77. Note that -arp sets a flag, NOARP, where the other minus words clear one.
  expect_net_script(R"SH(veth
t ifconfig v0 hw ether 0:1:2:a:B:cd mtu 0x5dc txqueuelen 77 -arp promisc allmulti -multicast dynamic up
link v0
t ifconfig v0 hw eth 001122334455 mtu 1280 arp -promisc -allmulti multicast -dynamic down
link v0
)SH",
                    R"OUT($ ifconfig v0 hw ether 0:1:2:a:B:cd mtu 0x5dc txqueuelen 77 -arp promisc allmulti -multicast dynamic up
address 00:01:02:0a:0b:cd
mtu 1500
qlen 77
flags ALLMULTI,DYNAMIC,NOARP,PROMISC,UP
$ ifconfig v0 hw eth 001122334455 mtu 1280 arp -promisc -allmulti multicast -dynamic down
address 00:11:22:33:44:55
mtu 1280
qlen 77
flags MULTICAST
)OUT");
}

// Bad words, numbers, addresses and names, and the kernel's refusals.
TEST(Ifconfig, RefusalsAndMessages) {
  REQUIRE_NET_NAMESPACES();
  // Words take effect from left to right: the repeated netmask ends in a usage error, yet the
  // first one has been applied, and the address reads /8 instead of /24. The final listing shows
  // that mask again, with the hardware address and MTU untouched, so the later refusals changed
  // nothing there. broadcast + fails alone although v0 has an address: it needs an address or mask
  // in the same command. A hardware address must have exactly six bytes, so five and seven are
  // both refused. A missing interface gives one message when set and another when shown.
  expect_net_script(R"SH(veth
t ifconfig v0 192.168.1.5
t ifconfig v0 metric 2
t ifconfig v0 -up
t ifconfig v0 -mtu 5
t ifconfig v0 mtu
t ifconfig v0 mtu 1500x
t ifconfig v0 mtu -1
t ifconfig v0 txqueuelen 99999999999
t ifconfig v0 broadcast +
t ifconfig v0 netmask 255.0.0.0 netmask 255.255.0.0
addr v0
t ifconfig v0 hw ether 00:11:22:33:44
t ifconfig v0 hw ether 00:11:22:33:44:55:66
t ifconfig v0 hw ether 0g:11:22:33:44:55
t ifconfig v0 hw ethernet 00:11:22:33:44:55
t ifconfig v0 hw ether
t ifconfig v0 nosuch.invalid
t ifconfig v0 10.0.0.1:x
t ifconfig v0 1.2.3.4.5
t ifconfig v0 [::1
t ifconfig nosuch up
t ifconfig nosuch
t ifconfig averyveryverylongname0 up
t ifconfig averyveryverylongname0
t ifconfig -a v0
)SH",
                    R"OUT($ ifconfig v0 192.168.1.5
$ ifconfig v0 metric 2
! ifconfig: SIOCSIFMETRIC: Operation not supported
status 1
$ ifconfig v0 -up
! ifconfig: bad: '-up'
status 1
$ ifconfig v0 -mtu 5
! ifconfig: bad: '-mtu'
status 1
$ ifconfig v0 mtu
! usage
status 1
$ ifconfig v0 mtu 1500x
! ifconfig: invalid number '1500x'
status 1
$ ifconfig v0 mtu -1
! ifconfig: invalid number '-1'
status 1
$ ifconfig v0 txqueuelen 99999999999
! ifconfig: number 99999999999 is not in 0..2147483647 range
status 1
$ ifconfig v0 broadcast +
! ifconfig: bad address '+'
status 1
$ ifconfig v0 netmask 255.0.0.0 netmask 255.255.0.0
! usage
status 1
inet 192.168.1.5/8 brd 192.255.255.255
$ ifconfig v0 hw ether 00:11:22:33:44
! ifconfig: invalid hw-addr 00:11:22:33:44
status 1
$ ifconfig v0 hw ether 00:11:22:33:44:55:66
! ifconfig: invalid hw-addr 00:11:22:33:44:55:66
status 1
$ ifconfig v0 hw ether 0g:11:22:33:44:55
! ifconfig: invalid hw-addr 0g:11:22:33:44:55
status 1
$ ifconfig v0 hw ethernet 00:11:22:33:44:55
! usage
status 1
$ ifconfig v0 hw ether
! usage
status 1
$ ifconfig v0 nosuch.invalid
! ifconfig: bad address 'nosuch.invalid'
status 1
$ ifconfig v0 10.0.0.1:x
! ifconfig: bad port '10.0.0.1:x'
status 1
$ ifconfig v0 1.2.3.4.5
! ifconfig: bad address '1.2.3.4.5'
status 1
$ ifconfig v0 [::1
! ifconfig: bad address '[::1'
status 1
$ ifconfig nosuch up
! ifconfig: SIOCGIFFLAGS: No such device
status 1
$ ifconfig nosuch
! ifconfig: nosuch: error fetching interface information: Device not found
status 1
$ ifconfig averyveryverylongname0 up
! ifconfig: interface name 'averyveryverylongname0' is too long
status 1
$ ifconfig averyveryverylongname0
! ifconfig: interface name 'averyveryverylongname0' is too long
status 1
$ ifconfig -a v0
v0        Link encap:Ethernet  HWaddr 02:00:00:00:00:01  
          inet addr:192.168.1.5  Bcast:192.255.255.255  Mask:255.0.0.0
          UP BROADCAST MULTICAST  MTU:1500  Metric:1
          RX packets:0 errors:0 dropped:0 overruns:0 frame:0
          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0
          collisions:0 txqueuelen:1000 
          RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)

)OUT");
}

// The display of a fixed set-up: the plain listing shows the interfaces that are up, -a all of them in name order.
TEST(Ifconfig, Display) {
  REQUIRE_NET_NAMESPACES();
  expect_net_script(R"SH(veth
ip link set v0 mtu 1400 && ip tuntap add tun0 mode tun && ip link add ifb0 address 02:00:00:00:00:03 type ifb &&
ip addr add 192.168.1.5/24 brd + dev v0 && ip addr add 192.168.1.9/24 dev v0 label v0:1 &&
ip addr add 2001:db8::1/64 dev v0 nodad && ip link set v0 up || exit 99
# The kernel's multicast listener reports go out on v0 at random moments
# after it comes up, and its peer, down, drops them: that count is not
# ifconfig's.
t ifconfig | sed '/TX packets/s/dropped:[0-9]*/dropped:0/'
t ifconfig -a | grep -v '^ '
t ifconfig tun0
t ifconfig lo
)SH",
                    R"OUT($ ifconfig
v0        Link encap:Ethernet  HWaddr 02:00:00:00:00:01  
          inet addr:192.168.1.5  Bcast:192.168.1.255  Mask:255.255.255.0
          inet6 addr: 2001:db8::1/64 Scope:Global
          UP BROADCAST MULTICAST  MTU:1400  Metric:1
          RX packets:0 errors:0 dropped:0 overruns:0 frame:0
          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0
          collisions:0 txqueuelen:1000 
          RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)

v0:1      Link encap:Ethernet  HWaddr 02:00:00:00:00:01  
          inet addr:192.168.1.9  Bcast:0.0.0.0  Mask:255.255.255.0
          UP BROADCAST MULTICAST  MTU:1400  Metric:1

$ ifconfig -a
ifb0      Link encap:Ethernet  HWaddr 02:00:00:00:00:03  

lo        Link encap:Local Loopback  

tun0      Link encap:UNSPEC  HWaddr 00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00  

v0        Link encap:Ethernet  HWaddr 02:00:00:00:00:01  

v0:1      Link encap:Ethernet  HWaddr 02:00:00:00:00:01  

v1        Link encap:Ethernet  HWaddr 02:00:00:00:00:02  

$ ifconfig tun0
tun0      Link encap:UNSPEC  HWaddr 00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00  
          POINTOPOINT NOARP MULTICAST  MTU:1500  Metric:1
          RX packets:0 errors:0 dropped:0 overruns:0 frame:0
          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0
          collisions:0 txqueuelen:500 
          RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)

$ ifconfig lo
lo        Link encap:Local Loopback  
          LOOPBACK  MTU:65536  Metric:1
          RX packets:0 errors:0 dropped:0 overruns:0 frame:0
          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0
          collisions:0 txqueuelen:1000 
          RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)

)OUT");
}

// Counters of the older /proc/net/dev layouts; what a layout lacks shows as 0.
TEST(Ifconfig, OlderCounterLayouts) {
  REQUIRE_NET_NAMESPACES();
  // The numbers tell the columns apart: in the first layout 7 1 2 3 4 are the receive counts and 9
  // 5 6 7 8 9 the transmit ones. Collisions come before carrier in the file but after it in the
  // display, so 8 goes to collisions and the last 9 to carrier. The second layout adds bytes in
  // front of each half: 1536/1024 is 1.5 KiB and 1048576 is 1.0 MiB. One bind mount serves both
  // runs, since the second printf rewrites the same file underneath it.
  expect_net_script(R"SH(# A made-up /proc/net/dev of the oldest layout (no byte counts), then of
# the 2.0-era one (no compressed or multicast counts).
mkdir -p "$D/proc/net" || exit 99
printf 'Inter-|   Receive                            |  Transmit\n face |packets errs drop fifo frame|packets errs drop fifo colls carrier\n    lo: 7 1 2 3 4 9 5 6 7 8 9\n' > "$D/proc/net/dev"
mount --bind "$D/proc" /proc || exit 99
t ifconfig lo
printf 'Inter-|   Receive                            |  Transmit\n face |bytes    packets errs drop fifo frame|bytes    packets errs drop fifo colls carrier\n    lo: 1536 7 1 2 3 4 1048576 5 6 7 8 9 10\n' > "$D/proc/net/dev"
t ifconfig lo
)SH",
                    R"OUT($ ifconfig lo
lo        Link encap:Local Loopback  
          LOOPBACK  MTU:65536  Metric:1
          RX packets:7 errors:1 dropped:2 overruns:3 frame:4
          TX packets:9 errors:5 dropped:6 overruns:7 carrier:9
          collisions:8 txqueuelen:1000 
          RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)

$ ifconfig lo
lo        Link encap:Local Loopback  
          LOOPBACK  MTU:65536  Metric:1
          RX packets:7 errors:1 dropped:2 overruns:3 frame:4
          TX packets:5 errors:6 dropped:7 overruns:8 carrier:10
          collisions:9 txqueuelen:1000 
          RX bytes:1536 (1.5 KiB)  TX bytes:1048576 (1.0 MiB)

)OUT");
}

// del: IPv6 addresses go; the kernel has no such request for IPv4.
TEST(Ifconfig, DeleteAddress) {
  REQUIRE_NET_NAMESPACES();
  if (under_qemu_user()) GTEST_SKIP() << "qemu-user does not pass SIOCDIFADDR on";
  // The first command sets an IPv4 and an IPv6 address together. Of the two IPv6 addresses only
  // 2001:db8::2 is deleted, and ::1 must survive. The IPv4 request does reach the kernel, whose
  // own error text is expected.
  expect_net_script(R"SH(veth
t ifconfig v0 192.168.1.5 add 2001:db8::1/64
t ifconfig v0 add 2001:db8::2/64
t ifconfig v0 del 2001:db8::2/64
addr v0
t ifconfig v0 del 192.168.1.5
)SH",
                    R"OUT($ ifconfig v0 192.168.1.5 add 2001:db8::1/64
$ ifconfig v0 add 2001:db8::2/64
$ ifconfig v0 del 2001:db8::2/64
inet 192.168.1.5/24 brd 192.168.1.255
inet6 2001:db8::1/64
$ ifconfig v0 del 192.168.1.5
! ifconfig: SIOCDIFADDR: Inappropriate ioctl for device
status 1
)OUT");
}
// A point-to-point link: the peer by pointopoint and dstaddr, shown as P-t-P.
TEST(Ifconfig, PointToPoint) {
  REQUIRE_NET_NAMESPACES();
  expect_net_script(R"SH(ip tuntap add tun0 mode tun || exit 99
t ifconfig tun0 10.0.0.1 pointopoint 10.0.0.2 netmask 255.255.255.255
addr tun0
t ifconfig tun0 dstaddr 10.0.0.3
addr tun0
t ifconfig tun0
t ifconfig tun0 -pointopoint
)SH",
                    R"OUT($ ifconfig tun0 10.0.0.1 pointopoint 10.0.0.2 netmask 255.255.255.255
inet 10.0.0.1/32 peer 10.0.0.2
$ ifconfig tun0 dstaddr 10.0.0.3
inet 10.0.0.1/32 peer 10.0.0.3
$ ifconfig tun0
tun0      Link encap:UNSPEC  HWaddr 00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00  
          inet addr:10.0.0.1  P-t-P:10.0.0.3  Mask:255.255.255.255
          UP POINTOPOINT NOARP MULTICAST  MTU:1500  Metric:1
          RX packets:0 errors:0 dropped:0 overruns:0 frame:0
          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0
          collisions:0 txqueuelen:500 
          RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)

$ ifconfig tun0 -pointopoint
)OUT");
}

// An address's /N is the mask that broadcast + uses, and a netmask word after it still applies.
TEST(Ifconfig, PrefixGivesTheMask) {
  REQUIRE_NET_NAMESPACES();
  expect_net_script(R"SH(veth
t ifconfig v0 10.1.2.3/16 broadcast +
addr v0
t ifconfig v0 10.1.2.3/16 netmask 255.255.255.0 broadcast +
addr v0
)SH",
                    R"OUT($ ifconfig v0 10.1.2.3/16 broadcast +
inet 10.1.2.3/16 brd 10.1.255.255
$ ifconfig v0 10.1.2.3/16 netmask 255.255.255.0 broadcast +
inet 10.1.2.3/24 brd 10.1.2.255
)OUT");
}

