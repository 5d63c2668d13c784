// hostname and dnsdomainname in a UTS namespace of their own, names
// resolved through a hosts file bound over /etc/hosts (in a network
// namespace of their own, so no lookup leaves the machine).
#include "tests/applets/sysadmin_fixture.h"

// The full name stands before the short one, which is what lets box resolve to box.example.org;
// plain has no dot, so its domain comes out empty.
static const char* hosts_file = R"SH(
printf '192.0.2.7 box.example.org box\n192.0.2.9 plain\n' > hosts
mount --bind hosts /etc/hosts
)SH";

TEST(hostname, shows_and_sets_the_name) {
  REQUIRE_MOUNT_NAMESPACE();
  // In name1 the comments, the empty line and the surrounding blanks are dropped. name2 holds
  // three names and the last one stays set. Seventy digits are over Linux's limit of 64, so the
  // kernel refuses them. name3 has no name in it and leaves "last" in place, with status 0.
  run_result r = run_in_mount_namespace(R"SH(
try run hostname first
run hostname; uname -n
printf '# a comment\n\n   second   # and a remark\n' > name1
try run hostname -F name1
run hostname
printf 'one\n two three\nlast\n' > name2
try run hostname -F name2
run hostname
try run hostname -F missing
try run hostname "$(printf '%070d' 0)"
printf '# only a comment\n' > name3
try run hostname -F name3
run hostname
)SH", false, {"hostname"});
  EXPECT_EQ(r.out,
            "status 0\nfirst\nfirst\n"
            "status 0\nsecond\n"
            "status 0\nlast\n"
            "err: hostname: can't open 'missing': No such file or directory\nstatus 1\n"
            "err: hostname: sethostname: Invalid argument\nstatus 1\n"
            "status 0\nlast\n");
  EXPECT_EQ(r.err, "");
}

TEST(hostname, resolved_forms_and_dnsdomainname) {
  REQUIRE_MOUNT_NAMESPACE();
  // Neither the first nor the last option simply wins: -s -f prints what -f does, -d -i what -d
  // does.
  run_result r = run_in_mount_namespace(std::string(hosts_file) + R"SH(
hostname box
for o in -f -s -d -i -v "-s -f" "-d -i"; do echo "$o: $(run hostname $o)"; done
echo "dnsdomainname: $(run dnsdomainname) $(run dnsdomainname -f)"
hostname plain
echo "plain: $(run hostname -f) $(run hostname -s) [$(run dnsdomainname)] $?"
# Not in the hosts file: the resolver's error text (which one depends on
# the resolver's settings).
hostname unknown.invalid
try run hostname -f | sed 's/invalid: .*/invalid: LOOKUP ERROR/'
)SH", false, {"hostname", "dnsdomainname"});
  EXPECT_EQ(r.out,
            "-f: box.example.org\n"
            "-s: box\n"
            "-d: example.org\n"
            "-i: 192.0.2.7 \n"
            "-v: box\n"
            "-s -f: box.example.org\n"
            "-d -i: example.org\n"
            "dnsdomainname: example.org example.org\n"
            "plain: plain plain [] 0\n"
            "err: hostname: unknown.invalid: LOOKUP ERROR\nstatus 1\n");
  EXPECT_EQ(r.err, "");
}
