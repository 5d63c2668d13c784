// httpd on loopback in network and PID namespaces of the test's own, with
// curl and GNU wget as its clients: files, folders, ranges, dates, kept
// connections and the log; hostile requests (paths out of the document
// root, NUL bytes, a head of a megabyte, a slow client); CGI scripts
// written in Tessera's own sh; and afterwards no process or descriptor
// left behind. Each script prints "NAME VALUE" lines that the test
// compares.
#include <map>
#include "tests/applets/peer_fixture.h"

namespace {

// The lines "NAME VALUE" of the script's output (VALUE may be empty).
std::map<std::string, std::string> facts(const std::string& out) {
  // Names are unique keys: a name printed twice keeps its last value. A value is a single line, so
  // if a command substitution in a script yields several lines, the later ones are parsed as names
  // of their own.
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    size_t space = line.find(' ');
    // A line without a space becomes a name with an empty value. The test for npos is needed
    // because npos + 1 wraps to 0 and would make the whole line the value. A line that ends in its
    // only space, such as "stderr ", also gives an empty value, since substr at the very end is
    // allowed.
    m[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return m;
}

// Helpers of the scripts, after the network prelude: the document root
// $D/www, "serve ARGS" starts httpd on 127.0.0.1:8080 (its pid in $HTTPD),
// "code URL [CURL ARGS]" prints the status curl gets, "raw" sends its
// standard input as it is and prints the reply (5 s at most), "children"
// counts the server's child processes and "fds" its descriptors.
const char* httpd_prelude = R"SH(
mkdir -p "$D/www"
serve() {
  $EMU "$APPLETS/httpd" -f -p 127.0.0.1:8080 -d "$D/www" -l "$D/access.log" "$@" 2> "$D/httpd.err" &
  HTTPD=$!
  wait_for listening tcp 8080 || exit 1
}
code() { local url=$1; shift; curl -s -o /dev/null -m 10 -w '%{http_code}' --path-as-is "$@" "http://127.0.0.1:8080$url"; }
raw() {
  timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/8080 4<&0; cat <&4 >&3 & cat <&3' 2>/dev/null | tr -d '\r'
}
# "partial TEXT": a client that sends TEXT and then nothing more, until
# the server closes (5 s at most); prints the reply's first line and
# whether it came within 3.5 s.
partial() {
  local start=$(date +%s%N) reply
  reply=$(timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/8080; printf "$1" >&3; cat <&3' bash "$1" 2>/dev/null | tr -d '\r' | head -n1)
  echo "${reply:-nothing} $(( ($(date +%s%N) - start) / 1000000 < 3500 ))"
}
children() { grep -l "^PPid:	$HTTPD\$" /proc/[0-9]*/status 2>/dev/null | wc -l; }
fds() { ls /proc/$HTTPD/fd | wc -l; }
# Bounded: the server's children end once their clients have gone.
settled() { [ "$(children)" = 0 ]; }
)SH";

// Runs SCRIPT after the helpers above. The helpers make $D/www with mkdir -p, so a test may create
// that folder and fill it before calling this.
run_result run_httpd_script(const std::string& dir, const std::string& script) {
  // Called for the side effect: a link exists only once applet_path has been asked for it, and the
  // scripts use $APPLETS/httpd and $APPLETS/sh as plain paths. An applet that a new script reaches
  // by its link has to be added here.
  for (const char* name : {"httpd", "sh", "cat", "echo"}) applet_path(name);
  return run_in_net_namespace(dir, std::string(httpd_prelude) + script);
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper and the test would go on. The do/while makes it a single
// statement, and the && asks for both programs.
#define REQUIRE_CLIENTS()                                                                        \
  do {                                                                                           \
    REQUIRE_PEER_NAMESPACES();                                                                   \
    if (run_command({"sh", "-c", "command -v curl && command -v wget"}).status != 0)             \
      GTEST_SKIP() << "needs curl and GNU wget (scripts/setup installs them)";                   \
  } while (0)

// Checks one way only: each name in WANT must have been printed with that value, while lines the
// script prints beyond those are ignored. A new fact in a script therefore tests nothing until it
// is added to the table too.
void expect_facts(const run_result& r, const std::map<std::string, std::string>& want) {
  // A script that gives up early, as serve does with exit 1 when the port does not open, shows
  // here as well as in the missing names below.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto got = facts(r.out);
  for (auto& [name, value] : want) {
    // Looked up with find, so that a missing name is told apart from an empty value. With
    // got[name], the expected empty "stderr" would pass even if the script had died before
    // printing it.
    auto it = got.find(name);
    // Neither branch ends the loop, so one run reports every fact that differs. The whole output
    // is added for a missing name, since the reason is usually an earlier error of the script.
    if (it == got.end()) ADD_FAILURE() << name << " missing\n" << r.out << r.err;
    else EXPECT_EQ(it->second, value) << name;
  }
}

// Most checks use a.txt, the 6 bytes "hello\n". Range 1-3 is inclusive and gives "ell"; -2 (the
// last two bytes) and 4- (from offset 4 on) both give "o\n"; 100-200 starts beyond the end and
// gets 416.
TEST(Httpd, ServesFilesAndFolders) {
  REQUIRE_CLIENTS();
  std::string d = make_temp_dir();
  // The script's own mkdir runs later, so the folder has to be made here for big.bin to be written
  // into it.
  mkdir((d + "/www").c_str(), 0755);
  // With random content a slice from a wrong offset does not compare equal. The script asks for
  // bytes 100000-199999, which is 100000 bytes counted from 0; tail counts from 1, hence its
  // +100001 for the same start.
  write_file(d + "/www/big.bin", random_bytes(300000, 7));
  // The touch fixes the date that the conditional requests depend on: -z with that very second
  // gives 304, and with an earlier one 200. An If-Range date that does not match the file drops
  // the range, so the full file comes with 200 and not 206. The log is read only after "settled",
  // when no child of the server is left that could still have a line to write.
  std::string script = R"SH(
cd "$D/www"
printf 'hello\n' > a.txt
mkdir -p sub empty
printf '<p>index</p>\n' > sub/index.html
for f in x.html x.css x.js x.png x.JPG x.svg x.json x.unknown noext; do : > $f; done
touch -d '2020-01-02 03:04:05 UTC' a.txt
serve
type() { curl -s -o /dev/null -w '%{content_type}' "http://127.0.0.1:8080/$1"; }
for f in x.html x.css x.js x.png x.JPG x.svg x.json x.unknown noext; do echo "type-$f $(type $f)"; done
echo "body $(curl -s http://127.0.0.1:8080/a.txt)"
curl -s -D "$D/head" -o /dev/null http://127.0.0.1:8080/a.txt
echo "modified $(grep -i '^last-modified' "$D/head" | tr -d '\r')"
echo "length $(grep -i '^content-length' "$D/head" | tr -d '\r')"
echo "head-only $(curl -s -I http://127.0.0.1:8080/a.txt | grep -ci '^content-length: 6')"
echo "index $(curl -s http://127.0.0.1:8080/sub/)"
echo "folder-redirect $(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' 'http://127.0.0.1:8080/sub?x=1')"
echo "no-listing $(code /empty/)"
echo "missing $(code /nope.txt)"
echo "post-to-file $(code /a.txt -d x=1)"
echo "unknown-method $(code /a.txt -X BREW)"
echo "range $(curl -s -r 1-3 http://127.0.0.1:8080/a.txt)"
echo "range-status $(code /a.txt -r 1-3)"
echo "suffix-range $(curl -s -r -2 http://127.0.0.1:8080/a.txt | od -An -c | tr -s ' ')"
echo "open-range $(curl -s -r 4- http://127.0.0.1:8080/a.txt | od -An -c | tr -s ' ')"
echo "content-range $(curl -s -D - -o /dev/null -r 1-3 http://127.0.0.1:8080/a.txt | grep -i '^content-range' | tr -d '\r')"
echo "unsatisfiable $(code /a.txt -r 100-200)"
echo "if-range-old $(code /a.txt -r 1-3 -H 'If-Range: Sat, 01 Jan 2000 00:00:00 GMT')"
echo "not-modified $(code /a.txt -z 'Thu, 02 Jan 2020 03:04:05 GMT')"
echo "modified-since $(code /a.txt -z 'Wed, 01 Jan 2020 00:00:00 GMT')"
curl -s -r 100000-199999 http://127.0.0.1:8080/big.bin > "$D/part"
tail -c +100001 big.bin | head -c 100000 | cmp -s - "$D/part" && echo "big-range same"
# Kept connections: two requests on one, HTTP/1.1 and HTTP/1.0 with keep-alive.
echo "kept $(curl -sv http://127.0.0.1:8080/a.txt http://127.0.0.1:8080/x.html 2>&1 | grep -c 'Re-using')"
echo "kept-1.0 $(curl -0 -sv -H 'Connection: keep-alive' http://127.0.0.1:8080/a.txt http://127.0.0.1:8080/a.txt 2>&1 | grep -c 'Re-using')"
echo "closed-1.0 $(curl -0 -sv http://127.0.0.1:8080/a.txt http://127.0.0.1:8080/a.txt 2>&1 | grep -c 'Re-using')"
# Two requests sent at once come back in order.
echo "pipelined $(printf 'GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /sub/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n' | raw | grep -c '^HTTP/1.1 200')"
echo "no-host $(printf 'GET /a.txt HTTP/1.1\r\n\r\n' | raw | head -n1)"
echo "version $(printf 'GET /a.txt HTTP/2.0\r\n\r\n' | raw | head -n1)"
echo "absolute $(printf 'GET http://x/a.txt HTTP/1.0\r\n\r\n' | raw | tail -n1)"
# GNU wget fetches the big file whole, and continues a partial one.
mkdir "$D/get" && cd "$D/get"
wget -q http://127.0.0.1:8080/big.bin && cmp -s big.bin "$D/www/big.bin" && echo "wget same"
head -c 1000 "$D/www/big.bin" > part.bin && mv part.bin big.bin
wget -q -c http://127.0.0.1:8080/big.bin && cmp -s big.bin "$D/www/big.bin" && echo "wget-continued same"
wait_for settled
echo "log-line $(grep -q '^127\.0\.0\.1 - - \[[0-9][0-9]/[A-Z][a-z][a-z]/20[0-9][0-9]:[0-9:]* [-+][0-9]*\] "GET /a.txt HTTP/1.1" 200 6$' "$D/access.log" && echo yes)"
echo "log-range $(grep -q '"GET /a.txt HTTP/1.1" 206 3$' "$D/access.log" && echo yes)"
kill $HTTPD
echo "stderr $(cat "$D/httpd.err")"
)SH";
  run_result r = run_httpd_script(d, script);
  // "kept" counts curl's "Re-using" messages for two URLs, so 1 means the second went over the
  // first's connection; HTTP/1.0 does so only when it asks. od -c prints a newline as a backslash
  // and an n, hence the doubled backslash in the range values. "no-host" fails because HTTP/1.1
  // demands a Host field, while "absolute" gets by without one as an HTTP/1.0 request.
  expect_facts(r, {
                      {"type-x.html", "text/html"},
                      {"type-x.css", "text/css"},
                      {"type-x.js", "text/javascript"},
                      {"type-x.png", "image/png"},
                      {"type-x.JPG", "image/jpeg"},
                      {"type-x.svg", "image/svg+xml"},
                      {"type-x.json", "application/json"},
                      {"type-x.unknown", "application/octet-stream"},
                      {"type-noext", "application/octet-stream"},
                      {"body", "hello"},
                      {"modified", "Last-Modified: Thu, 02 Jan 2020 03:04:05 GMT"},
                      {"length", "Content-Length: 6"},
                      {"head-only", "1"},
                      {"index", "<p>index</p>"},
                      {"folder-redirect", "301 http://127.0.0.1:8080/sub/?x=1"},
                      {"no-listing", "403"},
                      {"missing", "404"},
                      {"post-to-file", "405"},
                      {"unknown-method", "501"},
                      {"range", "ell"},
                      {"range-status", "206"},
                      {"suffix-range", " o \\n"},
                      {"open-range", " o \\n"},
                      {"content-range", "Content-Range: bytes 1-3/6"},
                      {"unsatisfiable", "416"},
                      {"if-range-old", "200"},
                      {"not-modified", "304"},
                      {"modified-since", "200"},
                      {"big-range", "same"},
                      {"kept", "1"},
                      {"kept-1.0", "1"},
                      {"closed-1.0", "0"},
                      {"pipelined", "2"},
                      {"no-host", "HTTP/1.1 400 Bad Request"},
                      {"version", "HTTP/1.1 505 HTTP Version Not Supported"},
                      {"absolute", "hello"},
                      {"wget", "same"},
                      {"wget-continued", "same"},
                      {"log-line", "yes"},
                      {"log-range", "yes"},
                      {"stderr", ""},
                  });
}

// Requests that try to reach outside the document root or to wear the
// server down get a clear refusal, and leave no process or descriptor.
TEST(Httpd, RefusesHostileRequests) {
  REQUIRE_CLIENTS();
  std::string d = make_temp_dir();
  // The links show that the target decides: inner-link stays inside www and is served, the others
  // lead out. The index.html link checks that the file picked for a folder is held to the same
  // rule. fds_before is taken once the server listens, so its lasting descriptors are in the
  // baseline. "wait" is given the pids of the curls because a bare wait would also wait for httpd,
  // a background job of the same shell, and never return.
  std::string script = R"SH(
mkdir -p "$D/outside" "$D/www/in"
printf 'secret\n' > "$D/outside/secret.txt"
printf 'inside\n' > "$D/www/in/ok.txt"
ln -s "$D/outside/secret.txt" "$D/www/file-link"
ln -s "$D/outside" "$D/www/dir-link"
ln -s in/ok.txt "$D/www/inner-link"
ln -s "$D/outside/secret.txt" "$D/www/in/index.html"
serve -t 1
fds_before=$(fds)
echo "dotdot $(code /../outside/secret.txt)"
echo "dotdot-deep $(code /in/../../outside/secret.txt)"
echo "encoded $(code /%2e%2e/outside/secret.txt)"
echo "encoded-mixed $(code /in/.%2E/.%2e/outside/secret.txt)"
echo "encoded-slash $(code /in%2f..%2f..%2foutside/secret.txt)"
echo "nul-escape $(code /in/ok.txt%00.html)"
echo "bad-escape $(code /in/ok%zz.txt)"
echo "file-link $(code /file-link)"
echo "dir-link $(code /dir-link/secret.txt)"
echo "index-link $(code /in/)"
echo "inner-link $(curl -s http://127.0.0.1:8080/inner-link)"
echo "nul-byte $(printf 'GET /in/ok.txt\0x HTTP/1.0\r\n\r\n' | raw | head -n1)"
echo "nul-header $(printf 'GET /in/ok.txt HTTP/1.0\r\nX-A: a\0b\r\n\r\n' | raw | head -n1)"
# A head of a megabyte is refused once it passes the limit.
echo "big-head $( { printf 'GET /in/ok.txt HTTP/1.1\r\nHost: x\r\nX-Big: '; head -c 1048576 /dev/zero | tr '\0' a; printf '\r\n\r\n'; } | raw | head -n1)"
echo "many-fields $( { printf 'GET /in/ok.txt HTTP/1.1\r\nHost: x\r\n'; for i in $(seq 100); do printf 'X-%d: y\r\n' $i; done; printf '\r\n'; } | raw | head -n1)"
# A client that starts a request and stops is answered 408 after the
# timeout (1 s); one that sends nothing is closed.
echo "slow $(partial 'GET /in/ok.txt HTTP/1.1\r\n')"
echo "silent $(partial '')"
# Many clients at once, then none: every child ends, every descriptor closes.
clients=
for i in $(seq 30); do curl -s -o /dev/null http://127.0.0.1:8080/in/ok.txt & clients+=" $!"; done
wait $clients
wait_for settled && echo "children 0"
echo "fds-same $([ "$(fds)" = "$fds_before" ] && echo yes)"
echo "alive $(curl -s http://127.0.0.1:8080/in/ok.txt)"
kill $HTTPD
)SH";
  run_result r = run_httpd_script(d, script);
  // The last word of "slow" and "silent" is the timing result of partial: 1 means the connection
  // ended within 3.5 s, against a server timeout of 1 s. "nothing" stands for a close without any
  // reply. "many-fields" sends 101 short fields, under 1000 bytes in all, so it tests their number
  // and not the size of the head. "children 0" is printed only if the wait succeeds; otherwise the
  // name is reported missing.
  expect_facts(r, {
                      {"dotdot", "400"},
                      {"dotdot-deep", "400"},
                      {"encoded", "400"},
                      {"encoded-mixed", "400"},
                      {"encoded-slash", "400"},
                      {"nul-escape", "400"},
                      {"bad-escape", "400"},
                      {"file-link", "403"},
                      {"dir-link", "403"},
                      {"index-link", "403"},
                      {"inner-link", "inside"},
                      {"nul-byte", "HTTP/1.1 400 Bad Request"},
                      {"nul-header", "HTTP/1.1 400 Bad Request"},
                      {"big-head", "HTTP/1.1 431 Request Header Fields Too Large"},
                      {"many-fields", "HTTP/1.1 431 Request Header Fields Too Large"},
                      {"slow", "HTTP/1.1 408 Request Timeout 1"},
                      {"silent", "nothing 1"},
                      {"children", "0"},
                      {"fds-same", "yes"},
                      {"alive", "inside"},
                  });
}

// CGI scripts in Tessera's sh: the environment of RFC 3875, a body in, the
// Status and Location fields out, a script that never ends (killed after
// the time limit, with its children), one that may not be run.
TEST(Httpd, RunsCgiScripts) {
  REQUIRE_CLIENTS();
  // The scripts are started through their #! line, which names the sh link alone; only httpd
  // itself is started with $EMU in front.
  if (under_emulator()) GTEST_SKIP() << "the scripts' sh would be an ARM program started natively";
  std::string d = make_temp_dir();
  // The END markers are unquoted, so $SH and $D are filled in while the files are written, and
  // what the CGI script must expand itself is escaped. The eval line lands in env.cgi as: eval
  // "echo $v=\${$v-unset}". For PATH_INFO it runs echo PATH_INFO=${PATH_INFO-unset}, which prints
  // "unset" only for a variable that does not exist, not for an empty one. forever.cgi notes the
  // pid of its sleep so that the test can see that process end too.
  std::string script = R"SH(
mkdir -p "$D/www/cgi-bin"
cd "$D/www/cgi-bin"
SH="$APPLETS/sh"
cat > env.cgi <<END
#!$SH
echo "Content-Type: text/plain"
echo
for v in GATEWAY_INTERFACE SERVER_PROTOCOL REQUEST_METHOD SCRIPT_NAME PATH_INFO QUERY_STRING \
    REMOTE_ADDR SERVER_PORT SERVER_NAME CONTENT_LENGTH CONTENT_TYPE HTTP_X_TEST HTTP_USER_AGENT HTTP_PROXY \
    HTTP_AUTHORIZATION PATH_TRANSLATED REQUEST_URI; do
  eval "echo \$v=\\\${\$v-unset}"
done
echo "PWD=\$PWD"
END
cat > post.cgi <<END
#!$SH
echo "Status: 201 Created"
echo "Content-Type: text/plain"
echo "X-Script: yes"
echo
read -r line
echo "got \$line"
END
cat > moved.cgi <<END
#!$SH
echo "Location: http://example.invalid/elsewhere"
echo
END
cat > forever.cgi <<END
#!$SH
sleep 1000 &
echo \$! > "$D/grandchild"
while :; do :; done
END
cat > garbage.cgi <<END
#!$SH
echo "this is not a head"
END
printf 'echo "Content-Type: text/plain"\necho\necho run\n' > private.cgi
chmod 755 env.cgi post.cgi moved.cgi forever.cgi garbage.cgi
chmod 644 private.cgi
serve -c '/cgi-bin/*.cgi' -t 2
curl -s -A agent-1 -H 'X-Test: t1' -H 'Proxy: http://evil' -u user:pw 'http://127.0.0.1:8080/cgi-bin/env.cgi/extra/path?a=1&b=2' > "$D/env"
sed 's/^/env-/; s/=/ /' "$D/env"
echo "post $(curl -s -d 'field=value' http://127.0.0.1:8080/cgi-bin/post.cgi)"
echo "post-status $(code /cgi-bin/post.cgi -d x)"
echo "post-header $(curl -s -D - -o /dev/null -d x http://127.0.0.1:8080/cgi-bin/post.cgi | grep -c '^X-Script: yes')"
head -c 70000 /dev/zero | tr '\0' b > "$D/large"
echo "post-large $(curl -s --data-binary @"$D/large" http://127.0.0.1:8080/cgi-bin/post.cgi | wc -c)"
echo "head $(curl -s -I http://127.0.0.1:8080/cgi-bin/post.cgi | head -n1 | tr -d '\r')"
echo "moved $(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' http://127.0.0.1:8080/cgi-bin/moved.cgi)"
echo "garbage $(code /cgi-bin/garbage.cgi)"
echo "private $(code /cgi-bin/private.cgi)"
echo "private-source $(curl -s http://127.0.0.1:8080/cgi-bin/private.cgi | grep -c run)"
echo "chunked-body $(code /cgi-bin/post.cgi -H 'Transfer-Encoding: chunked' -d x)"
start=$(date +%s%N)
echo "forever $(code /cgi-bin/forever.cgi)"
echo "forever-bounded $(( ($(date +%s%N) - start) / 1000000 < 6000 ))"
wait_for settled && echo "children 0"
wait_for gone $(cat "$D/grandchild") && echo "grandchild gone"
echo "log $(grep -c '"GET /cgi-bin/forever.cgi HTTP/1.1" 504' "$D/access.log")"
kill $HTTPD
)SH";
  run_result r = run_httpd_script(d, script);
  // The sed before these facts replaces only the first "=" of a line, so QUERY_STRING keeps
  // "a=1&b=2" whole. HTTP_PROXY must stay unset although the client sent a Proxy field, because
  // many programs take that variable as their proxy setting. "post-large" is "got " (4) + 70000
  // bytes + a newline = 70005, which shows that the whole body reached the script.
  // "private-source" 0 means the refused script's text was not sent instead.
  expect_facts(r, {
                      {"env-GATEWAY_INTERFACE", "CGI/1.1"},
                      {"env-SERVER_PROTOCOL", "HTTP/1.1"},
                      {"env-REQUEST_METHOD", "GET"},
                      {"env-SCRIPT_NAME", "/cgi-bin/env.cgi"},
                      {"env-PATH_INFO", "/extra/path"},
                      {"env-PATH_TRANSLATED", d + "/www/extra/path"},
                      {"env-QUERY_STRING", "a=1&b=2"},
                      {"env-REQUEST_URI", "/cgi-bin/env.cgi/extra/path?a=1&b=2"},
                      {"env-REMOTE_ADDR", "127.0.0.1"},
                      {"env-SERVER_PORT", "8080"},
                      {"env-SERVER_NAME", "127.0.0.1"},
                      {"env-CONTENT_LENGTH", "unset"},
                      {"env-CONTENT_TYPE", "unset"},
                      {"env-HTTP_X_TEST", "t1"},
                      {"env-HTTP_USER_AGENT", "agent-1"},
                      {"env-HTTP_PROXY", "unset"},
                      {"env-HTTP_AUTHORIZATION", "unset"},
                      {"env-PWD", d + "/www/cgi-bin"},
                      {"post", "got field=value"},
                      {"post-status", "201"},
                      {"post-header", "1"},
                      {"post-large", "70005"},
                      {"head", "HTTP/1.1 201 Created"},
                      {"moved", "302 http://example.invalid/elsewhere"},
                      {"garbage", "502"},
                      {"private", "403"},
                      {"private-source", "0"},
                      {"chunked-body", "411"},
                      {"forever", "504"},
                      {"forever-bounded", "1"},
                      {"children", "0"},
                      {"grandchild", "gone"},
                      {"log", "1"},
                  });
}

// -a: every request needs the credentials of a user of the password file,
// whose hashes come from openssl passwd; the file itself is never served.
TEST(Httpd, AsksForCredentials) {
  REQUIRE_CLIENTS();
  // The hashes are made while the script runs, so without openssl there would be no password file
  // to test with.
  if (run_command({"sh", "-c", "command -v openssl"}).status != 0) GTEST_SKIP() << "needs openssl";
  std::string d = make_temp_dir();
  // One user for each hash scheme: -6 is SHA-512, -5 is SHA-256 and -1 is MD5 crypt. The first
  // password holds a space. The file lies inside the document root on purpose, so that a request
  // can name it.
  std::string script = R"SH(
printf 'hello\n' > "$D/www/a.txt"
{
  echo "# users"
  echo "six:$(openssl passwd -6 -salt saltsalt 'pw six')"
  echo "five:$(openssl passwd -5 -salt saltsalt pw5)"
  echo "one:$(openssl passwd -1 -salt saltsalt pw1)"
} > "$D/www/.htpasswd"
serve -a "$D/www/.htpasswd"
echo "none $(code /a.txt)"
echo "challenge $(curl -s -D - -o /dev/null http://127.0.0.1:8080/a.txt | grep -i '^www-authenticate' | tr -d '\r')"
echo "six $(curl -s -u 'six:pw six' http://127.0.0.1:8080/a.txt)"
echo "five $(code /a.txt -u five:pw5)"
echo "one $(code /a.txt -u one:pw1)"
echo "wrong $(code /a.txt -u six:pw)"
echo "unknown $(code /a.txt -u nobody:pw1)"
echo "prefix $(code /a.txt -u si:pw)"
echo "other-scheme $(code /a.txt -H 'Authorization: Bearer abc')"
echo "bad-base64 $(code /a.txt -H 'Authorization: Basic !!!')"
echo "password-file $(code /.htpasswd -u five:pw5)"
wait_for settled
echo "log-user $(grep -c '^127.0.0.1 - six \[.*\] "GET /a.txt HTTP/1.1" 200 6$' "$D/access.log")"
kill $HTTPD
)SH";
  run_result r = run_httpd_script(d, script);
  // The refused logins are near misses: "wrong" gives pw, the start of "pw six"; "prefix" also
  // shortens the user to si; "unknown" uses a password that is right for another user.
  // "password-file" is asked for with valid credentials, since without them a 401 would hide
  // whether the file itself is refused. "log-user" matches only the one 200 reply to six, not the
  // 401 for the wrong password.
  expect_facts(r, {
                      {"none", "401"},
                      {"challenge", "WWW-Authenticate: Basic realm=\"httpd\""},
                      {"six", "hello"},
                      {"five", "200"},
                      {"one", "200"},
                      {"wrong", "401"},
                      {"unknown", "401"},
                      {"prefix", "401"},
                      {"other-scheme", "401"},
                      {"bad-base64", "401"},
                      {"password-file", "403"},
                      {"log-user", "1"},
                  });
}

// -u: the server binds and opens its log as root, then serves as the user;
// what it cannot start with is told.
TEST(Httpd, DropsToTheUser) {
  REQUIRE_CLIENTS();
  // Only root can switch to another user and group, so there is nothing to test without it.
  if (!running_as_root()) GTEST_SKIP() << "needs root";
  std::string d = make_temp_dir();
  // Once it has dropped its rights the server must still pass through $D and read www, hence the
  // chmods; the capital X adds the execute bit to folders but not to plain files. Each failing
  // start is followed at once by its echo, because any command in between would replace $?.
  std::string script = R"SH(
use_fixture_users
chmod 755 "$D"
printf 'hello\n' > "$D/www/a.txt"
chmod -R a+rX "$D/www"
serve -u averylongusername
echo "uid $(awk '/^Uid:/ { print $2, $3 }' /proc/$HTTPD/status)"
echo "gid $(awk '/^Gid:/ { print $2, $3 }' /proc/$HTTPD/status)"
echo "groups $(awk '/^Groups:/ { print $2 }' /proc/$HTTPD/status)"
echo "body $(curl -s http://127.0.0.1:8080/a.txt)"
wait_for settled
echo "log $(grep -c 'GET /a.txt' "$D/access.log")"
echo "log-owner $(stat -c %u "$D/access.log")"
kill $HTTPD
run httpd -f -p 127.0.0.1:8081 -u nosuchuser
echo "unknown-user $?"
run httpd -f -p 127.0.0.1:8081 -d "$D/nowhere"
echo "no-root $?"
run httpd -f -p 127.0.0.1:8081 -t 0
echo "no-time $?"
run httpd -f -p 127.0.0.1:99999
echo "bad-port $?"
run httpd -f operand 2> /dev/null
echo "operand $?"
)SH";
  run_result r = run_httpd_script(d, script);
  // The uid and gid pairs are the real and the effective id, and both must have changed.
  // "log-owner" 0 together with "log" 1 shows that the file was created as root and still gets its
  // lines after the switch.
  expect_facts(r, {
                      {"uid", "4322 4322"},
                      {"gid", "4322 4322"},
                      {"groups", "4322"},
                      {"body", "hello"},
                      {"log", "1"},
                      {"log-owner", "0"},
                      {"unknown-user", "1"},
                      {"no-root", "1"},
                      {"no-time", "1"},
                      {"bad-port", "1"},
                      {"operand", "1"},
                  });
  // The failing starts share one standard error, so each message is searched for in it and not
  // compared with the whole. The usage error for "operand" is sent to /dev/null by the script, so
  // only its exit status is checked.
  for (const std::string& message : std::vector<std::string>{"httpd: unknown user nosuchuser\n", "httpd: can't access '" + d + "/nowhere': No such file or directory\n",
                              "httpd: number 0 is not in 1..86400 range\n", "httpd: bad port '127.0.0.1:99999'\n"})
    EXPECT_NE(r.err.find(message), std::string::npos) << message << r.err;
}

}  // namespace
