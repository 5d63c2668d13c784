// tftp against Debian's tftpd-hpa on loopback, and against a scripted
// server of the test's own for what a real server does not do: error
// packets, oversized blocks, replies from elsewhere and silence.
#include "tests/applets/peer_fixture.h"

// Runs the tftp applet against two kinds of peer, in.tftpd daemons and small Python servers that
// misbehave in a chosen way. Each test prepares files under a temporary directory, which the bash
// text knows as $D, and hands run_tftp_cases a setup text and a table of commands. That helper
// makes one script of them, runs it in a network namespace and checks error text and status per
// command. The tests then compare the files and logs left in the directory, so setup, cases,
// closing commands and comparisons depend on that order.
static const std::string tftp_usage = usage_text("tftp", "-g|-p [-l FILE] [-r FILE] HOST [PORT]");

// in.tftpd in the foreground on 127.0.0.1:69 and [::1]:69, serving and
// accepting files in $D/srv; the tests run in $D/work.
static const char* tftpd_setup = R"SH(
local_veth
mkdir -p "$D/srv/dir" "$D/work"
in.tftpd -L -u root -c -p -s -a 127.0.0.1:69 "$D/srv" & S4=$!
in.tftpd -L -u root -c -p -s -a '[::1]:69' "$D/srv" & S6=$!
in.tftpd -L -u root -c -p -s -a 127.0.0.1:6969 "$D/srv" & S7=$!
wait_for listening udp 69 && wait_for listening udp 6969 || exit 1
cd "$D/work"
)SH";

// One client command and the outcome expected of it. Its position in the table names its job and
// its result.
struct tftp_case {
  // It is pasted between single quotes, so it must not contain one itself.
  std::string command;  // bash text, run in $D/work
  // Compared whole with the error output, so an empty string demands silence.
  std::string err;
  int status;
};

// Starts the cases as jobs c0, c1 and so on, and waits for them before running the text in after.
// The jobs may overlap, so no case may rely on a file that another one produces. The results come
// back in the order of the cases.
static std::vector<bg_result> run_tftp_cases(const std::string& d, const std::string& setup,
                                             const std::vector<tftp_case>& cases, const std::string& after = "") {
  std::string script = setup;
  // The first case of a table becomes bg c0 'run tftp ...'. The quotes keep a redirection such as
  // "> stdout-two" with the job instead of applying it to bg.
  for (size_t i = 0; i < cases.size(); i++) script += "bg c" + std::to_string(i) + " '" + cases[i].command + "'\n";
  script += "wait_bg\n" + after;
  run_result r = run_in_net_namespace(d, script);
  // A setup that gives up with "exit 1" shows here. The check does not stop the test, so the
  // comparisons below still run and may fail as a consequence.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<bg_result> results;
  for (size_t i = 0; i < cases.size(); i++) {
    results.push_back(read_bg(d, "c" + std::to_string(i)));
    EXPECT_EQ(results[i].err, cases[i].err) << cases[i].command;
    EXPECT_EQ(results[i].status, cases[i].status) << cases[i].command;
  }
  return results;
}

TEST(Tftp, GetAndPutWithTftpd) {
  REQUIRE_PEER_NAMESPACES();
  std::string d = make_temp_dir();
  // Made here although the setup text also makes directories, because the files below are written
  // before the script starts.
  run_command({"mkdir", "-p", d + "/srv/dir", d + "/work/sub"});
  // A block holds 512 bytes and a shorter one ends the transfer. 1024 bytes are two full blocks
  // and need an empty third; 3000 bytes are five full blocks and a last one of 440.
  const std::string two_blocks = random_bytes(1024, 1), odd = random_bytes(3000, 2), small = "small\n";
  write_file(d + "/srv/two", two_blocks);
  write_file(d + "/srv/dir/file.bin", odd);
  write_file(d + "/srv/empty", "");
  write_file(d + "/work/up", odd);
  write_file(d + "/work/upempty", "");
  write_file(d + "/work/stdin", small);
  write_file(d + "/work/kept", "old\n");
  write_file(d + "/work/sub/real", "old\n");
  // The target is relative to the link, so it names work/sub/real.
  run_command({"ln", "-s", "sub/real", d + "/work/link"});
  write_file(d + "/work/mode", "old\n");
  run_command({"chmod", "640", d + "/work/mode"});
  // As an octet request this name would take 2 + 507 + 1 + 5 + 1 = 516 bytes: opcode, name, NUL,
  // mode and NUL.
  std::string long_name(507, 'n');
  run_tftp_cases(d, tftpd_setup, {
      // 512, 512 and an empty last block.
      {"run tftp -g -r two 127.0.0.1", "", 0},
      {"run tftp -g -r dir/file.bin 127.0.0.1", "", 0},
      {"run tftp -g -r empty -l got-empty ::1", "", 0},
      {"run tftp -g -l - -r two 127.0.0.1 6969 > stdout-two", "", 0},
      {"run tftp -g -l by-service -r dir/file.bin 127.0.0.1 tftp", "", 0},
      {"run tftp -p -l up -r up 127.0.0.1", "", 0},
      {"run tftp -p -l upempty ::1", "", 0},
      {"run tftp -p -l - -r fromstdin 127.0.0.1 < stdin", "", 0},
      // A failed fetch leaves the file as it was, and no temporary file.
      {"run tftp -g -l kept -r nosuch 127.0.0.1", "tftp: server error: (1) File not found\n", 1},
      // Through a link the file it points to is replaced; the file's
      // permissions stay.
      {"run tftp -g -l link -r two 127.0.0.1", "", 0},
      {"run tftp -g -l mode -r two 127.0.0.1", "", 0},
      // A device is written in place.
      {"run tftp -g -l /dev/full -r two 127.0.0.1", "tftp: write error\n", 1},
      {"run tftp -p -l nosuch 127.0.0.1", "tftp: can't open 'nosuch': No such file or directory\n", 1},
      {"run tftp -g -l nodir/two 127.0.0.1", "tftp: can't open 'nodir/two': No such file or directory\n", 1},
      {"run tftp -g -l - -r " + long_name + " 127.0.0.1", "tftp: remote filename is too long\n", 1},
      {"run tftp -g -r x [::1", "tftp: bad address '[::1'\n", 1},
      {"run tftp 127.0.0.1", tftp_usage, 1},
      {"run tftp -g -p -r x 127.0.0.1", tftp_usage, 1},
      {"run tftp -g 127.0.0.1", tftp_usage, 1},
      {"run tftp -g -r x", tftp_usage, 1},
      {"run tftp -g -r x 127.0.0.1 69 extra", tftp_usage, 1},
  }, "ls -A \"$D/work\" > \"$D/listing\"; stat -c %a \"$D/work/mode\" > \"$D/mode-after\"\n"
     "test -L \"$D/work/link\" && echo link > \"$D/link-after\"\n");
  // Without -l the local name comes from the remote one, and its directory part is dropped:
  // dir/file.bin arrives as file.bin.
  EXPECT_EQ(read_file(d + "/work/two"), two_blocks);
  EXPECT_EQ(read_file(d + "/work/file.bin"), odd);
  EXPECT_EQ(read_file(d + "/work/got-empty"), "");
  EXPECT_EQ(read_file(d + "/work/stdout-two"), two_blocks);
  EXPECT_EQ(read_file(d + "/work/by-service"), odd);
  EXPECT_EQ(read_file(d + "/srv/up"), odd);
  // Without -r the file is sent under its local name, and an empty file must still be created on
  // the server.
  EXPECT_EQ(read_file(d + "/srv/upempty"), "");
  EXPECT_EQ(read_file(d + "/srv/fromstdin"), small);
  EXPECT_EQ(read_file(d + "/work/kept"), "old\n");
  EXPECT_EQ(read_file(d + "/work/sub/real"), two_blocks);
  EXPECT_EQ(read_file(d + "/link-after"), "link\n");
  EXPECT_EQ(read_file(d + "/work/mode"), two_blocks);
  EXPECT_EQ(read_file(d + "/mode-after"), "640\n");
  // ls -A also shows dot files, so a leftover temporary file would break the comparison, as would
  // a file created by one of the failing cases.
  EXPECT_EQ(read_file(d + "/listing"),
            "by-service\nfile.bin\ngot-empty\nkept\nlink\nmode\nstdin\nstdout-two\nsub\ntwo\nup\nupempty\n");
}

// A file of 34 MB has more than 65535 blocks: the block numbers wrap.
TEST(Tftp, BlockNumbersWrap) {
  REQUIRE_PEER_NAMESPACES();
  std::string d = make_temp_dir();
  // 34000000 bytes are 66406 full blocks and a last one of 128 bytes, 872 blocks more than a
  // 16-bit number can count from 1. The setup text ends in $D/work, so the copy named up lands
  // where the client looks for it.
  run_tftp_cases(d, std::string(tftpd_setup) +
                        "head -c 34000000 /dev/urandom > \"$D/srv/big\"; cp \"$D/srv/big\" up\n",
                 {{"run tftp -g -r big 127.0.0.1", "", 0}, {"run tftp -p -l up -r up ::1", "", 0}},
                 "cmp big \"$D/srv/big\" && cmp up \"$D/srv/up\" && echo same > \"$D/same\"\n");
  // Written only if both comparisons succeed, so one file vouches for the fetch and the send.
  EXPECT_EQ(read_file(d + "/same"), "same\n");
}

// The scripted server: MODE PORT LOG. It answers one request on
// 127.0.0.1:PORT as MODE says, from a port of its own ("transfer id") as
// a server does, and writes what it saw to LOG.
static const char* scripted_server = R"PY(
import socket, struct, sys, time
mode, port, log = sys.argv[1], int(sys.argv[2]), open(sys.argv[3], 'w')
def udp(host='127.0.0.1', port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((host, port))
    s.settimeout(15)
    return s
def data(n, b): return struct.pack('!HH', 3, n) + b
def ack(n): return struct.pack('!HH', 4, n)
def error(code, text): return struct.pack('!HH', 5, code) + text
def wait_for(s, packet):
    while s.recv(1024) != packet: pass
# A packet with the time the kernel received it (SO_TIMESTAMPNS), which
# does not depend on when this server gets to run.
SO_TIMESTAMPNS = 35
def received(s):
    packet, ancillary, _, sender = s.recvmsg(1024, socket.CMSG_SPACE(16))
    seconds, nanoseconds = struct.unpack('@ll', ancillary[0][2][:struct.calcsize('@ll')])
    return packet, sender, seconds + nanoseconds / 1e9
main = udp(port=port)
main.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
request, client, first = received(main)
tid = udp()
full = bytes(range(256)) * 2
if mode == 'silent':
    # The times of the request and of its 9 resends, as gaps in ms.
    times = [first]
    while len(times) < 10:
        times.append(received(main)[2])
    log.write(' '.join(str(round((b - a) * 1000)) for a, b in zip(times, times[1:])))
elif mode == 'not-found':
    tid.sendto(error(1, b''), client)
elif mode == 'unterminated':
    # Junk that fills the client's buffer, then an error text without NUL.
    tid.sendto(struct.pack('!H', 9) + b'Z' * 500, client)
    tid.sendto(error(0, b'disk on fire'), client)
elif mode == 'oversized':
    tid.sendto(data(1, b'X' * 600), client)
    main.recv(1024)  # the request again
    tid.sendto(data(1, b'right'), client)
    wait_for(tid, ack(1))
elif mode == 'other-host':
    udp('127.0.0.2').sendto(data(1, b'wrong'), client)
    main.recv(1024)
    tid.sendto(data(1, b'right'), client)
    wait_for(tid, ack(1))
elif mode == 'other-port':
    tid.sendto(data(1, full), client)
    wait_for(tid, ack(1))
    udp().sendto(data(2, b'wrong'), client)
    time.sleep(0.02)
    tid.sendto(data(2, b'right'), client)
    wait_for(tid, ack(2))
elif mode == 'duplicate':
    tid.sendto(data(1, full), client)
    tid.sendto(data(1, full), client)
    wait_for(tid, ack(1))
    tid.sendto(data(2, b'end'), client)
    wait_for(tid, ack(2))
elif mode == 'put-no-ack':
    # The last block is never acknowledged: count how often it comes.
    tid.sendto(ack(0), client)
    tid.settimeout(5)  # past the longest wait (2 s), late as it may be
    blocks = 0
    try:
        while blocks < 20:
            if tid.recv(1024)[:4] == data(1, b''): blocks += 1
    except socket.timeout:
        pass
    log.write(str(blocks))
elif mode == 'put-refused':
    tid.sendto(ack(0), client)
    tid.recv(1024)
    tid.sendto(error(3, b'no room\0'), client)
log.write('\n')
)PY";

// Case i talks to the server of modes[i] on port 7000 + i, and each server handles one request, so
// the two tables must stay in step. The last two cases use port 7009, where no server is started.
TEST(Tftp, ScriptedServer) {
  REQUIRE_PEER_NAMESPACES();
  std::string d = make_temp_dir();
  run_command({"mkdir", "-p", d + "/work"});
  write_file(d + "/work/silent", "old\n");
  write_file(d + "/work/small", "small\n");
  // The quoted 'EOF' stops bash from expanding anything in the Python text.
  std::string setup = std::string("cat > \"$D/server.py\" <<'EOF'\n") + scripted_server + "EOF\ncd \"$D/work\"\n";
  const char* modes[] = {"silent",    "not-found", "unterminated", "oversized", "other-host",
                         "other-port", "duplicate", "put-no-ack",   "put-refused"};
  // The 9 must match the length of modes and the range 7000..7008 in the loop that follows.
  for (int i = 0; i < 9; i++)
    setup += std::string("python3 \"$D/server.py\" ") + modes[i] + " " + std::to_string(7000 + i) + " \"$D/" +
             modes[i] + ".log\" &\n";
  // A request sent before its server has bound the port would be refused instead of getting the
  // scripted answer.
  setup += "for p in {7000..7008}; do wait_for listening udp $p || exit 1; done\n";
  std::string full;
  // The same 512 bytes as full in the server: 0 to 255, twice.
  for (int i = 0; i < 512; i++) full += (char)(i & 255);
  // In the not-found case the server sends code 1 with an empty text, so the words in the message
  // are the client's own. The closing "wait" lets the servers finish their logs before the test
  // reads them.
  auto results = run_tftp_cases(d, setup, {
      {"run tftp -g -l silent -r f 127.0.0.1 7000", "tftp: timeout\n", 1},
      {"run tftp -g -r f 127.0.0.1 7001", "tftp: server error: (1) file not found\n", 1},
      {"run tftp -g -r f 127.0.0.1 7002", "tftp: server error: (0) disk on fire\n", 1},
      {"run tftp -g -r oversized 127.0.0.1 7003", "", 0},
      {"run tftp -g -r other-host 127.0.0.1 7004", "", 0},
      {"run tftp -g -r other-port 127.0.0.1 7005", "", 0},
      {"run tftp -g -r duplicate 127.0.0.1 7006", "", 0},
      // A send is complete only when its last block is acknowledged.
      {"run tftp -p -l small 127.0.0.1 7007", "tftp: timeout\n", 1},
      {"run tftp -p -l small 127.0.0.1 7008", "tftp: server error: (3) no room\n", 1},
      // A closed port answers with an ICMP port-unreachable: no waiting.
      {"run tftp -g -l refused -r f 127.0.0.1 7009", "tftp: can't reach the server: Connection refused\n", 1},
      {"run tftp -p -l small ::1 7009", "tftp: can't reach the server: Connection refused\n", 1},
  }, "wait\nls -A > \"$D/listing\"\n");
  // 10 sends: the request and 9 resends after waits that grow by half,
  // then a last wait to the end of 5 s without an answer. No wait is cut
  // short; on a loaded machine any may come late, so the bounds above
  // them are generous.
  EXPECT_GE(results[0].ms, 4950);
  EXPECT_LE(results[0].ms, 15000);
  std::istringstream gaps(read_file(d + "/silent.log"));
  // Each wait is the previous one times 3/2, rounded down: 75 gives 112, 567 gives 850. They add
  // up to 3727 ms, which leaves about 1273 ms for the last wait.
  const int expected[] = {50, 75, 112, 168, 252, 378, 567, 850, 1275};
  int n = 0;
  // n goes on counting past the table while the check below skips the lookup, so surplus gaps fail
  // the count after the loop instead of reading beyond expected.
  for (int gap; gaps >> gap; n++) {
    if (n >= 9) continue;
    EXPECT_GE(gap, expected[n] - 5) << "wait " << n;
    EXPECT_LE(gap, expected[n] + 1000) << "wait " << n;
  }
  EXPECT_EQ(n, 9);
  // Well under the 5 s of a timeout, which shows that the refusal itself ended the command.
  for (size_t i : {9u, 10u}) EXPECT_LT(results[i].ms, 2000) << "refused case " << i;
  EXPECT_EQ(read_file(d + "/work/silent"), "old\n");
  // The first send of block 1 and 9 resends, the same schedule as for an unanswered request.
  EXPECT_EQ(read_file(d + "/put-no-ack.log"), "10\n");
  // The 600-byte block 1 must be dropped without an acknowledgement; the server sends the good one
  // after it has seen the request again.
  EXPECT_EQ(read_file(d + "/work/oversized"), "right");
  EXPECT_EQ(read_file(d + "/work/other-host"), "right");
  // Block 1 ties the transfer to the port it came from, so the "wrong" block 2 from another port
  // must not end up in the file.
  EXPECT_EQ(read_file(d + "/work/other-port"), full + "right");
  // Block 1 arrives twice but must be written once.
  EXPECT_EQ(read_file(d + "/work/duplicate"), full + "end");
  // Failed fetches leave nothing behind.
  EXPECT_EQ(read_file(d + "/listing"), "duplicate\nother-host\nother-port\noversized\nsilent\nsmall\n");
}
