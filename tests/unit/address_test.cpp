// Socket address helpers: host and port splitting, numeric text, the older
// resolvers and their cache. Name lookups run only in a child process with
// its own network and mount namespaces, a hosts file bound over /etc/hosts
// and a name service switch that reads files alone: nothing leaves the
// machine.
#include "net/address.h"
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <setjmp.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include "tests/unit/capture.h"
#include "tests/unit/etc_fixture.h"
#include "core/messages.h"

// Pins the address helpers to exact text, so most checks compare strings. text_of and take turn
// allocated results into std::string and free them, and capture_stderr yields the message of a
// refusal. The numeric tests run in this process. The test by name passes its body to
// in_resolver_namespace, where expect_text gathers failures as text; that text comes back to the
// parent, which expects it to be empty.
static std::string text_of(const net_address* a) {
  char* t = sockaddr_to_numeric_host_port(&a->u.sa);
  std::string s = t ? t : "(null)";
  free(t);
  return s;
}

// Takes ownership of s, so a helper's result can be passed straight in. Null reads as "(null)",
// which makes a failed call show up as a text mismatch instead of a crash.
static std::string take(char* s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

TEST(Address, PortsAreInNetworkOrder) {
  // On a little-endian machine 80 (0x0050) is held as 0x5000, so a missing byte swap would show
  // here.
  EXPECT_EQ(net_port::of(80).be, htons(80));
  EXPECT_EQ(net_port::of(8080).host(), 8080);
}

TEST(Address, SplitsHostAndPort) {
  applet_name = "unit";
  struct row {
    const char* text;
    const char* want;  // numeric host:port, or the message
  };
  // Rows without a port end in 69, the default passed below. Several colons without brackets make
  // the whole text an IPv6 address, as with "fe80::1". Port 70000 must be refused, not wrapped to
  // 4464 (70000 - 65536), and signs, blanks and hex are no port either.
  const row rows[] = {
      {"1.2.3.4:80", "1.2.3.4:80"},
      {"1.2.3.4", "1.2.3.4:69"},
      {"[::1]:8080", "[::1]:8080"},
      {"[::1]", "[::1]:69"},
      {"fe80::1", "[fe80::1]:69"},
      {"[1.2.3.4]:0", "1.2.3.4:0"},
      {"1.2.3.4:65535", "1.2.3.4:65535"},
      {"[::1]x", "unit: bad address '[::1]x'\n"},
      {"[::1", "unit: bad address '[::1'\n"},
      {"[::1]:", "unit: bad port '[::1]:'\n"},
      {"1.2.3.4:", "unit: bad port '1.2.3.4:'\n"},
      {"1.2.3.4:70000", "unit: bad port '1.2.3.4:70000'\n"},
      {"1.2.3.4:-1", "unit: bad port '1.2.3.4:-1'\n"},
      {"1.2.3.4:+1", "unit: bad port '1.2.3.4:+1'\n"},
      {"1.2.3.4:0x10", "unit: bad port '1.2.3.4:0x10'\n"},
      {"1.2.3.4: 8", "unit: bad port '1.2.3.4: 8'\n"},
      {"1.2.3.x", "unit: bad address '1.2.3.x'\n"},
      {"", "unit: bad address ''\n"},
      {"[]:80", "unit: bad address '[]:80'\n"},
  };
  for (const row& r : rows) {
    net_address* a = nullptr;
    std::string err = capture_stderr(
        [&] { a = host_port_to_addr(r.text, net_port::of(69), AF_UNSPEC, ADDR_NUMERIC); });
    // A null address means a refusal, so the captured message is what gets compared with the row.
    std::string got = a ? text_of(a) : err;
    EXPECT_EQ(got, r.want) << r.text;
    if (a) {
      // The length must fit the family, since socket calls take it along with the address.
      EXPECT_EQ(a->len, a->u.sa.sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
      EXPECT_EQ(err, "") << r.text;
    }
    free(a);
  }
}

// Covers both ways of refusing: host_port_to_addr with these flags prints and returns null, while
// numeric_host_to_addr does not return and leaves through die_jump.
TEST(Address, FamilyIsHonouredAndDieLeaves) {
  applet_name = "unit";
  net_address* a = nullptr;
  std::string err = capture_stderr(
      [&] { a = host_port_to_addr("::1", net_port::of(1), AF_INET, ADDR_NUMERIC); });
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(err, "unit: bad address '::1'\n");
  a = host_port_to_addr("::1", net_port::of(1), AF_INET6, ADDR_NUMERIC);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(text_of(a), "[::1]:1");
  free(a);

  jmp_buf back;
  bool jumped = false;
  err = capture_stderr([&] {
    die_jump = &back;
    // setjmp sits in the same lambda as the call, so its frame is still live when the jump comes
    // back. jumped is changed after the jump, not between setjmp and the jump, so its value stays
    // defined.
    if (setjmp(back) == 0) numeric_host_to_addr("1.2.3.4:99999", net_port::of(1));
    else jumped = true;
    // Cleared on both paths, because back must not be a jump target once this lambda has returned.
    die_jump = nullptr;
  });
  EXPECT_TRUE(jumped);
  EXPECT_EQ(err, "unit: bad port '1.2.3.4:99999'\n");
}

TEST(Address, SetPortAndText) {
  net_address* a = numeric_host_to_addr("2001:db8::1", net_port::of(1));
  set_port(a, net_port::of(80));
  EXPECT_EQ(text_of(a), "[2001:db8::1]:80");
  EXPECT_EQ(take(sockaddr_to_numeric_host(&a->u.sa)), "2001:db8::1");
  free(a);
  // The port in the text wins over the default of 1.
  a = numeric_host_to_addr("10.0.0.1:80", net_port::of(1));
  EXPECT_EQ(text_of(a), "10.0.0.1:80");
  EXPECT_EQ(take(sockaddr_to_numeric_host(&a->u.sa)), "10.0.0.1");
  // Another family is left alone.
  a->u.sa.sa_family = AF_UNIX;
  set_port(a, net_port::of(81));
  EXPECT_EQ(a->u.sin.sin_port, htons(80));
  free(a);
}

TEST(Address, LookupPortNumbers) {
  // A marker value: none of the three lookups may leave errno changed. Note that "0" is a port of
  // its own and does not select the default.
  errno = EBADF;
  EXPECT_EQ(lookup_port(nullptr, "tcp", net_port::of(7)).host(), 7);
  EXPECT_EQ(lookup_port("8080", "tcp", net_port::of(7)).host(), 8080);
  EXPECT_EQ(lookup_port("0", "tcp", net_port::of(7)).host(), 0);
  EXPECT_EQ(errno, EBADF);
}

// IFNAMSIZ is 16 on Linux and counts the terminating NUL, so 15 characters fit and 16 are refused.
// A refused name must leave the field as it was, hence the second look for "lo".
TEST(Address, InterfaceNamesAreNeverCut) {
  char field[IFNAMSIZ];
  memset(field, 'x', sizeof field);
  EXPECT_TRUE(set_interface_name(field, "abcdefghijklmno"));  // 15
  EXPECT_STREQ(field, "abcdefghijklmno");
  EXPECT_TRUE(set_interface_name(field, "lo"));
  EXPECT_STREQ(field, "lo");
  EXPECT_EQ(field[IFNAMSIZ - 1], 0);
  EXPECT_FALSE(set_interface_name(field, "abcdefghijklmnop"));  // 16
  EXPECT_STREQ(field, "lo");
  applet_name = "unit";
  // The descriptor is invalid too, yet the message must be about the name's length.
  std::string err = capture_stderr([] { EXPECT_EQ(bind_to_interface(-1, "abcdefghijklmnopq"), -1); });
  EXPECT_EQ(err, "unit: interface name 'abcdefghijklmnopq' is too long\n");
}

// dotted must be a valid address: the result of inet_pton is not looked at. The port stays zero.
static sockaddr_in ipv4(const char* dotted) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  inet_pton(AF_INET, dotted, &sin.sin_addr);
  return sin;
}

TEST(Address, OlderResolversNumeric) {
  sockaddr_in zero = ipv4("0.0.0.0");
  // The zero address has three texts: "default" with NAME_DEFAULT alone, "*" without flags, and
  // plain digits once bit 0 is set as well.
  EXPECT_EQ(take(inet_addr_to_name(&zero, NAME_DEFAULT, 0)), "default");
  EXPECT_EQ(take(inet_addr_to_name(&zero, 0, 0)), "*");
  EXPECT_EQ(take(inet_addr_to_name(&zero, NAME_DEFAULT | 1, 0)), "0.0.0.0");
  sockaddr_in net = ipv4("10.0.0.0");
  EXPECT_EQ(take(inet_addr_to_name(&net, 0, htonl(0xFF000000))), "10.0.0.0");  // a network
  sockaddr_in6 six{};
  six.sin6_family = AF_INET6;
  errno = 0;
  EXPECT_EQ(inet_addr_to_name((const sockaddr_in*)&six, 1, 0), nullptr);
  EXPECT_EQ(errno, EAFNOSUPPORT);
  EXPECT_EQ(take(inet6_addr_to_name(&six, NAME_DEFAULT)), "default");
  EXPECT_EQ(take(inet6_addr_to_name(&six, 0)), "*");
  EXPECT_EQ(take(inet6_addr_to_name(&six, 0x4000)), "::");
  errno = 0;
  // net is a 16-byte sockaddr_in, shorter than a sockaddr_in6, so the family has to be refused
  // before the address is read.
  EXPECT_EQ(inet6_addr_to_name((const sockaddr_in6*)&net, 1), nullptr);
  EXPECT_EQ(errno, EAFNOSUPPORT);

  sockaddr_in sin;
  // The return value tells the cases apart: 1 for "default", 0 for an address that was found, and
  // -1 for an unknown name, as the lookup test below checks.
  EXPECT_EQ(inet_resolve("default", &sin), 1);
  EXPECT_EQ(sin.sin_addr.s_addr, 0u);
  EXPECT_EQ(inet_resolve("192.168.1.1", &sin), 0);
  EXPECT_EQ(sin.sin_addr.s_addr, inet_addr("192.168.1.1"));
  EXPECT_EQ(sin.sin_port, 0);
  sockaddr_in6 sin6;
  EXPECT_EQ(inet6_resolve("2001:db8::5", &sin6), 0);
  EXPECT_EQ(take(inet6_addr_to_name(&sin6, 1)), "2001:db8::5");
}

// ---- Lookups by name, in a namespace with a hosts file of our own.

static void write_file(const std::string& path, const char* text) {
  // Mode "w" truncates the file in place instead of replacing it, so a file already bound over one
  // in /etc shows the new text.
  FILE* f = fopen(path.c_str(), "w");
  fputs(text, f);
  fclose(f);
}

// Runs fn in a child with its own network and mount namespaces, where
// /etc/hosts, /etc/nsswitch.conf and /etc/resolv.conf are files of ours
// (with_etc_files).
template <class F>
static std::string in_resolver_namespace(const std::string& dir, F fn) {
  // dual.test has an address in each family, so the family asked for decides the answer; six.test
  // has an IPv6 address alone.
  write_file(dir + "/hosts",
             "127.0.0.1 localhost\n10.1.2.3 dual.test\nfd00::3 dual.test\n"
             "fd00::7 six.test\n10.9.9.9 router.test\n");
  write_file(dir + "/nsswitch.conf", "hosts: files\nservices: files\n");
  write_file(dir + "/resolv.conf", "");
  return with_etc_files(dir, {"hosts", "nsswitch.conf", "resolv.conf"}, CLONE_NEWNET, fn);
}

// Failures are collected as text because a gtest expectation that fails in a child process is not
// recorded in the parent.
static void expect_text(std::string& failures, const std::string& what, const std::string& got,
                        const std::string& want) {
  if (got != want) failures += what + ": got '" + got + "', want '" + want + "'\n";
}

TEST(Address, ResolvesNamesFromHostsFile) {
  if (geteuid() != 0) GTEST_SKIP() << "namespaces for the resolver tests need root";
  char temp_template[] = "/tmp/address_test.XXXXXX";
  char* dir = mkdtemp(temp_template);
  ASSERT_NE(dir, nullptr);
  std::string d = dir;
  applet_name = "unit";
  std::string result = in_resolver_namespace(d, [&](std::string& f) {
    net_address* a = host_port_to_addr("dual.test:80", net_port::of(1), AF_UNSPEC, 0);
    expect_text(f, "dual, any family", a ? text_of(a) : "(null)", "10.1.2.3:80");
    free(a);
    a = host_to_addr_family("dual.test", net_port::of(5), AF_INET6);
    expect_text(f, "dual, IPv6", text_of(a), "[fd00::3]:5");
    free(a);
    // The name is in the hosts file, so a null result shows that ADDR_NUMERIC refused to look it
    // up.
    std::string err = capture_stderr(
        [&] { a = host_port_to_addr("router.test", net_port::of(1), AF_UNSPEC, ADDR_NUMERIC); });
    expect_text(f, "numeric refuses names", a ? text_of(a) : "(null)", "(null)");
    free(a);
    err = capture_stderr(
        [&] { a = host_port_to_addr("nosuch.test", net_port::of(1), AF_UNSPEC, 0); });
    expect_text(f, "unknown name", err, "unit: bad address 'nosuch.test'\n");

    sockaddr_in sin = ipv4("10.9.9.9");
    expect_text(f, "host name", take(sockaddr_to_host_name((sockaddr*)&sin)), "router.test");
    expect_text(f, "as host", take(inet_addr_to_name(&sin, 0, 0)), "router.test");
    expect_text(f, "as network", take(inet_addr_to_name(&sin, 0, 0xFFFFFFFF)), "10.9.9.9");
    expect_text(f, "forced host", take(inet_addr_to_name(&sin, NAME_HOST, 0xFFFFFFFF)),
                "router.test");
    // The cache answers now, even when the hosts file no longer has the name.
    write_file(d + "/hosts", "127.0.0.1 localhost\n");
    // These two calls depend on the lookups above having filled the cache. One address must keep
    // both answers, so host and network entries may not be mixed up.
    expect_text(f, "cached host", take(inet_addr_to_name(&sin, 0, 0)), "router.test");
    expect_text(f, "cached network", take(inet_addr_to_name(&sin, 0, 0xFFFFFFFF)), "10.9.9.9");
    // The names are put back because the lookups that follow need to find them in the file.
    write_file(d + "/hosts", "10.9.9.9 router.test\nfd00::7 six.test\n");

    sockaddr_in resolved;
    if (inet_resolve("router.test", &resolved) != 0 || resolved.sin_addr.s_addr != sin.sin_addr.s_addr)
      f += "inet_resolve of a known name\n";
    if (inet_resolve("nosuch.test", &resolved) != -1) f += "inet_resolve of an unknown name\n";
    sockaddr_in6 sin6;
    if (inet6_resolve("six.test", &sin6) != 0) f += "inet6_resolve of a known name\n";
    else expect_text(f, "six.test", take(inet6_addr_to_name(&sin6, 0)), "six.test");
    err = capture_stderr([&] {
      if (inet6_resolve("nosuch.test", &sin6) != -1) f += "inet6_resolve of an unknown name\n";
    });
    // Compares the start of the message alone, up to the minus sign, so the error number after it
    // is left open.
    if (err.rfind("unit: getaddrinfo: nosuch.test: -", 0) != 0) f += "inet6_resolve message: " + err;

    errno = EBADF;
    // /etc/services is not among the replaced files, so this reads the machine's own.
    if (lookup_port("ftp", "tcp", net_port::of(7)).host() != 21) f += "ftp is 21\n";
    // Trailing text makes "21x" neither a number nor a known service; the leading 21 must not be
    // used.
    if (lookup_port("21x", "tcp", net_port::of(7)).host() != 7) f += "21x gives the default\n";
    if (errno != EBADF) f += "lookup_port changed errno\n";
  });
  // Cleaning up comes before the skip below, since GTEST_SKIP returns from the test. rmdir needs
  // the directory empty, so the files go first.
  unlink((d + "/hosts").c_str());
  unlink((d + "/nsswitch.conf").c_str());
  unlink((d + "/resolv.conf").c_str());
  rmdir(dir);
  if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "");
}
