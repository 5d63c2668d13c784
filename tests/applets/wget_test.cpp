// wget against real servers started on loopback inside a network namespace
// of the test's own: nginx (lengths, chunked bodies, ranges, redirect
// chains, a 204 on a kept connection), Python's http.server (HTTP/1.0,
// ignores Range), tinyproxy, vsftpd (IPv4 and IPv6, anonymous and a user
// whose password holds ':') and a scripted server of hostile replies
// (wget_server.py), over TLS too: nginx with certificates the test makes,
// against GNU wget. Outputs are checked by their hashes, requests by the
// heads the servers logged.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include "tests/applets/harness.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string md5(const std::string& path) {
  if (!exists(path)) return "(missing " + path + ")";
  return run_command({"md5sum", path}).out.substr(0, 32);
}

bool have(const std::string& program) {
  return run_command({"sh", "-c", "command -v " + program}).status == 0;
}

run_result sh(const std::string& script) { return run_command({"sh", "-c", "set -e\n" + script}); }

// Bytes that differ from block to block, so a misplaced block shows.
std::string pattern(size_t size) {
  std::string s(size, 0);
  for (size_t i = 0; i < size; i++) s[i] = (char)((i * 7 + i / 4093) & 0xff);
  return s;
}

// Moves the test process into new network and mount namespaces (once),
// with loopback up, fe80::1 on it for the zone cases, and a hosts file of
// its own, so that nothing leaves the machine. False where that is not
// allowed.
bool own_network() {
  static int state = -1;
  if (state >= 0) return state;
  state = 0;
  if (!running_as_root() || unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
  bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  close(fd);
  if (!up) return false;
  static std::string hosts = make_temp_dir() + "/hosts";
  write_file(hosts, "127.0.0.1 localhost good.test other.test a.wild.test b.a.wild.test\n::1 localhost\n");
  if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return false;
  run_command({"ip", "-6", "addr", "add", "fe80::1/64", "dev", "lo", "nodad"});
  state = 1;
  return true;
}

// Servers started in the foreground, each in a process group of its own
// (so the children of a forking server go with it), stopped by pid when
// the group of tests ends.
struct servers {
  std::vector<pid_t> pids;

  ~servers() {
    for (pid_t pid : pids) kill(-pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  }

  void start(const std::vector<std::string>& argv, const std::string& output) {
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      int in = open("/dev/null", O_RDONLY);
      dup2(in, 0), dup2(out, 1), dup2(out, 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back((char*)a.c_str());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    pids.push_back(pid);
  }
};

// Waits (5 s at most) until PORT of the loopback address of FAMILY takes connections.
bool wait_for_port(int port, int family = AF_INET) {
  for (int i = 0; i < 500; i++) {
    int fd = socket(family, SOCK_STREAM, 0);
    sockaddr_in a4{};
    sockaddr_in6 a6{};
    a4.sin_family = AF_INET, a4.sin_port = htons(port), a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a6.sin6_family = AF_INET6, a6.sin6_port = htons(port), a6.sin6_addr = in6addr_loopback;
    bool ok = family == AF_INET ? connect(fd, (sockaddr*)&a4, sizeof a4) == 0 : connect(fd, (sockaddr*)&a6, sizeof a6) == 0;
    close(fd);
    if (ok) return true;
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

// The lines added to a log since the last call for it.
struct log_file {
  std::string path;
  size_t seen = 0;
  // The lines logged since the last call. A server may log a request
  // after the client has gone: wait (5 s at most) for at least one whole
  // line, and until the log has been still for 50 ms.
  std::string fresh() {
    std::string all;
    for (int i = 0; i < 100; i++) {
      std::string now = read_file(path);
      bool whole = now.size() > seen && now.back() == '\n';
      if (whole && now == all) break;
      all = now;
      usleep(50000);
    }
    std::string out = all.substr(seen < all.size() ? seen : all.size());
    seen = all.size();
    return out;
  }
};

// wget in DIR (a fresh directory by default), 20 s at most.
run_result wget(const std::vector<std::string>& args, const std::string& dir, std::vector<std::string> env = {}) {
  run_options o;
  o.cwd = dir;
  o.env = std::move(env);
  o.prefix = {"timeout", "20"};
  std::vector<std::string> argv = {"wget"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_applet(argv, o);
}

#define NEED_NETWORK()                                                              \
  do {                                                                              \
    if (!own_network()) GTEST_SKIP() << "needs root for a network namespace of its own"; \
  } while (0)
#define NEED(program) \
  do {                \
    if (!have(program)) GTEST_SKIP() << program " is not installed (scripts/setup installs it)"; \
  } while (0)

const std::string connecting_nginx = "Connecting to 127.0.0.1:8080 (127.0.0.1:8080)\n";

// The start of an nginx configuration kept in DIR (made with its www and
// tmp folders), up to the servers of its http block; the access log has
// one line per request, of the fields of LOG.
std::string nginx_head(const std::string& dir, const std::string& log) {
  mkdir((dir + "/www").c_str(), 0755);
  mkdir((dir + "/tmp").c_str(), 0755);
  return "daemon off; master_process off; pid " + dir + "/nginx.pid;\n"
         "error_log " + dir + "/error.log;\n"
         "events {}\n"
         "http {\n"
         "  log_format head '" + log + "';\n"
         "  access_log " + dir + "/access.log head;\n"
         "  client_body_temp_path " + dir + "/tmp; proxy_temp_path " + dir + "/tmp;\n"
         "  fastcgi_temp_path " + dir + "/tmp; uwsgi_temp_path " + dir + "/tmp; scgi_temp_path " + dir + "/tmp;\n"
         "  default_type application/octet-stream;\n";
}

// nginx on 127.0.0.1:8080 and [::]:8080 serving DIR/www; its access log
// has one line per request: request line, Host, User-Agent, Range and
// Authorization, separated by '|'.
void start_nginx(servers& s, const std::string& dir) {
  write_file(dir + "/nginx.conf", nginx_head(dir, "$request|$http_host|$http_user_agent|$http_range|$http_authorization") +
             "  server {\n"
             "    listen 127.0.0.1:8080; listen [::]:8080;\n"
             "    root " + dir + "/www;\n"
             "    location /chunked/ { ssi on; ssi_types *; }\n"
             "    location = /r1 { return 302 /r2; }\n"
             "    location = /r2 { absolute_redirect off; return 301 /r3; }\n"
             "    location = /r3 { return 302 http://[::1]:8080/r4; }\n"
             "    location = /r4 { return 303 /a/b.txt; }\n"
             "    location = /loop { return 302 /loop; }\n"
             "    location = /empty { return 204; }\n"
             "  }\n"
             "}\n");
  s.start({"nginx", "-p", dir, "-c", dir + "/nginx.conf"}, dir + "/nginx.out");
}

TEST(wget, nginx) {
  NEED_NETWORK();
  NEED("nginx");
  std::string srv = make_temp_dir();
  servers s;
  start_nginx(s, srv);
  std::string www = srv + "/www";
  ASSERT_EQ(0, sh("cd '" + www + "'; mkdir -p a d chunked; printf 'bee\\n' > a/b.txt; printf home > index.html;"
                  "printf dee > d/index.html").status);
  write_file(www + "/big.bin", pattern(300000));
  write_file(www + "/chunked/big.bin", pattern(300000));
  // Sparse: 2 GiB and 10 bytes, of which the last 10 are text.
  ASSERT_EQ(0, sh("cd '" + www + "'; truncate -s 2147483648 huge; printf 0123456789 >> huge").status);
  ASSERT_TRUE(wait_for_port(8080)) << read_file(srv + "/error.log");
  log_file log{srv + "/access.log"};
  const std::string agent = "|127.0.0.1:8080|Wget|-|-\n";

  // Output names and the request lines they come from.
  struct name_case {
    std::vector<std::string> args;
    std::string file, source, request;
  } names[] = {
      {{"http://127.0.0.1:8080/a/b.txt"}, "b.txt", "a/b.txt", "GET /a/b.txt HTTP/1.1" + agent},
      {{"http://127.0.0.1:8080"}, "index.html", "index.html", "GET / HTTP/1.1" + agent},
      {{"http://127.0.0.1:8080/d/"}, "index.html", "d/index.html", "GET /d/ HTTP/1.1" + agent},
      {{"http://127.0.0.1:8080?x=1"}, "?x=1", "index.html", "GET /?x=1 HTTP/1.1" + agent},
      {{"-P", "sub", "http://127.0.0.1:8080/a/b.txt"}, "sub/b.txt", "a/b.txt", "GET /a/b.txt HTTP/1.1" + agent},
      // -P's folder is made, with its parents, when it is missing.
      {{"-P", "new/er/", "http://127.0.0.1:8080/a/b.txt"}, "new/er/b.txt", "a/b.txt", "GET /a/b.txt HTTP/1.1" + agent},
      {{"-O", "out", "-U", "Agent 7", "http://127.0.0.1:8080/big.bin"}, "out", "big.bin",
       "GET /big.bin HTTP/1.1|127.0.0.1:8080|Agent 7|-|-\n"},
      // User information is never sent over HTTP.
      {{"http://user:secret@127.0.0.1:8080/a/b.txt"}, "b.txt", "a/b.txt", "GET /a/b.txt HTTP/1.1" + agent},
      {{"http://127.0.0.1:8080/chunked/big.bin"}, "big.bin", "chunked/big.bin",
       "GET /chunked/big.bin HTTP/1.1" + agent},
      {{"http://[::1]:8080/a/b.txt"}, "b.txt", "a/b.txt", "GET /a/b.txt HTTP/1.1|[::1]:8080|Wget|-|-\n"},
      // Four redirections: absolute, relative, to another host, back.
      {{"http://127.0.0.1:8080/r1"}, "r1", "a/b.txt",
       "GET /r1 HTTP/1.1" + agent + "GET /r2 HTTP/1.1" + agent + "GET /r3 HTTP/1.1" + agent +
           "GET /r4 HTTP/1.1|[::1]:8080|Wget|-|-\nGET /a/b.txt HTTP/1.1|[::1]:8080|Wget|-|-\n"},
  };
  for (auto& c : names) {
    SCOPED_TRACE(c.args.back());
    std::string d = make_temp_dir();
    mkdir((d + "/sub").c_str(), 0755);
    run_result r = wget(c.args, d);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(md5(www + "/" + c.source), md5(d + "/" + c.file));
    EXPECT_EQ(c.request, log.fresh());
  }

  std::string d = make_temp_dir();
  // The chain's messages: a line per new server, none for a relative location.
  run_result r = wget({"http://127.0.0.1:8080/r1"}, d);
  EXPECT_EQ(connecting_nginx + connecting_nginx + "Connecting to [::1]:8080 ([::1]:8080)\n"
                "Connecting to [::1]:8080 ([::1]:8080)\n", r.err);
  log.fresh();

  // -q, -O - and a zone in an IPv6 literal (connected to, left out of Host).
  r = wget({"-q", "-O", "-", "http://[fe80::1%lo]:8080/a/b.txt"}, d);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("bee\n", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ("GET /a/b.txt HTTP/1.1|[fe80::1]:8080|Wget|-|-\n", log.fresh());

  // Errors leave what is there alone.
  write_file(d + "/b.txt", "mine");
  struct error_case {
    std::vector<std::string> args;
    std::string err;
  } errors[] = {
      {{"http://127.0.0.1:8080/a/b.txt"}, connecting_nginx + "wget: can't open 'b.txt': File exists\n"},
      {{"http://127.0.0.1:8080/nothing"}, connecting_nginx + "wget: server returned error: HTTP/1.1 404 Not Found\n"},
      {{"http://127.0.0.1:8080/loop"}, connecting_nginx + connecting_nginx + connecting_nginx + connecting_nginx +
                                           connecting_nginx + "wget: too many redirections\n"},
      // A -P that cannot be made: a file is in its place.
      {{"-P", "b.txt/sub", "http://127.0.0.1:8080/a/b.txt"},
       connecting_nginx + "wget: cannot create directory 'b.txt/': File exists\n"},
  };
  for (auto& c : errors) {
    r = wget(c.args, d);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.err, r.err);
  }
  EXPECT_EQ("mine", read_file(d + "/b.txt"));
  EXPECT_FALSE(exists(d + "/nothing"));
  log.fresh();

  // A 204 on a connection the server keeps open: no body is waited for.
  r = wget({"http://127.0.0.1:8080/empty"}, d);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", read_file(d + "/empty"));

  // Resume: the rest comes as a 206 from the offset and is appended.
  std::string big = pattern(300000);
  write_file(d + "/big.bin", big.substr(0, 1000));
  r = wget({"-c", "http://127.0.0.1:8080/big.bin"}, d);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(md5(www + "/big.bin"), md5(d + "/big.bin"));
  log.fresh();
  // A complete file: the server refuses the range, the file stays.
  r = wget({"-c", "http://127.0.0.1:8080/big.bin"}, d);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(connecting_nginx + "wget: server returned error: HTTP/1.1 416 Requested Range Not Satisfiable\n", r.err);
  EXPECT_EQ("GET /big.bin HTTP/1.1|127.0.0.1:8080|Wget|bytes=300000-|-\n", log.fresh());
  EXPECT_EQ(md5(www + "/big.bin"), md5(d + "/big.bin"));

  // Past 2 GiB: the length is taken, and a resume asks from the offset.
  r = wget({"-s", "http://127.0.0.1:8080/huge"}, d);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_FALSE(exists(d + "/huge"));
  ASSERT_EQ(0, sh("cd '" + d + "'; truncate -s 2147483648 huge; printf 01234 >> huge").status);
  log.fresh();
  r = wget({"-c", "http://127.0.0.1:8080/huge"}, d);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("GET /huge HTTP/1.1|127.0.0.1:8080|Wget|bytes=2147483653-|-\n", log.fresh());
  struct stat st;
  ASSERT_EQ(0, stat((d + "/huge").c_str(), &st));
  EXPECT_EQ(2147483658LL, (long long)st.st_size);
  EXPECT_EQ("0123456789", sh("tail -c 10 '" + d + "/huge'").out);
}

// Python's http.server answers in HTTP/1.0 and ignores Range: a resumed
// file is replaced from the start, not appended to.
TEST(wget, python_http_server) {
  NEED_NETWORK();
  std::string srv = make_temp_dir(), d = make_temp_dir(), log_path = make_temp_dir() + "/log";
  std::string big = pattern(200000);
  write_file(srv + "/big.bin", big);
  servers s;
  s.start({"python3", "-m", "http.server", "-b", "127.0.0.1", "-d", srv, "8082"}, log_path);
  ASSERT_TRUE(wait_for_port(8082)) << read_file(log_path);

  run_result r = wget({"-q", "http://127.0.0.1:8082/big.bin"}, d);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(md5(srv + "/big.bin"), md5(d + "/big.bin"));

  write_file(d + "/big.bin", big.substr(0, 5000));
  r = wget({"-q", "-c", "http://127.0.0.1:8082/big.bin"}, d);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(md5(srv + "/big.bin"), md5(d + "/big.bin"));
  // Both requests reached the server and had whole replies.
  std::string log = read_file(log_path), request = "\"GET /big.bin HTTP/1.1\" 200";
  size_t first = log.find(request);
  EXPECT_TRUE(first != std::string::npos && log.find(request, first + 1) != std::string::npos) << log;
}

// Through tinyproxy: the request line carries the whole URL; -Y off goes
// direct.
TEST(wget, tinyproxy) {
  NEED_NETWORK();
  NEED("nginx");
  NEED("tinyproxy");
  std::string srv = make_temp_dir(), d = make_temp_dir();
  servers s;
  start_nginx(s, srv);
  write_file(srv + "/www/x.txt", "through\n");
  mkdir((srv + "/www/a").c_str(), 0755);
  write_file(srv + "/www/a/b.txt", "bee\n");
  write_file(srv + "/tinyproxy.conf", "Port 8888\nListen 127.0.0.1\nAllow 127.0.0.1\nLogFile \"" + srv +
                                          "/tinyproxy.log\"\nLogLevel Info\nMaxClients 10\n");
  s.start({"tinyproxy", "-d", "-c", srv + "/tinyproxy.conf"}, srv + "/tinyproxy.out");
  ASSERT_TRUE(wait_for_port(8080) && wait_for_port(8888)) << read_file(srv + "/tinyproxy.out");
  std::vector<std::string> env = {"http_proxy=http://127.0.0.1:8888"};
  log_file log{srv + "/access.log"};

  run_result r = wget({"http://127.0.0.1:8080/x.txt"}, d, env);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Connecting to 127.0.0.1:8888 (127.0.0.1:8888)\n", r.err);
  EXPECT_EQ("through\n", read_file(d + "/x.txt"));
  EXPECT_NE(std::string::npos, read_file(srv + "/tinyproxy.log").find("GET http://127.0.0.1:8080/x.txt HTTP/1.1"));
  EXPECT_EQ("GET /x.txt HTTP/1.1|127.0.0.1:8080|Wget|-|-\n", log.fresh());

  // A redirect chain through the proxy: one connection line.
  r = wget({"-O", "chain", "http://127.0.0.1:8080/r1"}, d, env);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Connecting to 127.0.0.1:8888 (127.0.0.1:8888)\n", r.err);
  EXPECT_EQ("bee\n", read_file(d + "/chain"));
  log.fresh();

  r = wget({"-Y", "off", "-O", "direct", "http://127.0.0.1:8080/x.txt"}, d, env);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(connecting_nginx, r.err);
  EXPECT_EQ("through\n", read_file(d + "/direct"));
}

// vsftpd on port 2121 for IPv4 and IPv6, with a local user whose password
// holds ':' and '@' (in a mount namespace: its own passwd, shadow and PAM
// files), and a second one on 2122 that refuses REST.
TEST(wget, vsftpd) {
  NEED_NETWORK();
  NEED("vsftpd");
  NEED("openssl");
  std::string srv = make_temp_dir(), d = make_temp_dir();
  std::string root = srv + "/root", home = srv + "/home", empty = srv + "/empty";
  for (auto& dir : {root, home, empty}) mkdir(dir.c_str(), 0755);
  std::string big = pattern(250000);
  write_file(root + "/big.bin", big);
  write_file(home + "/mine.txt", "user file\n");
  std::string hash = sh("openssl passwd -6 -salt tesseratest 'p:ss@w0rd'").out;
  hash.erase(hash.find_last_not_of('\n') + 1);
  // The users vsftpd asks for: its unprivileged one, the anonymous one
  // and the local one; nothing of the machine's.
  write_file(srv + "/passwd", "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534::/nonexistent:/usr/sbin/nologin\n"
                              "ftp:x:4322:4322::" + root + ":/usr/sbin/nologin\nftpuser:x:4321:4321::" + home + ":/bin/sh\n");
  write_file(srv + "/shadow", "root:*:19000:0:99999:7:::\nftpuser:" + hash + ":19000:0:99999:7:::\n");
  chmod((srv + "/shadow").c_str(), 0600);
  write_file(srv + "/pam", "auth required pam_unix.so\naccount required pam_permit.so\nsession required pam_permit.so\n");
  ASSERT_EQ(0, mount((srv + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr));
  ASSERT_EQ(0, mount((srv + "/shadow").c_str(), "/etc/shadow", nullptr, MS_BIND, nullptr));
  if (!exists("/etc/pam.d/vsftpd")) GTEST_SKIP() << "vsftpd has no PAM service file";
  ASSERT_EQ(0, mount((srv + "/pam").c_str(), "/etc/pam.d/vsftpd", nullptr, MS_BIND, nullptr));
  std::string conf = "listen=NO\nlisten_ipv6=YES\nanonymous_enable=YES\nanon_root=" + root +
                     "\nlocal_enable=YES\nno_anon_password=NO\nseccomp_sandbox=NO\nisolate=NO\n"
                     "isolate_network=NO\nsecure_chroot_dir=" + empty + "\nvsftpd_log_file=" + srv +
                     "/ftp.log\nxferlog_enable=YES\ndual_log_enable=YES\nlog_ftp_protocol=YES\nuserlist_enable=NO\n";
  write_file(srv + "/a.conf", conf + "listen_port=2121\n");
  write_file(srv + "/b.conf", conf + "listen_port=2122\ncmds_allowed=USER,PASS,TYPE,SIZE,PASV,RETR,QUIT\n");
  servers s;
  s.start({"vsftpd", srv + "/a.conf"}, srv + "/a.out");
  s.start({"vsftpd", srv + "/b.conf"}, srv + "/b.out");
  ASSERT_TRUE(wait_for_port(2121) && wait_for_port(2121, AF_INET6) && wait_for_port(2122)) << read_file(srv + "/a.out");
  log_file log{srv + "/ftp.log"};
  auto commands = [&] {  // the commands of the log's new lines
    std::string out, text = log.fresh();
    for (size_t pos = 0; (pos = text.find("FTP command: ", pos)) != std::string::npos;) {
      size_t start = text.find(", \"", pos) + 3, end = text.find('"', start);
      // QUIT may reach the log after wget has gone.
      if (text.compare(start, 4, "QUIT")) out += text.substr(start, end - start) + "\n";
      pos = end;
    }
    return out;
  };
  commands();

  run_result r = wget({"ftp://127.0.0.1:2121/big.bin"}, d);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Connecting to 127.0.0.1:2121 (127.0.0.1:2121)\n", r.err);
  EXPECT_EQ(md5(root + "/big.bin"), md5(d + "/big.bin"));
  EXPECT_EQ("USER anonymous\nPASS <password>\nTYPE I\nSIZE big.bin\nPASV\nRETR big.bin\n", commands());

  r = wget({"-q", "ftp://ftpuser:p:ss@w0rd@[::1]:2121/mine.txt"}, d);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("user file\n", read_file(d + "/mine.txt"));
  EXPECT_EQ("USER ftpuser\nPASS <password>\nTYPE I\nSIZE mine.txt\nPASV\nRETR mine.txt\n", commands());

  // Resume with REST; where REST is refused the whole file replaces the part.
  for (const char* port : {"2121", "2122"}) {
    SCOPED_TRACE(port);
    write_file(d + "/big.bin", big.substr(0, 1000));
    r = wget({"-q", "-c", std::string("ftp://127.0.0.1:") + port + "/big.bin"}, d);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(md5(root + "/big.bin"), md5(d + "/big.bin"));
    EXPECT_NE(std::string::npos, commands().find("REST 1000\n"));
  }

  struct error_case {
    std::vector<std::string> args;
    std::string err;
  } errors[] = {
      {{"-q", "ftp://ftpuser:wrong@127.0.0.1:2121/mine.txt"}, "wget: ftp login: Login incorrect.\n"},
      {{"-q", "ftp://127.0.0.1:2121/none.txt"}, "wget: bad response to RETR: 550 Failed to open file.\n"},
  };
  for (auto& c : errors) {
    r = wget(c.args, d);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.err, r.err);
  }
  EXPECT_FALSE(exists(d + "/none.txt"));

  // -s stops after RETR's reply: nothing is written.
  r = wget({"-q", "-s", "ftp://127.0.0.1:2121/big.bin"}, make_temp_dir());
  EXPECT_EQ(0, r.status) << r.err;

  // From HTTP to FTP: the name comes from the URL given.
  mkdir((srv + "/h").c_str(), 0755);
  write_file(srv + "/h/redirect", "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1:2121/big.bin\r\n\r\n");
  s.start({"python3", std::string(TESSERA_SOURCE_DIR) + "/tests/applets/wget_server.py", "8081", srv + "/h",
           srv + "/h.log"},
          srv + "/h.out");
  ASSERT_TRUE(wait_for_port(8081)) << read_file(srv + "/h.out");
  r = wget({"http://127.0.0.1:8081/redirect"}, d);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Connecting to 127.0.0.1:8081 (127.0.0.1:8081)\nConnecting to 127.0.0.1:2121 (127.0.0.1:2121)\n", r.err);
  EXPECT_EQ(md5(root + "/big.bin"), md5(d + "/redirect"));
}

// A reply of the scripted server, from the file NAME: the part of the name
// before a '.' is requested, the rest says how the reply is sent.
struct reply_case {
  std::string name, reply;
  int status;
  std::string err, file;  // the message after "wget: "; the file's content
};

// Each case fetched by wget with ARGS from URL and the case's name, in D.
void check_replies(const std::vector<reply_case>& cases, const std::vector<std::string>& args,
                   const std::string& url, const std::string& d) {
  for (auto& c : cases) {
    std::string name = c.name.substr(0, c.name.find('.'));
    SCOPED_TRACE(name);
    std::vector<std::string> argv = args;
    argv.push_back(url + name);
    run_result r = wget(argv, d);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err.empty() ? "" : "wget: " + c.err + "\n", r.err);
    if (c.status == 0 || !c.file.empty()) {
      EXPECT_EQ(c.file, read_file(d + "/" + name));
    }
  }
}

// Replies no real server sends, from the scripted server on port 8081.
TEST(wget, hostile_replies) {
  NEED_NETWORK();
  std::string srv = make_temp_dir(), d = make_temp_dir();
  std::string h = "HTTP/1.1 200 OK\r\n";
  std::string long_line(100000, 'a');
  std::string chunked = h + "Transfer-Encoding: chunked\r\n\r\n";
  std::string huge_chunk = std::string(600, '0') + "1";
  std::vector<reply_case> cases = {
      {"plain", h + "Content-Length: 2\r\n\r\nok", 0, "", "ok"},
      {"long_header", h + "X-Long: " + long_line + "\r\nContent-Length: 2\r\n\r\nok", 0, "", "ok"},
      {"long_status", "HTTP/1.1 200 OK " + long_line + "\r\nContent-Length: 2\r\n\r\nok", 0, "", "ok"},
      {"interim", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n" + h +
                      "Content-Length: 2\r\n\r\nok", 0, "", "ok"},
      {"chunks", chunked + "3;ext=1\r\nabc\r\n1\r\nd\r\n0\r\n\r\n", 0, "", "abcd"},
      {"both", h + "Content-Length: 1\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 0, "", "abc"},
      {"unknown_length", h + "\r\nall of it", 0, "", "all of it"},
      {"no_location", "HTTP/1.1 301 Moved\r\nContent-Length: 4\r\n\r\nbody", 0, "", "body"},
      {"short", h + "Content-Length: 10\r\n\r\nabc", 1, "connection closed early", "abc"},
      {"short_huge", h + "Content-Length: 3000000000\r\n\r\nabc", 1, "connection closed early", "abc"},
      {"no_last_chunk", chunked + "3\r\nabc\r\n", 1, "connection closed early", "abc"},
      {"size_at_end", chunked + "3\r\nabc\r\n5", 1, "connection closed early", "abc"},
      {"head_cut", h + "Content-Le", 1, "connection closed early", ""},
      {"chunk_garbage", chunked + "zz\r\n", 1, "chunk size zz is garbage", ""},
      {"chunk_negative", chunked + "-5\r\nabcde\r\n0\r\n\r\n", 1, "chunk size -5 is garbage", ""},
      {"chunk_trailing", chunked + "5 x\r\nabcde\r\n0\r\n\r\n", 1, "chunk size 5 x is garbage", ""},
      {"chunk_overflow", chunked + "8000000000000000\r\n", 1, "chunk size 8000000000000000 is garbage", ""},
      {"chunk_long", chunked + huge_chunk + "\r\nx\r\n0\r\n\r\n", 1,
       "chunk size " + huge_chunk.substr(0, 511) + " is garbage", ""},
      {"chunk_empty", chunked + "\r\n", 1, "chunk size  is garbage", ""},
      {"length_garbage", h + "Content-Length: 12abc\r\n\r\n", 1, "content-length 12abc is garbage", ""},
      {"length_overflow", h + "Content-Length: 9223372036854775808\r\n\r\n", 1,
       "content-length 9223372036854775808 is garbage", ""},
      {"encoding", h + "Transfer-Encoding: gzip\r\n\r\n", 1, "transfer encoding 'gzip' is not supported", ""},
      {"bad_header", h + "No colon here\r\n\r\n", 1, "bad header line: no colon here", ""},
      {"bad_header_escape", h + "Bad\x1b[31m: x\r\n\r\n", 1, "bad header line: bad", ""},
      {"escape_status", "HTTP/1.1 500 Oops\x1b[2J\r\n\r\n", 1, "server returned error: HTTP/1.1 500 Oops", ""},
      {"not_modified.keep", "HTTP/1.1 304 Not Modified\r\n\r\n", 1,
       "server returned error: HTTP/1.1 304 Not Modified", ""},
      {"nothing", "", 1, "no response from server", ""},
      {"drip.drip", h + "Content-Length: 3\r\n\r\nabc", 0, "", "abc"},
      {"location_garbage", "HTTP/1.1 302 Found\r\nLocation: gopher://x\x1b[2J\r\n\r\n", 1,
       "not an http or ftp url: gopher://x", ""},
  };
  for (auto& c : cases) write_file(srv + "/" + c.name, c.reply);
  servers s;
  s.start({"python3", std::string(TESSERA_SOURCE_DIR) + "/tests/applets/wget_server.py", "8081", srv, srv + "/log"},
          srv + "/out");
  ASSERT_TRUE(wait_for_port(8081)) << read_file(srv + "/out");
  log_file log{srv + "/log"};

  check_replies(cases, {"-q"}, "http://127.0.0.1:8081/", d);

  // The exact request head, with and without user information, and
  // through a proxy for an FTP URL.
  log.fresh();
  const std::string head = "GET /plain HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nUser-Agent: Wget\r\n\r\n";
  for (const char* url : {"http://127.0.0.1:8081/plain", "http://who:pw@127.0.0.1:8081/plain"}) {
    run_result r = wget({"-q", "-O", "-", url}, d);
    EXPECT_EQ("ok", r.out);
    EXPECT_EQ(head, log.fresh());
  }
  run_result r = wget({"-O", "-", "ftp://10.9.8.7/plain"}, d, {"ftp_proxy=http://127.0.0.1:8081"});
  EXPECT_EQ("ok", r.out);
  EXPECT_EQ("Connecting to 127.0.0.1:8081 (127.0.0.1:8081)\n", r.err);
  EXPECT_EQ("GET ftp://10.9.8.7/plain HTTP/1.1\r\nHost: 10.9.8.7\r\nUser-Agent: Wget\r\n\r\n", log.fresh());

  // Resume against replies of 206: the part must start at the file's end.
  write_file(srv + "/range_wrong", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-9/10\r\n\r\n0123456789");
  write_file(srv + "/range_missing", "HTTP/1.1 206 Partial\r\nContent-Length: 5\r\n\r\n56789");
  write_file(srv + "/range_right", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 5-9/10\r\n\r\n56789");
  struct range_case {
    std::string name;
    int status;
    std::string err, file;
  } ranges[] = {
      {"range_wrong", 1, "wget: content-range bytes 0-9/10 does not start at 5\n", "01234"},
      {"range_missing", 1, "wget: content-range missing in partial reply\n", "01234"},
      {"range_right", 0, "", "0123456789"},
  };
  for (auto& c : ranges) {
    SCOPED_TRACE(c.name);
    write_file(d + "/" + c.name, "01234");
    r = wget({"-q", "-c", "http://127.0.0.1:8081/" + c.name}, d);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.file, read_file(d + "/" + c.name));
    EXPECT_NE(std::string::npos, log.fresh().find("\r\nRange: bytes=5-\r\n"));
  }
  // Without -c a 206 is an error.
  r = wget({"-q", "-O", "-", "http://127.0.0.1:8081/range_right"}, d);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("wget: server returned error: HTTP/1.1 206 Partial\n", r.err);

  // A host from a Location is printed without its control characters.
  write_file(srv + "/escape_host", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1\x1b[2J/x\r\n\r\n");
  r = wget({"-O", "-", "http://127.0.0.1:8081/escape_host"}, d);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::string::npos, r.err.find('\x1b')) << r.err;
}

// FTP replies from the scripted server on port 2121: multi-line replies,
// a PASV address that is not the server's (the control connection's is
// used), 250 as success, and replies that are errors.
TEST(wget, scripted_ftp) {
  NEED_NETWORK();
  std::string srv = make_temp_dir(), d = make_temp_dir();
  struct ftp_script {
    std::string greeting = "220-Welcome\n220-to the\n220 test", user = "331 Password", size = "213 5",
                pasv = "227 Entering Passive Mode (10,1,2,3,{hi},{lo})", data = "hello", done = "250 Done";
  };
  auto write_script = [&](const ftp_script& f) {
    auto quoted = [](const std::string& s) {
      std::string out = "\"";
      for (char c : s) {
        char u[8];
        snprintf(u, sizeof u, "\\u%04x", (unsigned char)c);
        out += (unsigned char)c < 0x20 || c == '"' || c == '\\' ? u : std::string(1, c);
      }
      return out + "\"";
    };
    write_file(srv + "/script", "{\"greeting\": " + quoted(f.greeting) + ", \"USER\": " + quoted(f.user) +
                                    ", \"PASS\": \"230 In\", \"TYPE\": \"200 Binary\", \"SIZE\": " + quoted(f.size) +
                                    ", \"PASV\": " + quoted(f.pasv) + ", \"RETR\": \"150 Here\", \"data\": " +
                                    quoted(f.data) + ", \"done\": " + quoted(f.done) + ", \"QUIT\": \"221 Bye\"}");
  };
  write_script({});
  servers s;
  s.start({"python3", std::string(TESSERA_SOURCE_DIR) + "/tests/applets/wget_server.py", "--ftp", "2121",
           srv + "/script", srv + "/log"},
          srv + "/out");
  ASSERT_TRUE(wait_for_port(2121)) << read_file(srv + "/out");
  log_file log{srv + "/log"};

  run_result r = wget({"-q", "ftp://127.0.0.1:2121/dir/f.txt"}, d);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("hello", read_file(d + "/f.txt"));
  // The built-in anonymous login (QUIT may reach the log after wget has gone).
  std::string commands = "USER anonymous\nPASS kqwtrzm@\nTYPE I\nSIZE dir/f.txt\nPASV\nRETR dir/f.txt\n";
  EXPECT_EQ(commands, log.fresh().substr(0, commands.size()));

  struct error_case {
    ftp_script script;
    std::string err;
  } errors[] = {
      {{.done = "426 Aborted\x1b[2J"}, "ftp error: Aborted"},
      {{.greeting = "421 Busy"}, "Busy"},
      {{.user = "530 Not you"}, "ftp login: Not you"},
      {{.size = "213 5x"}, "SIZE value is garbage"},
      {{.size = "213 10"}, "connection closed early"},
      {{.pasv = "227 No numbers"}, "bad response to PASV: 227 No numbers"},
      {{.pasv = "227 (1,2,3,4,300,1)"}, "number 300 is not in 0..255 range"},
      {{.pasv = "500 No"}, "bad response to PASV: 500 No"},
  };
  for (auto& c : errors) {
    SCOPED_TRACE(c.err);
    write_script(c.script);
    r = wget({"-q", "-O", "-", "ftp://127.0.0.1:2121/f.txt"}, d);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("wget: " + c.err + "\n", r.err);
  }
}

// -T bounds the connect and each read, not the whole transfer: a server
// that stops talking after the status line or inside the body, and a
// listener whose queue is full (the handshake never completes), give up
// after a second; a body dripping a byte a second comes whole under -T 2.
TEST(wget, timeouts) {
  NEED_NETWORK();
  std::string srv = make_temp_dir(), d = make_temp_dir();
  write_file(srv + "/head.keep", "HTTP/1.1 200 OK\r\n");
  write_file(srv + "/body.keep", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
  write_file(srv + "/slow.drip", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
  servers s;
  s.start({"python3", std::string(TESSERA_SOURCE_DIR) + "/tests/applets/wget_server.py", "8081", srv, srv + "/log"},
          srv + "/out");
  ASSERT_TRUE(wait_for_port(8081)) << read_file(srv + "/out");

  const std::string timed_out = "wget: read error: Connection timed out\n";
  run_result r = wget({"-q", "-T", "1", "http://127.0.0.1:8081/head"}, d);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(timed_out, r.err);
  EXPECT_FALSE(exists(d + "/head"));  // the file is made after the head only
  r = wget({"-q", "-T1", "http://127.0.0.1:8081/body"}, d);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(timed_out, r.err);
  EXPECT_EQ("abc", read_file(d + "/body"));  // what came stays
  r = wget({"-q", "-T", "2", "-O", "-", "http://127.0.0.1:8081/slow"}, d);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("abc", r.out);

  // A backlog of 0 holds one connection; the next one's handshake is
  // dropped until the listener accepts, which it never does.
  int listener = socket(AF_INET, SOCK_STREAM, 0), filler = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET, a.sin_port = htons(8082), a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, (sockaddr*)&a, sizeof a));
  ASSERT_EQ(0, listen(listener, 0));
  ASSERT_EQ(0, connect(filler, (sockaddr*)&a, sizeof a));
  r = wget({"-T", "1", "http://127.0.0.1:8082/x"}, d);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Connecting to 127.0.0.1:8082 (127.0.0.1:8082)\n"
            "wget: cannot connect to remote host (127.0.0.1): Connection timed out\n", r.err);
  close(filler);
  close(listener);

  for (const char* bad : {"x", "-1", "1.5", "2147484"}) {
    r = wget({"-T", bad, "http://127.0.0.1:8081/slow"}, d);
    EXPECT_EQ(1, r.status) << bad;
    EXPECT_NE(std::string::npos, r.err.find(bad)) << r.err;
  }
}

// Whether wget was built with TLS (TESSERA_TLS): its usage text says so.
bool tls_built() {
  static int built = -1;
  if (built < 0) built = run_applet({"wget", "--help"}).err.find("--no-check-certificate") != std::string::npos;
  return built;
}

// The certificates of the TLS tests, made once with openssl in a folder
// kept for the run: a root CA (RSA) and an intermediate (EC) under it;
// under the intermediate server certificates for good.test (with the
// addresses 127.0.0.1 and ::1), for other.test, for *.wild.test (an RSA
// key: the other suites), one
// expired, one whose name holds a NUL; and a chain of 100 certificates.
// Each server file is the certificate and the intermediate after it.
const std::string& tls_certificates() {
  static std::string dir;
  if (!dir.empty()) return dir;
  dir = make_temp_dir();
  run_result r = sh("cd " + dir + R"SH(
ec() { openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $1.key -subj "/CN=$2" -out $1.csr 2>/dev/null; }
rsa() { openssl req -new -newkey rsa:2048 -nodes -keyout $1.key -subj "/CN=$2" -out $1.csr 2>/dev/null; }
serial=1000
sign() { serial=$((serial + 1)); openssl x509 -req -in $1.csr -CA $2.pem -CAkey $2.key -set_serial $serial -days $3 -extfile $1.ext -out $1.pem 2>/dev/null; }
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj "/CN=Tessera Test Root" -days 30 -out root.pem 2>/dev/null
ec inter "Tessera Test Intermediate"
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n' > inter.ext
sign inter root 30
server() {
  ${5:-ec} $1 $2
  printf '%s\n' "$3" > $1.ext
  sign $1 inter $4
  cat $1.pem inter.pem > $1.chain
}
server good good.test 'subjectAltName=DNS:good.test,IP:127.0.0.1,IP:::1' 30
server other other.test 'subjectAltName=DNS:other.test' 30
server wild wild.test 'subjectAltName=DNS:*.wild.test' 30 rsa
server expired good.test 'subjectAltName=DNS:good.test,IP:127.0.0.1' -1
# good.test, a NUL, then ".evil": a name no host has
server nul good.test 'subjectAltName=DER:3011820f676f6f642e74657374002e6576696c' 30
cp good.pem long.chain; cp good.key long.key
for i in $(seq 99); do cat inter.pem >> long.chain; done
mkdir cadir && cp root.pem cadir/
)SH");
  if (r.status != 0) {
    fprintf(stderr, "making the certificates failed: %s\n", r.err.c_str());
    dir = "";
  }
  return dir;
}

// nginx with TLS: the good chain on 8443 (TLS 1.2 and 1.3), the others on
// the ports after it, a TLS 1.3-only one, a TLS 1.0-only one, and plain HTTP
// on 8080 for the redirects between the two, and one with a CBC cipher
// suite alone (none this wget offers; this OpenSSL has no RC4 or 3DES).
void start_tls_nginx(servers& s, const std::string& dir, const std::string& certs) {
  auto server = [&](int port, const std::string& chain, const std::string& extra) {
    return "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;" +
           (port == 8443 ? " listen [::1]:8443 ssl;" : "") + "\n    root " + dir + "/www;\n" +
           "    ssl_certificate " + certs + "/" + chain + ".chain; ssl_certificate_key " + certs + "/" + chain +
           ".key;\n" + extra + "    location = /to-http { return 302 http://127.0.0.1:8080/x.txt; }\n  }\n";
  };
  write_file(dir + "/nginx.conf", nginx_head(dir, "$request|$http_host|$http_range|$ssl_server_name|$ssl_protocol") +
             "  ssl_protocols TLSv1.2 TLSv1.3;\n" +
             server(8443, "good", "") + server(8444, "expired", "") + server(8445, "other", "") +
             server(8446, "wild", "") + server(8447, "nul", "") + server(8448, "long", "") +
             server(8449, "good", "    ssl_protocols TLSv1.3;\n") +
             server(8450, "good", "    ssl_protocols TLSv1; ssl_ciphers DEFAULT:@SECLEVEL=0;\n") +
             server(8451, "good", "    ssl_protocols TLSv1.2; ssl_ciphers ECDHE-ECDSA-AES128-SHA;\n") +
             "  server {\n    listen 127.0.0.1:8080;\n    root " + dir + "/www;\n"
             "    location = /to-https { return 302 https://good.test:8443/x.txt; }\n  }\n"
             "}\n");
  s.start({"nginx", "-p", dir, "-c", dir + "/nginx.conf"}, dir + "/nginx.out");
}

#define NEED_TLS()                                                                           \
  do {                                                                                       \
    if (!tls_built()) GTEST_SKIP() << "wget built without TESSERA_TLS";                      \
    if (!have("openssl")) GTEST_SKIP() << "openssl is not installed (scripts/setup installs it)"; \
    ASSERT_FALSE(tls_certificates().empty()) << "openssl could not make the certificates";  \
  } while (0)

// Downloads over HTTPS from nginx, each bad certificate refused with its
// reason and status 5, as GNU wget refuses it; redirects both ways, -c.
TEST(wget, https_nginx) {
  NEED_NETWORK();
  NEED("nginx");
  NEED_TLS();
  const std::string& certs = tls_certificates();
  std::string srv = make_temp_dir(), d = make_temp_dir();
  servers s;
  start_tls_nginx(s, srv, certs);
  std::string big = pattern(3 * 1000 * 1000 + 7);
  write_file(srv + "/www/big", big);
  write_file(srv + "/www/x.txt", "over tls\n");
  ASSERT_TRUE(wait_for_port(8443) && wait_for_port(8080) && wait_for_port(8450)) << read_file(srv + "/nginx.out");
  log_file log{srv + "/access.log"};
  const std::string ca = "--ca-certificate=" + certs + "/root.pem";

  run_result r = wget({"-q", ca, "https://good.test:8443/big"}, d);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(read_file(d + "/big") == big);
  // SNI carries the name; the protocol is TLS 1.2.
  EXPECT_EQ("GET /big HTTP/1.1|good.test:8443|-|good.test|TLSv1.2\n", log.fresh());

  struct tls_case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the last line of standard error
  } cases[] = {
      {{ca, "https://good.test:8443/x.txt"}, 0, ""},
      {{ca, "https://127.0.0.1:8443/x.txt"}, 0, ""},
      {{ca, "https://[::1]:8443/x.txt"}, 0, ""},
      {{"--ca-directory", certs + "/cadir", "https://good.test:8443/x.txt"}, 0, ""},
      {{ca, "https://a.wild.test:8446/x.txt"}, 0, ""},
      {{"--ca-certificate", certs + "/inter.pem", "https://good.test:8443/x.txt"}, 0, ""},
      {{"--ca-certificate", certs + "/other.pem", "https://good.test:8443/x.txt"}, 5,
       "wget: can't verify the certificate of good.test: unknown issuer"},
      {{ca, "https://good.test:8444/x.txt"}, 5,
       "wget: can't verify the certificate of good.test: expired or not yet valid"},
      {{ca, "https://good.test:8445/x.txt"}, 5, "wget: can't verify the certificate of good.test: name mismatch"},
      {{ca, "https://127.0.0.1:8445/x.txt"}, 5, "wget: can't verify the certificate of 127.0.0.1: name mismatch"},
      // A wildcard stands for one label only.
      {{ca, "https://b.a.wild.test:8446/x.txt"}, 5,
       "wget: can't verify the certificate of b.a.wild.test: name mismatch"},
      {{ca, "https://good.test:8447/x.txt"}, 5, "wget: can't verify the certificate of good.test: name mismatch"},
      {{ca, "https://good.test:8448/x.txt"}, 5, "wget: can't verify the certificate of good.test: chain too long"},
  };
  bool gnu = have("wget");
  for (auto& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.args.front());
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-O", "-"});
    r = wget(args, d);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.status ? "" : "over tls\n", r.out);
    std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    EXPECT_EQ(c.err.empty() ? "Connecting to" : c.err + "\n", c.err.empty() ? last.substr(0, 13) : last) << r.err;
    if (gnu) {
      std::vector<std::string> argv = {"timeout", "20", "wget", "--no-config", "-q", "-O", "-"};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      run_result peer = run_command(argv);
      EXPECT_EQ(peer.status, r.status) << "GNU wget: " << peer.err;
    }
  }
  log.fresh();

  // Without checking, a bad certificate is a warning.
  r = wget({"-q", "--no-check-certificate", "-O", "-", "https://good.test:8445/x.txt"}, d);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("over tls\n", r.out);
  EXPECT_EQ("wget: warning: not checking the certificate of good.test: name mismatch\n", r.err);

  // Servers that speak only TLS 1.3, only TLS 1.0, or only a CBC suite.
  r = wget({"-q", ca, "-O", "-", "https://good.test:8449/x.txt"}, d);
  EXPECT_EQ(5, r.status);
  EXPECT_EQ("wget: TLS handshake with good.test failed: the server does not speak TLS 1.2\n", r.err);
  for (const char* port : {"8450", "8451"}) {
    r = wget({"-q", ca, "-O", "-", std::string("https://good.test:") + port + "/x.txt"}, d);
    EXPECT_EQ(5, r.status);
    EXPECT_EQ("wget: TLS handshake with good.test failed: no TLS version or cipher suite in common\n", r.err);
  }

  // Redirects from https to http and back.
  r = wget({"-O", "-", ca, "https://good.test:8443/to-http"}, d);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("over tls\n", r.out);
  EXPECT_EQ("Connecting to good.test:8443 (127.0.0.1:8443)\nConnecting to 127.0.0.1:8080 (127.0.0.1:8080)\n", r.err);
  r = wget({"-O", "-", ca, "http://127.0.0.1:8080/to-https"}, d);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("over tls\n", r.out);
  EXPECT_EQ("Connecting to 127.0.0.1:8080 (127.0.0.1:8080)\nConnecting to good.test:8443 (127.0.0.1:8443)\n", r.err);

  // -c resumes over TLS.
  log.fresh();
  write_file(d + "/part", big.substr(0, 1000 * 1000));
  r = wget({"-q", "-c", "-O", "part", ca, "https://good.test:8443/big"}, d);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(read_file(d + "/part") == big);
  EXPECT_NE(std::string::npos, log.fresh().find("|bytes=1000000-|"));
}

// The scripted server over TLS: a body cut short, a record cut short, a
// close without close_notify (an error: the data may have been cut) and
// with it; through tinyproxy with CONNECT; a handshake that stalls (-T).
TEST(wget, https_hostile) {
  NEED_NETWORK();
  NEED_TLS();
  const std::string& certs = tls_certificates();
  std::string srv = make_temp_dir(), d = make_temp_dir();
  const std::string h = "HTTP/1.1 200 OK\r\n";
  std::vector<reply_case> cases = {
      {"plain", h + "Content-Length: 2\r\n\r\nok", 0, "", "ok"},
      {"chunks", h + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 0, "", "abc"},
      {"notified.notify", h + "\r\nall of it", 0, "", "all of it"},
      {"until_close", h + "\r\nall of it", 1, "connection closed early (no TLS close_notify)", "all of it"},
      {"short", h + "Content-Length: 10\r\n\r\nabc", 1, "connection closed early (no TLS close_notify)", "abc"},
      {"short_notify.notify", h + "Content-Length: 10\r\n\r\nabc", 1, "connection closed early", "abc"},
      {"record_cut.cut", h + "\r\nall of it", 1, "connection closed early (no TLS close_notify)", ""},
  };
  for (auto& c : cases) write_file(srv + "/" + c.name, c.reply);
  servers s;
  s.start({"python3", std::string(TESSERA_SOURCE_DIR) + "/tests/applets/wget_server.py", "--tls",
           certs + "/good.chain", certs + "/good.key", "8091", srv, srv + "/log"},
          srv + "/out");
  ASSERT_TRUE(wait_for_port(8091)) << read_file(srv + "/out");
  const std::string ca = "--ca-certificate=" + certs + "/root.pem";
  check_replies(cases, {"-q", ca}, "https://127.0.0.1:8091/", d);

  // Through tinyproxy: a tunnel with CONNECT, the request inside it
  // directly; a proxy that refuses the tunnel.
  if (have("tinyproxy")) {
    write_file(srv + "/tinyproxy.conf", "Port 8888\nListen 127.0.0.1\nAllow 127.0.0.1\nConnectPort 8091\nLogFile \"" +
                                            srv + "/tinyproxy.log\"\nLogLevel Info\nMaxClients 10\n");
    s.start({"tinyproxy", "-d", "-c", srv + "/tinyproxy.conf"}, srv + "/tinyproxy.out");
    ASSERT_TRUE(wait_for_port(8888)) << read_file(srv + "/tinyproxy.out");
    std::vector<std::string> env = {"https_proxy=http://127.0.0.1:8888"};
    log_file log{srv + "/log"};
    log.fresh();
    run_result r = wget({ca, "-O", "-", "https://127.0.0.1:8091/plain"}, d, env);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("ok", r.out);
    EXPECT_EQ("Connecting to 127.0.0.1:8888 (127.0.0.1:8888)\n", r.err);
    EXPECT_EQ("GET /plain HTTP/1.1\r\nHost: 127.0.0.1:8091\r\nUser-Agent: Wget\r\n\r\n", log.fresh());
    EXPECT_NE(std::string::npos, read_file(srv + "/tinyproxy.log").find("CONNECT 127.0.0.1:8091 HTTP/1.1"));
    r = wget({"-q", ca, "-O", "-", "https://127.0.0.1:8443/plain"}, d, env);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0u, r.err.find("wget: proxy refused the tunnel: HTTP/1.")) << r.err;
  }

  // A server that takes the connection and never answers the handshake.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET, a.sin_port = htons(8092), a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, (sockaddr*)&a, sizeof a));
  ASSERT_EQ(0, listen(listener, 4));
  run_result r = wget({"-q", "-T", "1", ca, "https://127.0.0.1:8092/x"}, d);
  EXPECT_EQ(5, r.status);
  EXPECT_EQ("wget: TLS handshake with 127.0.0.1 failed: Connection timed out\n", r.err);
  close(listener);
}

// Bad command lines and addresses: the message and status 1, no crash.
TEST(wget, bad_input) {
  NEED_NETWORK();
  std::string d = make_temp_dir();
  struct bad_case {
    std::string url, err;
  } cases[] = {
      {"ftp:/x", "wget: not an http or ftp url: ftp:/x\n"},
      {"HTTP://127.0.0.1/", "wget: not an http or ftp url: HTTP://127.0.0.1/\n"},
      {"127.0.0.1", "wget: not an http or ftp url: 127.0.0.1\n"},
      {"http://127.0.0.1:65536/", "wget: bad port '127.0.0.1:65536'\n"},
      {"http://127.0.0.1:-1/", "wget: bad port '127.0.0.1:-1'\n"},
      {"http://127.0.0.1:/", "wget: bad port '127.0.0.1:'\n"},
      {"http://[::1/", "wget: bad address '[::1'\n"},
      {"http://[::1]x/", "wget: bad address '[::1]x'\n"},
      {"http://[fe80::1%nosuch]:80/", "wget: bad address '[fe80::1%nosuch]:80'\n"},
      {"http://127.0.0.1:1/", "Connecting to 127.0.0.1:1 (127.0.0.1:1)\n"
                              "wget: cannot connect to remote host (127.0.0.1): Connection refused\n"},
      {"ftp://[::1]:1/", "Connecting to [::1]:1 ([::1]:1)\nwget: cannot connect to remote host: Connection refused\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    run_result r = wget({c.url}, d);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.err, r.err);
  }
  run_result r = wget({}, d);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Usage: wget")) << r.err;
  // A proxy that is no URL.
  r = wget({"http://127.0.0.1:1/"}, d, {"http_proxy=127.0.0.1:3128"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("wget: not an http or ftp url: 127.0.0.1:3128\n", r.err);
}

}  // namespace
