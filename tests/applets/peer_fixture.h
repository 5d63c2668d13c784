// Fixtures for the network tools: bash scripts run as process 1 of a PID
// namespace with a network namespace of their own, so every server they
// start and every address they add ends with them. Servers are real
// programs (tftpd-hpa, socat) or small scripts of the tests, started in
// the foreground and stopped by pid.
#pragma once
#include <fstream>
#include <sstream>
#include "tests/applets/proc_fixture.h"

// Helpers of the network scripts, after those of proc_fixture.h.
//   make_peer: a second namespace joined by a veth pair: here "va" with
//     10.7.0.1/24 and fd00:7::1/64, there "vb" with 10.7.0.2 and fd00:7::2;
//     "in_peer CMD" runs CMD there.
//   local_veth: a veth pair with 10.7.0.1 and fd00:7::1 here (in.tftpd
//     wants a non-loopback IPv4 address).
//   "bg NAME COMMAND": the bash text COMMAND in the background, its
//     standard output, error,
//     exit status and run time in milliseconds in $D/NAME.out, .err,
//     .status and .ms; "wait_bg" waits for all of them.
//   "listening PROTO PORT": true once something listens there.
inline const char* peer_prelude = R"SH(
ip link set lo up
make_peer() {
  unshare --net sleep 1000 &
  PEER=$!
  wait_for peer_ready || exit 1
  ip link add va type veth peer name vb netns $PEER
  ip addr add 10.7.0.1/24 dev va
  ip addr add fd00:7::1/64 dev va nodad
  ip link set va up
  in_peer ip link set lo up
  in_peer ip addr add 10.7.0.2/24 dev vb
  in_peer ip addr add fd00:7::2/64 dev vb nodad
  in_peer ip link set vb up
  # Until both ends have carrier, IPv6 drops what is sent.
  wait_for links_up || exit 1
}
links_up() { ip -o link show va | grep -q "state UP" && in_peer ip -o link show vb | grep -q "state UP"; }
in_peer() { nsenter -t $PEER -n "$@"; }
peer_ready() { [ "$(readlink /proc/$PEER/ns/net)" != "$(readlink /proc/self/ns/net)" ]; }
local_veth() {
  ip link add va type veth peer name vb
  ip addr add 10.7.0.1/24 dev va
  ip addr add fd00:7::1/64 dev va nodad
  ip link set va up
  ip link set vb up
}
bg() {
  local name=$1
  shift
  (
    start=$(date +%s%N)
    eval "$*" > "$D/$name.out" 2> "$D/$name.err"
    echo $? > "$D/$name.status"
    echo $((($(date +%s%N) - start) / 1000000)) > "$D/$name.ms"
  ) &
  BG_PIDS+=" $!"
}
wait_bg() { wait $BG_PIDS "$@"; }
listening() { ss -lnH --$1 "sport = :$2" | grep -q .; }
)SH";

inline bool peer_namespaces_available() {
  static int ok = -1;
  if (ok < 0)
    ok = running_as_root() &&
         run_command({"unshare", "--net", "--pid", "--fork", "--kill-child", "--mount-proc", "ip",
                      "link", "set", "lo", "up"})
                 .status == 0;
  return ok;
}

#define REQUIRE_PEER_NAMESPACES()                                                                 \
  do {                                                                                           \
    if (!peer_namespaces_available()) GTEST_SKIP() << "needs root, unshare and ip (namespaces)"; \
  } while (0)

inline bool under_emulator() { return !emulator_prefix().empty(); }

// Runs the script in new PID, mount and network namespaces ($D is DIR).
inline run_result run_in_net_namespace(const std::string& dir, const std::string& script) {
  for (const char* name : {"ping", "ping6", "tftp", "nc"}) applet_path(name);
  return run_fixture({"unshare", "--net", "--pid", "--fork", "--kill-child", "--mount-proc"}, dir,
                     std::string(peer_prelude) + script);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// What a command started with "bg NAME" left behind.
struct bg_result {
  std::string out, err;
  int status = -1;
  long ms = -1;
};

inline bg_result read_bg(const std::string& dir, const std::string& name) {
  bg_result r;
  r.out = read_file(dir + "/" + name + ".out");
  r.err = read_file(dir + "/" + name + ".err");
  std::istringstream(read_file(dir + "/" + name + ".status")) >> r.status;
  std::istringstream(read_file(dir + "/" + name + ".ms")) >> r.ms;
  return r;
}

// Pseudo-random bytes from a seed, for the contents of test files.
inline std::string random_bytes(size_t n, unsigned seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    s[i] = (char)(seed >> 16);
  }
  return s;
}
