// netstat: rows checked against the sockets a helper opens in a network
// namespace of the test's own (so they are the only ones), the owners of
// -p, and tables of unexpected shape.
#include "tests/applets/net_fixture.h"

// Rows for the sockets a helper holds: listening, established, UDP, raw, IPv6 and Unix sockets with odd names, with and without names, ports and owners.
TEST(Netstat, SocketsOfEveryKind) {
  // The guard comes before the script because GTEST_SKIP returns from the function it expands in,
  // and the macro puts it straight into the test body. The answer is worked out once per test
  // program and kept in a static. It asks for root as well as for namespaces, and the helper needs
  // both: it opens ICMP raw sockets and binds ports 22 and 69, which are below 1024. It could not
  // bring up lo without root either, and both the TCP connection and the connected UDP socket
  // depend on lo.
  REQUIRE_NET_NAMESPACES();
  // The helper writes "ready" after the inodes file is closed, so wait_file also guarantees a
  // complete list. It then reads the fifo until descriptor 4 closes, so that close must come
  // before wait or the script hangs. For inode 4242 the sed rule takes two spaces with the number,
  // as 6 - 4 = 2. Names replace numbers before sortrows runs, so the order of pair1 and pair2 does
  // not depend on their inodes. Sorting is by text: port 22 comes before 40000, but "ssh" comes
  // after it. A raw socket shows its protocol, ICMP being 1, as the local port.
  expect_net_script(R"SH(ip link set lo up || exit 99
PY=/usr/bin/python3
# The helper's sockets; it writes "NAME INODE" lines and "pid PID", then
# holds them until its standard input ends.
cat > "$D/helper.py" <<'PYTHON'
import os, socket, sys
from socket import *
names = {}
def keep(name, s):
    names[name] = os.fstat(s.fileno()).st_ino
    return s
l = keep("listen22", socket())
l.setsockopt(SOL_SOCKET, SO_REUSEADDR, 1)
l.bind(("0.0.0.0", 22)); l.listen()
c = keep("client", socket()); c.bind(("127.0.0.1", 40000)); c.connect(("127.0.0.1", 22))
a, _ = l.accept(); keep("server", a)
l6 = keep("listen6", socket(AF_INET6)); l6.setsockopt(IPPROTO_IPV6, IPV6_V6ONLY, 1)
l6.bind(("::", 8080)); l6.listen()
u = keep("udp", socket(AF_INET, SOCK_DGRAM)); u.bind(("127.0.0.1", 5353)); u.connect(("127.0.0.1", 9))
u0 = keep("udp69", socket(AF_INET, SOCK_DGRAM)); u0.bind(("0.0.0.0", 69))
u6 = keep("udp6", socket(AF_INET6, SOCK_DGRAM)); u6.bind(("::1", 7777))
r = keep("raw", socket(AF_INET, SOCK_RAW, IPPROTO_ICMP))
rc = keep("rawc", socket(AF_INET, SOCK_RAW, IPPROTO_ICMP)); rc.connect(("127.0.0.1", 0))
x = keep("unixlisten", socket(AF_UNIX)); x.bind(sys.argv[1] + "/odd\x01name\x7f"); x.listen()
xa = keep("abstract", socket(AF_UNIX, SOCK_DGRAM)); xa.bind("\0abstract")
p1, p2 = socketpair(); keep("pair1", p1); keep("pair2", p2)
with open(sys.argv[1] + "/inodes", "w") as f:
    for n, i in names.items(): print(n, i, file=f)
    print("pid", os.getpid(), file=f)
open(sys.argv[1] + "/ready", "w").write("ready")
sys.stdin.read()
PYTHON
mkfifo "$D/hold"
(exec -a "$D/py$(printf '\001')helper" "$PY" "$D/helper.py" "$D" < "$D/hold") &
exec 4> "$D/hold"
wait_file "$D/ready"
# Inode numbers and the helper's process id become their names. The
# I-Node column is 6 wide: the spaces that pad a shorter number go with it.
# (The owner column is 20 wide: the spaces after the helper's name
# depend on the width of its process id, so they become one.)
while read -r name number; do
  if [ "$name" = pid ]; then echo "s/\\b$number\\(\\/[^ ]*\\) */<pid>\\1 /g"
  else printf 's/%*s\\b%s\\b/<%s>/g\n' $((${#number} < 6 ? 6 - ${#number} : 0)) '' "$number" "$name"; fi
done < "$D/inodes" > "$D/names.sed"
echo "s|$D/|\$D/|g" >> "$D/names.sed"
show() { t "$@" | sed -f "$D/names.sed" | sortrows; }
show netstat
show netstat -l
show netstat -a
show netstat -tn
show netstat -lun
show netstat -awn
show netstat -lxp
show netstat -atnp
show netstat -tW
exec 4>&-
wait
)SH",
                    R"OUT($ netstat
Active Internet connections (w/o servers)
Proto Recv-Q Send-Q Local Address           Foreign Address         State       
raw        0      0 localhost:1             localhost:*             1           
tcp        0      0 localhost:40000         localhost:ssh           ESTABLISHED 
tcp        0      0 localhost:ssh           localhost:40000         ESTABLISHED 
udp        0      0 localhost:mdns          localhost:discard       ESTABLISHED 
Active UNIX domain sockets (w/o servers)
Proto RefCnt Flags       Type       State         I-Node Path
unix  2      [ ]         DGRAM                    <abstract> @abstract
unix  3      [ ]         STREAM     CONNECTED     <pair1> 
unix  3      [ ]         STREAM     CONNECTED     <pair2> 
$ netstat -l
Active Internet connections (only servers)
Proto Recv-Q Send-Q Local Address           Foreign Address         State       
raw        0      0 0.0.0.0:1               0.0.0.0:*               7           
tcp        0      0 0.0.0.0:ssh             0.0.0.0:*               LISTEN      
tcp        0      0 :::http-alt             :::*                    LISTEN      
udp        0      0 0.0.0.0:tftp            0.0.0.0:*                           
udp        0      0 ::1:7777                :::*                                
Active UNIX domain sockets (only servers)
Proto RefCnt Flags       Type       State         I-Node Path
unix  2      [ ACC ]     STREAM     LISTENING     <unixlisten> $D/odd^Aname^?
$ netstat -a
Active Internet connections (servers and established)
Proto Recv-Q Send-Q Local Address           Foreign Address         State       
raw        0      0 0.0.0.0:1               0.0.0.0:*               7           
raw        0      0 localhost:1             localhost:*             1           
tcp        0      0 0.0.0.0:ssh             0.0.0.0:*               LISTEN      
tcp        0      0 :::http-alt             :::*                    LISTEN      
tcp        0      0 localhost:40000         localhost:ssh           ESTABLISHED 
tcp        0      0 localhost:ssh           localhost:40000         ESTABLISHED 
udp        0      0 0.0.0.0:tftp            0.0.0.0:*                           
udp        0      0 ::1:7777                :::*                                
udp        0      0 localhost:mdns          localhost:discard       ESTABLISHED 
Active UNIX domain sockets (servers and established)
Proto RefCnt Flags       Type       State         I-Node Path
unix  2      [ ACC ]     STREAM     LISTENING     <unixlisten> $D/odd^Aname^?
unix  2      [ ]         DGRAM                    <abstract> @abstract
unix  3      [ ]         STREAM     CONNECTED     <pair1> 
unix  3      [ ]         STREAM     CONNECTED     <pair2> 
$ netstat -tn
Active Internet connections (w/o servers)
Proto Recv-Q Send-Q Local Address           Foreign Address         State       
tcp        0      0 127.0.0.1:22            127.0.0.1:40000         ESTABLISHED 
tcp        0      0 127.0.0.1:40000         127.0.0.1:22            ESTABLISHED 
$ netstat -lun
Active Internet connections (only servers)
Proto Recv-Q Send-Q Local Address           Foreign Address         State       
udp        0      0 0.0.0.0:69              0.0.0.0:*                           
udp        0      0 ::1:7777                :::*                                
$ netstat -awn
Active Internet connections (servers and established)
Proto Recv-Q Send-Q Local Address           Foreign Address         State       
raw        0      0 0.0.0.0:1               0.0.0.0:*               7           
raw        0      0 127.0.0.1:1             127.0.0.1:*             1           
$ netstat -lxp
Active UNIX domain sockets (only servers)
Proto RefCnt Flags       Type       State         I-Node PID/Program name    Path
unix  2      [ ACC ]     STREAM     LISTENING     <unixlisten> <pid>/py^Ahelper $D/odd^Aname^?
$ netstat -atnp
Active Internet connections (servers and established)
Proto Recv-Q Send-Q Local Address           Foreign Address         State       PID/Program name    
tcp        0      0 0.0.0.0:22              0.0.0.0:*               LISTEN      <pid>/py^Ahelper 
tcp        0      0 127.0.0.1:22            127.0.0.1:40000         ESTABLISHED <pid>/py^Ahelper 
tcp        0      0 127.0.0.1:40000         127.0.0.1:22            ESTABLISHED <pid>/py^Ahelper 
tcp        0      0 :::8080                 :::*                    LISTEN      <pid>/py^Ahelper 
$ netstat -tW
Active Internet connections (w/o servers)
Proto Recv-Q Send-Q Local Address                                       Foreign Address                                     State       
tcp        0      0 localhost:40000                                     localhost:ssh                                       ESTABLISHED 
tcp        0      0 localhost:ssh                                       localhost:40000                                     ESTABLISHED 
)OUT");
}

// -p run by an ordinary user: the owners it may see, "-" for the others, and the warning.
TEST(Netstat, OrdinaryUser) {
  // Root is needed here so that setpriv can switch to user 65534, both for one of the holders and
  // for netstat itself. The prelude's run expands AS unquoted, so the wrapper splits into separate
  // words, and an assignment written before t lasts for that one call. The transcript still shows
  // the plain "$ netstat ..." line, since t prints its own arguments and not the wrapper. The out
  // and err files are opened by the root shell before the switch, so netstat needs no right to
  // create files in $D.
  REQUIRE_NET_NAMESPACES();
  // Each holder binds before it writes its process id, so a pid file with content means the socket
  // exists. The pids directory has mode 777 so that user 65534 can create its file there. A second
  // bash runs after setpriv because exec -a is a shell builtin; it receives the interpreter as $0,
  // the code as $1 and the pid path as $2. Both holders read one fifo, so closing descriptor 4
  // ends both. Were root's process id shown, it would turn into <root> and break the match with
  // "-". The -tnp call finds no TCP sockets, yet the warning is still expected.
  expect_net_script(R"SH(ip link set lo up || exit 99
PY=/usr/bin/python3
# Two holders of a UDP socket each, one run by root and one by nobody;
# each writes its process id to a file and holds the socket until its
# input ends.
hold='import os, socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", int(sys.argv[1])))
open(sys.argv[2], "w").write(str(os.getpid())); sys.stdin.read()'
mkfifo "$D/hold"
mkdir -m 777 "$D/pids"
(exec -a rootholder "$PY" -c "$hold" 6001 "$D/pids/root" < "$D/hold") &
(exec setpriv --reuid=65534 --regid=65534 --clear-groups \
   bash -c 'exec -a nobodyholder "$0" -c "$1" 6002 "$2"' "$PY" "$hold" "$D/pids/nobody" < "$D/hold") &
exec 4> "$D/hold"
wait_file "$D/pids/root"; wait_file "$D/pids/nobody"
AS="setpriv --reuid=65534 --regid=65534 --clear-groups" t netstat -uanp | sortrows |
  sed -e "s/\\b$(cat "$D/pids/root")\\b/<root>/" -e "s/\\b$(cat "$D/pids/nobody")\\b/<nobody>/"
AS="setpriv --reuid=65534 --regid=65534 --clear-groups" t netstat -tnp
exec 4>&-
wait
)SH",
                    R"OUT($ netstat -uanp
Active Internet connections (servers and established)
Proto Recv-Q Send-Q Local Address           Foreign Address         State       PID/Program name    
udp        0      0 127.0.0.1:6001          0.0.0.0:*                           -
udp        0      0 127.0.0.1:6002          0.0.0.0:*                           <nobody>/nobodyholder
! netstat: showing only processes with your user ID
$ netstat -tnp
Active Internet connections (w/o servers)
Proto Recv-Q Send-Q Local Address           Foreign Address         State       PID/Program name    
! netstat: showing only processes with your user ID
)OUT");
}

// Rows of unexpected shape are reported with their line and skipped; a missing table is a warning.
TEST(Netstat, MalformedTables) {
  // The script bind-mounts a directory over /proc, which takes root and must not reach the rest of
  // the machine. The mount namespace that run_net_script creates with unshare keeps it private,
  // and the mount goes away with that namespace, so the script has no unmount step. From the mount
  // on, everything the script starts sees only the made-up files, so whatever needs the real /proc
  // has to run before it. The directory is prepared under $D first, and a failed mkdir or mount
  // exits with 99, which is reported as a failed set-up.
  REQUIRE_NET_NAMESPACES();
  expect_net_script(R"SH(# A made-up /proc with tables of unexpected shape.
mkdir -p "$D/proc/net" || exit 99
printf '  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n   0: 0100007F:0016 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 4242 1 0000000000000000 20 4 30 10 -1\n   1: garbage\n   2: 0100007F:0016\n   3: 0100007F:0016 0100007F:9C40 0C 00000000:00000000 00:00000000 00000000     0        0 4243 1 0000000000000000 20 4 30 10 -1\n' > "$D/proc/net/tcp"
printf 'Num       RefCount Protocol Flags    Type St Inode Path\n0000000000000000: 00000002 00000000 00010000 0001 01 77 /run/a\n0000000000000000: 0002\n0000000000000000: 00000002 00000000 00000000 0009 07 78\n' > "$D/proc/net/unix"
mount --bind "$D/proc" /proc || exit 99
t netstat -tn
t netstat -ax
)SH",
                    R"OUT($ netstat -tn
Active Internet connections (w/o servers)
Proto Recv-Q Send-Q Local Address           Foreign Address         State       
tcp        0      0 127.0.0.1:22            127.0.0.1:40000         ESTABLISHED 
tcp        0      0 127.0.0.1:22            127.0.0.1:40000         UNKNOWN     
! netstat: /proc/net/tcp: bogus data on line 3
! netstat: /proc/net/tcp: bogus data on line 4
! netstat: /proc/net/tcp6: No such file or directory
$ netstat -ax
Active UNIX domain sockets (servers and established)
Proto RefCnt Flags       Type       State         I-Node Path
unix  2      [ ACC ]     STREAM     LISTENING         77 /run/a
unix  2      [ ]         UNKNOWN    UNKNOWN           78 
! netstat: /proc/net/unix: bogus data on line 3
)OUT");
}

