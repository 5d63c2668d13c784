// The tests of getty, login, su and passwd: a bash script run in a mount
// namespace of its own, where a folder of the test is bound over /etc
// (passwd, group, shadow, securetty; hashes made by `openssl passwd`) and
// empty file systems over /var/run and /var/log, so the machine's own
// files (its utmp and wtmp among them) are never read or changed. A whole
// folder, for passwd renames its files. The applets run on pseudo-terminals driven by
// tests/applets/pty_session.py (`drive STEP... -- COMMAND...`); `as UID
// GID COMMAND...` runs a command as that user, through setpriv, and the
// set-user-id applets from a set-uid-root copy of the binary in the
// folder ($bin/su, $bin/passwd; $plain/su and $plain/passwd are links to
// the binary as built, without the privilege).
//
// The accounts: root (password "rootpw", in shadow), alice (1000,
// "secret", SHA-512 in shadow, also in group wheel), bob (1001, "bobpw",
// SHA-256 in passwd itself), carol (1002, "carolpw", MD5 in shadow),
// dave (1003, a yescrypt hash), erin (1004, no password), lock (1005,
// locked with "!"). Each one's shell is $dir/shell, which prints its
// arguments, ids, environment and the terminal's owner, group and mode.
#pragma once
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include "tests/applets/harness.h"

inline std::string accounts_script(const std::string& body) {
  std::string d = make_temp_dir();
  std::string script =
      "set -u\ndir='" + d + "'\ncd \"$dir\"\n"
      "mount -t tmpfs tmpfs /var/run && mount -t tmpfs tmpfs /var/log || exit 1\n"
      "mkdir etc home home/alice bin\nchown 1000:100 home/alice\n"
      "h() { openssl passwd \"$1\" -salt \"$2\" \"$3\"; }\n"
      "cat > etc/passwd <<EOF\n"
      "root:x:0:0:root:/root:$dir/shell\n"
      "alice:x:1000:100:Alice:$dir/home/alice:$dir/shell\n"
      "bob:$(h -5 saltbob bobpw):1001:100::/:$dir/shell\n"
      "carol:x:1002:100::/:$dir/shell\n"
      "dave:x:1003:100::/:$dir/shell\n"
      "erin::1004:100::/:$dir/shell\n"
      "lock:x:1005:100::/:$dir/shell\n"
      "EOF\n"
      "cat > etc/shadow <<EOF\n"
      "root:$(h -6 rootsalt rootpw):20000:0:99999:7:::\n"
      "alice:$(h -6 alicesalt secret):20000:0:99999:7:::\n"
      "carol:$(h -1 carolslt carolpw):20000:0:99999:7:::\n"
      "dave:\\$y\\$j9T\\$F5Jx5fExrKuPp53xLKQ..1\\$X3DX6M94c7o.9agCG9G317fhZg9SqC.5i5rd.RhAtQ7:20000::::::\n"
      "lock:!$(h -6 locksalt lockpw):20000::::::\n"
      "EOF\n"
      "chmod 600 etc/shadow\n"
      "printf 'root:x:0:\\nusers:x:100:\\ntty:x:5:\\nwheel:x:10:alice,carol\\n' > etc/group\n"
      "printf '#!/bin/sh\\necho \"shell $*\"; id\\n"
      "echo \"HOME=$HOME SHELL=${SHELL##*/} USER=$USER LOGNAME=$LOGNAME PATH=$PATH TERM=${TERM-}\"; pwd\\n"
      "[ -t 0 ] && stat -c \"tty %%u %%g %%a\" \"$(tty)\"\\nexit 0\\n' > shell\nchmod 755 shell\n"
      "cp '" + tessera_binary() + "' bin/tessera\nchmod 4755 bin/tessera\n"
      "for a in getty login su passwd; do ln -s tessera bin/$a; done\nbin=$dir/bin\n"
      "mkdir plain\nfor a in su passwd; do ln -s '" + tessera_binary() + "' plain/$a; done\nplain=$dir/plain\n"
      "driver=(/usr/bin/python3 '" TESSERA_SOURCE_DIR "/tests/applets/pty_session.py')\n"
      "drive() { \"${driver[@]}\" \"$@\"; }\n"
      "as() {\n  local u=$1 g=$2; shift 2\n  [ \"$1\" = drive ] && shift && set -- \"${driver[@]}\" \"$@\"\n"
      "  setpriv --reuid=$u --regid=$g --clear-groups \"$@\"\n}\n"
      "mount --bind \"$dir/etc\" /etc\nhostname device\n" +
      "{\n" + body + "\n} 2>&1 | sed \"s|$dir|D|g\"\n";
  return script;
}

// Runs the script's body in the namespaces (the host name is "device"),
// with a small fixed environment; $dir in the output reads D.
inline run_result run_accounts(const std::string& body) {
  return run_command({"unshare", "--mount", "--uts", "--propagation", "private", "env", "-i",
                      "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "TERM=vt100", "bash", "-c", accounts_script(body)});
}

// Why these tests cannot run here, or empty.
inline std::string accounts_skip_reason() {
  if (!running_as_root()) return "needs root for a mount namespace over /etc";
  if (!emulator_prefix().empty()) return "set-user-id programs and terminals need a native build";
  if (access("/usr/bin/python3", X_OK) || system("openssl version >/dev/null 2>&1 && setpriv --version >/dev/null 2>&1"))
    return "needs /usr/bin/python3, openssl and setpriv";
  return "";
}
