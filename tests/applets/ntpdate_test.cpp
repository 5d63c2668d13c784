// ntpdate against chronyd serving on loopback in a network namespace of
// the test's own (chronyd -x never touches the clock), and against a
// scripted server (ntp_server.py) for replies no real server sends. The
// machine's clock is never set: the test build's hook takes the
// corrections into a file and skews the clock ntpdate reads, and the real
// calls are made only in a user namespace, where they fail.
#include "tests/applets/proc_fixture.h"

// "chrony N STRATUM" starts chronyd on 127.0.0.N:123; "scripted N KIND"
// the scripted server on 127.0.0.N; "ntp ARGS" runs ntpdate with the
// time stamp and pid of its report line, and its offsets and delays to
// a tenth of a second, made plain ("STAMP ntpdate[PID]: ...").
static const char* ntp_prelude = R"SH(
set -u
ip link set lo up
for n in 2 3 4; do ip addr add 127.0.0.$n/8 dev lo 2> /dev/null; done
chrony() {
  printf '%s\n' "local stratum $2" "allow 127.0.0.0/8" "bindaddress 127.0.0.$1" "port 123" "cmdport 0" \
    "pidfile $D/chronyd$1.pid" > "$D/chrony$1.conf"
  chronyd -x -d -u root -f "$D/chrony$1.conf" 2> "$D/chronyd$1.err" &
  wait_for listening 127.0.0.$1 || exit 99
}
listening() { ss -lnuH "src $1:123" | grep -q .; }
scripted() {
  rm -f "$D/server$1.out"
  python3 "$SERVER" 127.0.0.$1 $2 > "$D/server$1.out" &
  SCRIPTED=$!
  wait_for grep -q ready "$D/server$1.out" || exit 99
}
plain() {
  sed -E 's/^.* ntpdate\[[0-9]+\]:/STAMP ntpdate[PID]:/' | while read -r -a words; do
    local out=() prev= x v
    for x in "${words[@]}"; do
      if [[ $prev =~ ^(offset|delay|step|slew)$ && $x =~ ^-?[0-9]+\.[0-9]+,?$ ]]; then
        v=$(printf '%.1f' "${x%,}")
        x=${v/#-0.0/0.0}${x//[^,]/}
      fi
      out+=("$x")
      prev=$x
    done
    echo "${out[*]}"
  done
}
ntp() {
  local s=0
  run ntpdate "$@" > "$D/out" 2> "$D/err" || s=$?
  plain < "$D/out"
  sed 's/^/! /' "$D/err"
  echo "status $s"
}
)SH";

static run_result run_ntp_script(const std::vector<std::string>& wrapper, const std::string& dir,
                                 const std::string& script) {
  std::string path = dir + "/fixture.sh";
  std::ofstream(path) << fixture_prelude << ntp_prelude << script;
  run_options opts;
  opts.env = {"APPLETS=" + applet_links_dir({"ntpdate"}), "EMU=" + join_words(emulator_prefix()), "D=" + dir,
              std::string("SERVER=") + TESSERA_SOURCE_DIR + "/tests/applets/ntp_server.py"};
  std::vector<std::string> argv = wrapper;
  argv.insert(argv.end(), {"unshare", "--net", "--pid", "--fork", "--kill-child", "--mount-proc", "bash", path});
  return run_command(argv, opts);
}

static bool chrony_available() {
  static int ok = -1;
  if (ok < 0)
    ok = running_as_root() && run_command({"sh", "-c", "command -v chronyd && command -v ss"}).status == 0 &&
         run_command({"unshare", "--net", "true"}).status == 0;
  return ok;
}

#define REQUIRE_CHRONY()                                                              \
  do {                                                                                \
    if (!chrony_available()) GTEST_SKIP() << "needs root, unshare, ss and chronyd";   \
  } while (0)

// -q reports every server and the best one: the lowest stratum first.
// Through the test build's clock hook, an offset of half a second or more
// is stepped, a smaller one slewed, and any stepped with -b.
TEST(Ntpdate, QueryStepAndSlew) {
  REQUIRE_CHRONY();
  std::string d = make_temp_dir();
  run_result r = run_ntp_script({}, d, R"SH(
chrony 1 5
chrony 2 10
ntp -q -u 127.0.0.2 127.0.0.1
ntp -q -u -p 1 -t 0.5 127.0.0.2
export TESSERA_NTPDATE_CLOCK=$D/clock
for case in "3.5" "-0.2" "-0.2 -b"; do
  set -- $case
  rm -f $D/clock
  TESSERA_NTPDATE_SKEW=$1 ntp -u ${2:-} 127.0.0.1
  plain < $D/clock | sed 's/^/clock: /'
done
)SH");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "server 127.0.0.2, stratum 10, offset 0.0, delay 0.0\n"
            "server 127.0.0.1, stratum 5, offset 0.0, delay 0.0\n"
            "STAMP ntpdate[PID]: adjust time server 127.0.0.1 offset 0.0 sec\n"
            "status 0\n"
            "server 127.0.0.2, stratum 10, offset 0.0, delay 0.0\n"
            "STAMP ntpdate[PID]: adjust time server 127.0.0.2 offset 0.0 sec\n"
            "status 0\n"
            "STAMP ntpdate[PID]: step time server 127.0.0.1 offset -3.5 sec\n"
            "status 0\n"
            "clock: step -3.5\n"
            "STAMP ntpdate[PID]: adjust time server 127.0.0.1 offset 0.2 sec\n"
            "status 0\n"
            "clock: slew 0.2\n"
            "STAMP ntpdate[PID]: step time server 127.0.0.1 offset 0.2 sec\n"
            "status 0\n"
            "clock: step 0.2\n");
}

// Replies that are refused: a kiss-o'-death, stratum 0, a server that is
// not synchronized, another originate timestamp, a short one, and one from
// another address (never seen: the socket is connected). A good server
// beside a refused one is taken.
TEST(Ntpdate, BadReplies) {
  REQUIRE_CHRONY();
  std::string d = make_temp_dir();
  run_result r = run_ntp_script({}, d, R"SH(
for kind in kiss stratum0 leap origin short elsewhere; do
  scripted 3 $kind
  echo "== $kind"
  ntp -q -u -p 2 -t 1 127.0.0.3
  kill $SCRIPTED
  wait $SCRIPTED
done
chrony 1 5
scripted 3 kiss
echo "== beside a good one"
ntp -q -u -p 1 127.0.0.3 127.0.0.1
echo "== nobody there"
ntp -q -u -t 0.3 127.0.0.2
)SH");
  EXPECT_EQ(r.status, 0) << r.err;
  const char* none = "! ntpdate: no server suitable for synchronization found\nstatus 1\n";
  EXPECT_EQ(r.out, std::string("== kiss\n") +
                       "! ntpdate: 127.0.0.3 refused us: kiss-o'-death DENY\n" + none +
                       "== stratum0\n"
                       "! ntpdate: ignoring a reply from 127.0.0.3: stratum 0\n"
                       "! ntpdate: ignoring a reply from 127.0.0.3: stratum 0\n" + none +
                       "== leap\n"
                       "! ntpdate: ignoring a reply from 127.0.0.3: server not synchronized\n"
                       "! ntpdate: ignoring a reply from 127.0.0.3: server not synchronized\n" + none +
                       "== origin\n"
                       "! ntpdate: ignoring a reply from 127.0.0.3: other originate timestamp\n"
                       "! ntpdate: ignoring a reply from 127.0.0.3: other originate timestamp\n" + none +
                       "== short\n"
                       "! ntpdate: ignoring a reply from 127.0.0.3: short packet\n"
                       "! ntpdate: ignoring a reply from 127.0.0.3: short packet\n" + none +
                       "== elsewhere\n" + none +
                       "== beside a good one\n"
                       "server 127.0.0.1, stratum 5, offset 0.0, delay 0.0\n"
                       "STAMP ntpdate[PID]: adjust time server 127.0.0.1 offset 0.0 sec\n"
                       "! ntpdate: 127.0.0.3 refused us: kiss-o'-death DENY\n"
                       "status 0\n"
                       "== nobody there\n" + none);
}

// The real clock calls, made only in a user namespace (the guard ends the
// script otherwise): they fail, and so does ntpdate, saying why.
TEST(Ntpdate, SettingTheClockFailsWithoutTheRight) {
  REQUIRE_CHRONY();
  if (run_command({"unshare", "--user", "--map-root-user", "true"}).status != 0)
    GTEST_SKIP() << "needs user namespaces";
  std::string d = make_temp_dir();
  run_result r = run_ntp_script({"unshare", "--user", "--map-root-user"}, d, R"SH(
read -r inside outside count < /proc/self/uid_map
[ "$count" != 4294967295 ] || exit 99
chrony 1 5
ntp -b -u 127.0.0.1
ntp -u 127.0.0.1
)SH");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "! ntpdate: can't step the clock: Operation not permitted\nstatus 1\n"
            "! ntpdate: can't slew the clock: Operation not permitted\nstatus 1\n");
}

TEST(Ntpdate, Usage) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"ntpdate"}, {"ntpdate", "-x", "127.0.0.1"}}) {
    run_result r = run_applet(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: ntpdate "), std::string::npos) << r.err;
  }
  expect_case({{"ntpdate", "-t", "0", "127.0.0.1"}, "", "ntpdate: bad timeout '0'\n", 1});
  expect_case({{"ntpdate", "-t", "1x", "127.0.0.1"}, "", "ntpdate: bad timeout '1x'\n", 1});
  run_result r = run_applet({"ntpdate", "-p", "9", "127.0.0.1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("9"), std::string::npos) << r.err;
}
