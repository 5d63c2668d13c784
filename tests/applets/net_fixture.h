// Fixtures for the network tools: bash scripts run in network and mount
// namespaces of their own, where /etc/hosts, /etc/nsswitch.conf and
// /etc/resolv.conf are the fixture's files: names resolve from the hosts
// file alone and no lookup leaves the machine.
#pragma once
#include <fstream>
#include <string>
#include <vector>
#include "tests/applets/harness.h"

// What every script gets: "run APPLET ARGS" runs tessera under that name;
// with AS set, under that wrapper (setpriv ...); "t APPLET ARGS" runs it and prints "$ APPLET ARGS", its output, its
// messages as "! ..." lines and a non-zero status as "status N"; "addr
// DEV" and "link DEV" print what ip reports of an interface, one fact a
// line; "sortrows" sorts the rows of each table of a listing; "veth" makes the pair v0 (02:00:00:00:00:01) and v1 with no
// automatic IPv6 addresses.
inline const char* net_prelude = R"SH(
set -u
for f in hosts nsswitch.conf resolv.conf; do mount --bind "$D/$f" /etc/$f || exit 99; done
run() { local a=$1; shift; ${AS:-} $EMU "$APPLETS/$a" "$@"; }
t() {
  echo "\$ $*"
  local s=0
  run "$@" > "$D/out" 2> "$D/err" || s=$?
  cat "$D/out"
  # A usage text shows as "! usage" (the texts have tests of their own);
  # the notes a sanitizer build prints when /proc is made up are dropped.
  if grep -q '^Usage: ' "$D/err"; then echo "! usage"; else
    grep -Ev '^==[0-9]+==WARNING: (reading executable name|ASan is ignoring)|^False positive error reports|^For details see https://github.com/google/sanitizers' "$D/err" | sed 's/^/! /'
  fi
  [ $s = 0 ] || echo "status $s"
}
addr() {
  ip -j addr show dev "$1" | python3 -c '
import json, sys
for a in json.load(sys.stdin)[0].get("addr_info", []):
    if a["family"] == "inet6" and a["local"].startswith("fe80"): continue
    extra = " peer " + a["address"] if a.get("address", a["local"]) != a["local"] else ""
    extra += " brd " + a["broadcast"] if "broadcast" in a else ""
    label = " label " + a["label"] if a.get("label", "") not in ("", sys.argv[1]) else ""
    print("%s %s/%d%s%s" % (a["family"], a["local"], a["prefixlen"], extra, label))
' "$1"
}
link() {
  ip -j -d link show dev "$1" | python3 -c '
import json, sys
l = json.load(sys.stdin)[0]
print("address", l["address"]); print("mtu", l["mtu"]); print("qlen", l.get("txqlen"))
print("flags", ",".join(sorted(f for f in l["flags"] if f in ("UP", "NOARP", "PROMISC", "ALLMULTI", "MULTICAST", "DYNAMIC"))))
'
}
# Sorts the rows of each table in a listing, leaving the other lines in
# place: the kernel lists sockets in the order of its hash tables.
sortrows() { python3 -c '
import sys
out, run = [], []
for line in sys.stdin:
    if line.split(" ")[0] in ("tcp", "udp", "raw", "unix"):
        run.append(line)
        continue
    out += sorted(run) + [line]
    run = []
sys.stdout.write("".join(out + sorted(run)))'; }
# "wait_file FILE": waits at most 5 s for FILE to have content.
wait_file() { local i; for ((i = 0; i < 50; i++)); do [ -s "$1" ] && return 0; sleep 0.1; done; exit 99; }
veth() {
  ip link add v0 address 02:00:00:00:00:01 type veth peer name v1 address 02:00:00:00:00:02 &&
    ip link set v0 addrgenmode none && ip link set v1 addrgenmode none || exit 99
}
)SH";

inline const char* net_hosts =
    "127.0.0.1 localhost\n192.168.1.1 router.test\n10.0.0.1 gateway.test\n";

inline std::string applets_directory() { return applet_links_dir({"ifconfig", "route", "netstat"}); }

// Whether this machine lets us make network and mount namespaces.
inline bool net_namespaces_available() {
  static int ok = -1;
  if (ok < 0) ok = running_as_root() && run_command({"unshare", "--net", "--mount", "true"}).status == 0;
  return ok;
}

// qemu-user does not translate every interface and route request: it
// refuses SIOCDIFADDR and mangles the IPv6 route record, both on 32-bit
// and on 64-bit ARM.
inline bool under_qemu_user() { return !emulator_prefix().empty(); }

#define REQUIRE_NET_NAMESPACES()                                                         \
  do {                                                                                   \
    if (!net_namespaces_available()) GTEST_SKIP() << "needs root and network namespaces"; \
  } while (0)

// Runs the script (after the prelude) with bash in new network and mount
// namespaces; its directory is $D. Status 99 means the set-up failed.
inline run_result run_net_script(const std::string& script) {
  std::string dir = make_temp_dir();
  std::ofstream(dir + "/hosts") << net_hosts;
  std::ofstream(dir + "/nsswitch.conf") << "hosts: files\nnetworks: files\nservices: files\n";
  std::ofstream(dir + "/resolv.conf") << "";
  std::ofstream(dir + "/fixture.sh") << net_prelude << script;
  run_options opts;
  opts.env = {"APPLETS=" + applets_directory(), "EMU=" + join_words(emulator_prefix()),
              "D=" + dir};
  return run_command({"unshare", "--net", "--mount", "bash", dir + "/fixture.sh"}, opts);
}

// Runs the script and checks its whole transcript.
inline void expect_net_script(const std::string& script, const std::string& want) {
  run_result r = run_net_script(script);
  ASSERT_NE(r.status, 99) << "set-up failed: " << r.err;
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");
}
