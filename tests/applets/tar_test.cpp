// tar against archives made by GNU tar, bsdtar and Python's tarfile:
// listings and extracted trees compared with GNU tar's, hostile archives
// that try to reach outside the target directory, damaged archives and
// a member of more than 4 GiB.
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include "tests/applets/harness.h"

namespace {

run_result sh(const std::string& script, const run_options& opts = {}) {
  return run_command({"sh", "-c", "set -e\n" + script}, opts);
}

// Runs Python with tarfile imported, the helper mk below, and the
// arguments in sys.argv[1:].
run_result python(const std::string& code, const std::vector<std::string>& args = {}) {
  static const std::string prelude = R"PY(
import io, os, sys, tarfile
def info(name, type=tarfile.REGTYPE, data=b'', **kw):
    ti = tarfile.TarInfo(name); ti.type = type; ti.size = len(data); ti.mtime = 1600000000
    for k, v in kw.items(): setattr(ti, k, v)
    return ti, data
def mk(path, members, fmt=tarfile.USTAR_FORMAT):
    with tarfile.open(path, 'w', format=fmt) as t:
        for ti, data in members: t.addfile(ti, io.BytesIO(data))
)PY";
  std::vector<std::string> argv = {"python3", "-c", prelude + code};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

run_options in_dir(const std::string& dir, const std::string& input = "", bool in_utc = false) {
  run_options o;
  o.cwd = dir;
  o.input = input;
  if (in_utc) o.env = {"TZ=UTC"};
  return o;
}
run_options utc() { return in_dir("", "", true); }

bool have(const std::string& program) {
  return run_command({"sh", "-c", "command -v " + program}).status == 0;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every entry below dir: name, type, mode, owner, time (but not of
// symbolic links, whose time tar leaves), size and link, then the hashes
// of the files' contents.
std::string tree(const std::string& dir, bool directory_times = true) {
  std::string time = directory_times ? "%T@" : "";
  run_result r = sh("cd '" + dir + "'\n"
                    "find . -mindepth 1 -type d -printf '%p %y %m %U %G " + time + "\\n'"
                    " -o ! -type l -printf '%p %y %m %U %G %T@ %s\\n'"
                    " -o -type l -printf '%p %y %U %G %l\\n' | sort\n"
                    "find . -type f -exec md5sum {} + | sort");
  return r.out;
}

// A tree with every kind of member, made once: files, a hard link, a
// symbolic link, a fifo, a read-only directory with a member, a name of
// 300 characters, a link target of 150, and (as root) devices.
std::string fixture_tree() {
  static std::string dir;
  if (!dir.empty()) return dir;
  dir = make_temp_dir();
  std::string long_dir(140, 'd'), long_file(159, 'f');
  std::string script = "cd '" + dir + "'\nmkdir -p src/sub src/ro src/" + long_dir +
                       "\n"
                       "printf hello > src/a\nhead -c 5000 /dev/urandom > src/sub/b\n"
                       "ln src/a src/hard\nln -s ../a src/sub/sym\nmkfifo src/fifo\n"
                       "printf x > src/ro/in\nchmod 0555 src/ro\nchmod 0750 src/sub\nchmod 4755 src/a\n"
                       "printf long > src/" + long_dir + "/" + long_file + "\n"
                       "ln -s " + std::string(150, 't') + " src/longlink\n"
                       "chown -h 123:456 src/sub/b src/sub/sym\n";
  if (running_as_root()) script += "mknod src/null c 1 3\nmknod src/blk b 7 200\n";
  script += "touch -h -d '2021-03-04 05:06:07' src/* src/sub/* src/ro/*\n";
  run_result r = sh(script);
  EXPECT_EQ(r.status, 0) << r.err;
  return dir;
}

struct maker {
  const char* name;
  std::vector<std::string> argv;  // the archive's path is appended, then "src"
};

std::vector<maker> makers() {
  std::vector<maker> all = {{"gnu tar, gnu format", {"tar", "--format=gnu", "-cf"}},
                            {"gnu tar, ustar format", {"tar", "--format=ustar", "-cf"}}};
  if (have("bsdtar")) all.push_back({"bsdtar, ustar format", {"bsdtar", "--format=ustar", "-cf"}});
  return all;
}

std::string make_archive(const maker& m, const std::string& tar_file, bool& made) {
  std::vector<std::string> argv = m.argv;
  argv.push_back(tar_file);
  argv.push_back("src");
  run_options o;
  o.cwd = fixture_tree();
  run_result r = run_command(argv, o);
  // ustar cannot hold the 150-character link target: the makers leave it out.
  made = r.status == 0 || m.argv[1] == "--format=ustar";
  return r.err;
}

}  // namespace

TEST(Tar, ListsWhatGnuTarLists) {
  std::string d = make_temp_dir();
  for (const maker& m : makers()) {
    SCOPED_TRACE(m.name);
    bool made;
    std::string err = make_archive(m, d + "/a.tar", made);
    ASSERT_TRUE(made) << err;
    run_result ours = run_applet({"tar", "-tf", d + "/a.tar"});
    run_result gnu = run_command({"tar", "-tf", d + "/a.tar"});
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.out, gnu.out);
    if (m.argv[1] == "--format=gnu") {
      EXPECT_NE(ours.out.find(std::string(159, 'f')), std::string::npos);
    }

    // -tv: mode, owner, size, time and name of each line as GNU tar has
    // them (GNU tar shows a hard link as "h... link to").
    run_result verbose = run_applet({"tar", "-tvf", d + "/a.tar"}, utc());
    run_result gnu_verbose = run_command({"tar", "--numeric-owner", "--full-time", "-tvf", d + "/a.tar"},
                                         utc());
    std::istringstream a(verbose.out), b(gnu_verbose.out);
    std::string x, y;
    while (std::getline(b, y)) {
      ASSERT_TRUE(std::getline(a, x)) << y;
      if (y[0] == 'h') {
        y[0] = '-';
        y.replace(y.find(" link to "), 9, " -> ");
      }
      std::istringstream gy(y);
      std::string mode, owner, size, day, time, rest;
      gy >> mode >> owner >> size >> day >> time;
      std::getline(gy, rest);
      if (size.find(',') != std::string::npos) size = "0";  // a device: tar shows its size
      char expect[8192];
      snprintf(expect, sizeof expect, "%s %s %9s %s %s%s", mode.c_str(), owner.c_str(), size.c_str(),
               day.c_str(), time.c_str(), rest.c_str());
      EXPECT_EQ(x, expect);
    }
    EXPECT_FALSE(std::getline(a, x)) << x;
  }
}

TEST(Tar, ExtractsWhatGnuTarExtracts) {
  if (!running_as_root()) GTEST_SKIP() << "owners and devices are compared as root";
  std::string d = make_temp_dir();
  for (const maker& m : makers()) {
    SCOPED_TRACE(m.name);
    bool made;
    std::string err = make_archive(m, d + "/a.tar", made);
    ASSERT_TRUE(made) << err;
    ASSERT_EQ(sh("cd '" + d + "' && rm -rf ours gnu && mkdir ours gnu").status, 0);
    run_result ours = run_applet({"tar", "-xf", d + "/a.tar", "-C", d + "/ours"});
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.err, "");
    ASSERT_EQ(run_command({"tar", "-xf", d + "/a.tar", "-C", d + "/gnu"}).status, 0);
    // GNU tar leaves the times of the directories of bsdtar's archives.
    bool times = m.argv[0] != "bsdtar";
    std::string gnu_tree = tree(d + "/gnu", times);
    EXPECT_EQ(tree(d + "/ours", times), gnu_tree);
    EXPECT_NE(gnu_tree.find(" p 644 "), std::string::npos);  // the fifo is there
  }
}

// The same archive from standard input, with the first argument's '-'
// left out; -C after a relative -f; a verbose extraction; -O.
TEST(Tar, ReadsStandardInputAndWritesStandardOutput) {
  std::string d = make_temp_dir();
  ASSERT_EQ(python("mk(sys.argv[1], [info('dir/', tarfile.DIRTYPE), info('dir/f', data=b'one\\n'),"
                   " info('g', data=b'two\\n')])",
                   {d + "/a.tar"})
                .status,
            0);
  ASSERT_EQ(sh("mkdir '" + d + "/out'").status, 0);
  run_result r = run_applet({"tar", "xvf", "-", "-C", "out"}, in_dir(d, read_file(d + "/a.tar")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "dir/\ndir/f\ng\n");
  EXPECT_EQ(read_file(d + "/out/dir/f"), "one\n");
  r = run_applet({"tar", "-xf", "a.tar", "-C", "out", "-O", "g", "dir/"}, in_dir(d));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "one\ntwo\n");
  r = run_applet({"tar", "-tvvf", "a.tar"}, in_dir(d, "", true));
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "drw-r--r-- 0/0         0 2020-09-13 12:26:40 dir/");
}

TEST(Tar, OperandsSelectMembers) {
  std::string d = make_temp_dir();
  ASSERT_EQ(python("mk(sys.argv[1], [info('dir/', tarfile.DIRTYPE), info('dir/a/b'), info('dirt'),"
                   " info('e')])",
                   {d + "/a.tar"})
                .status,
            0);
  std::string a = d + "/a.tar";
  expect_case({{"tar", "-tf", a, "dir/"}, "dir/\ndir/a/b\n", "", 0});
  expect_case({{"tar", "-tf", a, "e", "dir"}, "dir/\ndir/a/b\ne\n", "", 0});
  // A wildcard selects, but is found only when a member's name, as a
  // pattern, matches the operand's text.
  expect_case({{"tar", "-tf", a, "d*"}, "dir/\ndir/a/b\ndirt\n", "tar: d*: not found in archive\n", 1});
  expect_case({{"tar", "-tf", a, "nothing", "e"}, "e\n", "tar: nothing: not found in archive\n", 1});
}

TEST(Tar, RefusesBadUsage) {
  for (auto argv : std::vector<std::vector<std::string>>{{"tar", "-tx"}, {"tar", "-f", "a"}, {"tar"}}) {
    run_result r = run_applet(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: tar -[ctx][vOkphzjJ] [-f TARFILE] [-C DIR] [-T FILE] [-X FILE]"), std::string::npos) << r.err;
  }
  expect_case({{"tar", "-tf", "/nonexistent/a.tar"}, "",
               "tar: can't open '/nonexistent/a.tar': No such file or directory\n", 1});
}

// Runs tar with ARGS in a private mount namespace, changed root to ROOT:
// a scratch tree that stands for / with an etc of its own, the machine's
// program and library folders bound read-only, and the test's folder DIR
// and the binary bound where they are. Whatever tar does to absolute
// names then lands in ROOT or is refused, never on the machine's files.
run_result tar_in_scratch_root(const std::string& root, const std::string& dir,
                               const std::vector<std::string>& args) {
  static const std::string script = R"SH(
set -e
root=$1 dir=$2 links=$3 binary=$4
shift 4
for p in /usr /bin /sbin /lib /lib32 /lib64 /libx32; do
  if [ -L "$p" ]; then ln -sfn "$(readlink "$p")" "$root$p"
  elif [ -d "$p" ]; then mkdir -p "$root$p" && mount --bind -o ro "$p" "$root$p"; fi
done
for p in "$links" "$binary"; do mkdir -p "$root$p" && mount --bind -o ro "$p" "$root$p"; done
mkdir -p "$root$dir" && mount --bind "$dir" "$root$dir"
exec chroot "$root" "$@"
)SH";
  std::string tar = applet_path("tar"), binary = tessera_binary();
  std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                                   root, dir, tar.substr(0, tar.rfind('/')),
                                   binary.substr(0, binary.rfind('/'))};
  for (auto& word : emulator_prefix()) argv.push_back(word);
  argv.push_back(tar);
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

// Whatever a hostile archive holds, nothing outside the target directory
// changes: not a sentinel tree beside it that its links point into, not
// the /etc of the scratch root it runs in.
TEST(Tar, HostileArchivesStayInside) {
  if (!running_as_root()) GTEST_SKIP() << "needs root for a mount namespace and a changed root";
  std::string d = make_temp_dir(), root = make_temp_dir();
  ASSERT_EQ(sh("mkdir '" + root + "/etc' && cd '" + root + "/etc' && printf 'root:x:0:0::/:/bin/sh\\n' > passwd"
               " && printf 'root:*:1::::::\\n' > shadow && chmod 600 shadow").status, 0);
  std::string outside = d + "/outside";
  ASSERT_EQ(sh("mkdir '" + outside + "' && printf keep > '" + outside + "/passwd'").status, 0);
  struct hostile {
    const char* name;
    std::string members;  // a Python list of info(...)
    std::string err;      // expected standard error
    int status;
    std::string inside;   // expected tree inside, as "name type" lines
  };
  std::string o = "'" + outside + "'";
  // The absolute name lands below the target, its directories made.
  std::string absolute_tree;
  for (size_t i = 1; i <= outside.size(); i++) {
    if (i == outside.size() || outside[i] == '/') absolute_tree += outside.substr(1, i - 1) + " d\n";
  }
  absolute_tree += outside.substr(1) + "/passwd f\n";
  std::vector<hostile> cases = {
      {"absolute name", "[info(" + o + " + '/passwd', data=b'pwn')]",
       "tar: removing leading '/' from member names\n", 0, absolute_tree},
      {"dot-dot", "[info('../outside/passwd', data=b'pwn')]",
       "tar: name with '..' encountered: '../outside/passwd'\n", 1, ""},
      {"inner dot-dot", "[info('a/../../outside/passwd', data=b'pwn')]",
       "tar: name with '..' encountered: 'a/../../outside/passwd'\n", 1, ""},
      {"trailing dot-dot", "[info('a/..', tarfile.DIRTYPE)]", "tar: name with '..' encountered: 'a/../'\n", 1, ""},
      {"dot-dot alone", "[info('..', tarfile.DIRTYPE)]", "tar: name with '..' encountered: '../'\n", 1, ""},
      {"hard link to /etc/shadow", "[info('shadow', tarfile.LNKTYPE, linkname='/etc/shadow', mode=0o777)]",
       "tar: removing leading '/' from member names\n"
       "tar: cannot create hard link 'shadow': No such file or directory\n",
       1, ""},
      {"hard link upwards", "[info('p', tarfile.LNKTYPE, linkname='../outside/passwd')]",
       "tar: name with '..' encountered: '../outside/passwd'\n", 1, ""},
      {"hard link through a symbolic link",
       "[info('l', tarfile.SYMTYPE, linkname=" + o + "), info('p', tarfile.LNKTYPE, linkname='l/passwd', mode=0o777)]",
       "tar: cannot create hard link 'p': Not a directory\n", 1, "l l\n"},
      {"symbolic link, then file",
       "[info('l', tarfile.SYMTYPE, linkname=" + o + "), info('l/passwd', data=b'pwn')]",
       "tar: cannot create directory 'l': Not a directory\ntar: can't open 'l/passwd': Not a directory\n", 1,
       "l l\n"},
      {"symbolic link, then directory, then file",
       "[info('l', tarfile.SYMTYPE, linkname=" + o + "), info('l', tarfile.DIRTYPE, mode=0o777),"
       " info('l/passwd', data=b'pwn')]",
       "tar: cannot create directory 'l': File exists\ntar: cannot create directory 'l': Not a directory\n"
       "tar: can't open 'l/passwd': Not a directory\n",
       1, "l l\n"},
      {"deep symbolic link, then file",
       "[info('a/', tarfile.DIRTYPE), info('a/l', tarfile.SYMTYPE, linkname='../../outside'),"
       " info('a/l/passwd', data=b'pwn')]",
       "tar: cannot create directory 'a/l': Not a directory\ntar: can't open 'a/l/passwd': Not a directory\n", 1,
       "a d\na/l l\n"},
      {"symbolic link, then hard link to it, then file",
       "[info('l', tarfile.SYMTYPE, linkname=" + o + " + '/passwd'), info('h', tarfile.LNKTYPE, linkname='l'),"
       " info('h', data=b'pwn', mode=0o777)]",
       "", 0, "h f\nl l\n"},
      {"duplicate members", "[info('f', data=b'one'), info('f', data=b'two'), info('f', tarfile.SYMTYPE, linkname=" +
                                o + " + '/passwd'), info('f', data=b'three')]",
       "", 0, "f f\n"},
  };
  for (const hostile& c : cases) {
    SCOPED_TRACE(c.name);
    std::string x = d + "/x";
    ASSERT_EQ(sh("rm -rf '" + x + "' && mkdir '" + x + "'").status, 0);
    run_result made = python("mk(sys.argv[1], " + c.members + ")", {d + "/h.tar"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string before = tree(outside) + tree(root + "/etc");
    run_result r = tar_in_scratch_root(root, d, {"-xf", d + "/h.tar", "-C", x});
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(tree(outside) + tree(root + "/etc"), before);
    EXPECT_EQ(read_file(outside + "/passwd"), "keep");
    run_result inside = sh("cd '" + x + "' && find . -mindepth 1 -printf '%P %y\\n' | sort");
    EXPECT_EQ(inside.out, c.inside);
  }
  EXPECT_EQ(read_file(d + "/x/f"), "three");  // the last duplicate wins
}

// Damaged archives end with the documented message; the valid variants
// (blank-ended numbers, one zero block inside, padding after the end)
// are read.
TEST(Tar, DamagedArchives) {
  std::string d = make_temp_dir();
  // Python edits one member's header: sys.argv[2] is Python code run on the
  // bytearray b (the archive) with fix() recomputing the checksum.
  const std::string edit = R"PY(
ti, data = info('f', data=b'hello')
b = bytearray(ti.tobuf(tarfile.USTAR_FORMAT) + data.ljust(512, b'\0') + b'\0' * 1024)
def fix():
    b[148:156] = b' ' * 8
    b[148:156] = b'%06o\0 ' % sum(b[:512])
exec(sys.argv[2])
open(sys.argv[1], 'wb').write(b)
)PY";
  struct damaged {
    const char* name;
    std::string code;
    std::string out, err;
  };
  std::vector<damaged> cases = {
      {"intact", "", "f\n", ""},
      {"no end blocks", "b = b[:1024]", "f\n", "tar: short read\n"},
      {"truncated data", "b = b[:700]", "f\n", "tar: short read\n"},
      {"truncated header", "b = b[:300]", "", "tar: short read\n"},
      {"empty", "b = b''", "", "tar: short read\n"},
      {"wrong checksum", "b[0] = ord('g')", "", "tar: invalid tar header checksum\n"},
      {"checksum with a leading blank", "fix(); b[148:156] = b' ' + b[148:154] + b'\\0'", "",
       "tar: invalid number ' " + std::string("") + "'\n"},
      {"bad magic", "b[257:263] = b'nostar'; fix()", "", "tar: invalid tar magic\n"},
      {"bad octal", "b[100:108] = b'0644x\\0\\0\\0'; fix()", "", "tar: corrupted octal value in tar header\n"},
      {"digit after a blank", "b[100:108] = b'064 4\\0\\0\\0'; fix()", "", "tar: corrupted octal value in tar header\n"},
      {"blank-ended octal", "b[100:108] = b'000644 \\0'; b[108:116] = b'     0 \\0'; fix()", "f\n", ""},
      {"unknown type", "b[156] = ord('Z'); fix()", "", "tar: unknown typeflag: 0x5a\n"},
      {"base-256 size", "b[124:136] = b'\\x80' + b'\\0' * 10 + b'\\x05'; fix()", "f\n", ""},
      {"negative base-256 size", "b[124:136] = b'\\xff' * 12; fix()", "", "tar: corrupted octal value in tar header\n"},
      {"pax header of zeros", "b = bytearray(b[:512]) + bytearray(512) + b; b[156] = ord('x'); fix()", "",
       "tar: f: malformed extended header\n"},
      {"one zero block inside", "b = bytearray(b'\\0' * 512) + b", "f\n", ""},
      {"padding after the end", "b += b'\\1' * 700", "f\n", ""},
  };
  for (const damaged& c : cases) {
    SCOPED_TRACE(c.name);
    run_result made = run_command({"python3", "-c", "import tarfile, sys\n"
                                   "def info(n, data=b''):\n"
                                   "    ti = tarfile.TarInfo(n); ti.size = len(data); return ti, data\n" + edit,
                                   d + "/d.tar", c.code});
    ASSERT_EQ(made.status, 0) << made.err;
    run_result r = run_applet({"tar", "-tf", d + "/d.tar"});
    EXPECT_EQ(r.out, c.out);
    if (std::string(c.name) == "checksum with a leading blank")
      EXPECT_EQ(r.err.substr(0, 22), "tar: invalid number ' ") << r.err;
    else
      EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() || c.err.find("warning") != std::string::npos ? 0 : 1);
  }
}

TEST(Tar, KeepsOrReplacesExistingFiles) {
  std::string d = make_temp_dir();
  ASSERT_EQ(python("mk(sys.argv[1], [info('f', data=b'new'), info('g', data=b'g')])", {d + "/a.tar"}).status, 0);
  ASSERT_EQ(sh("cd '" + d + "' && printf old > f && mkdir g").status, 0);
  expect_case({{"tar", "-xkf", d + "/a.tar", "-C", d}, "", "tar: can't open 'f': File exists\n", 1});
  EXPECT_EQ(read_file(d + "/f"), "old");
  expect_case({{"tar", "-xf", d + "/a.tar", "-C", d}, "", "", 0});  // an empty directory is replaced too
  EXPECT_EQ(read_file(d + "/f"), "new");
  EXPECT_EQ(read_file(d + "/g"), "g");
}

// A failure to make a link or a node is reported, and the members after
// it are still extracted.
TEST(Tar, GoesOnAfterAFailedMember) {
  std::string d = make_temp_dir();
  ASSERT_EQ(python("mk(sys.argv[1], [info('h', tarfile.LNKTYPE, linkname='missing'), info('f', data=b'x'),"
                   " info('f/d', tarfile.DIRTYPE), info('after', data=b'y')])",
                   {d + "/a.tar"})
                .status,
            0);
  expect_case({{"tar", "-xf", d + "/a.tar", "-C", d},
               "",
               "tar: cannot create hard link 'h': No such file or directory\n"
               "tar: cannot create directory 'f': Not a directory\n",
               1});
  EXPECT_EQ(read_file(d + "/after"), "y");
}

// As a user other than root, a read-only directory of the archive gets
// its members, then its mode (as the umask leaves it).
TEST(Tar, ReadOnlyDirectoryAsUser) {
  if (!running_as_root() || !have("setpriv")) GTEST_SKIP() << "needs root to switch to another user";
  std::string d = make_temp_dir();
  ASSERT_EQ(python("mk(sys.argv[1], [info('ro/', tarfile.DIRTYPE, mode=0o555), info('ro/sub/', tarfile.DIRTYPE,"
                   " mode=0o500), info('ro/sub/f', data=b'x', mode=0o4755)])",
                   {d + "/a.tar"})
                .status,
            0);
  ASSERT_EQ(sh("chown 65534 '" + d + "'").status, 0);
  run_options o;
  o.prefix = {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "sh", "-c", "umask 022; exec \"$@\"", "sh"};
  run_result r = run_applet({"tar", "-xf", d + "/a.tar", "-C", d}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sh("cd '" + d + "' && stat -c '%n %a %u' ro ro/sub ro/sub/f").out,
            "ro 555 65534\nro/sub 500 65534\nro/sub/f 755 65534\n");
}

// A member of 4 GiB and more: listed with its size and skipped by
// seeking in a sparse archive, and copied whole from a stream.
TEST(Tar, MemberOverFourGiB) {
  std::string d = make_temp_dir();
  run_result made = python(R"PY(
size = 4 * 2**30 + 3
ti, _ = info('big', size=size)
a, _ = info('after', size=2)
head, tail = ti.tobuf(tarfile.USTAR_FORMAT), b'\0' * 509 + a.tobuf(tarfile.USTAR_FORMAT) + b'ok'.ljust(512, b'\0') + b'\0' * 1024
open(sys.argv[1] + '/head', 'wb').write(head)
open(sys.argv[1] + '/tail', 'wb').write(tail)
with open(sys.argv[1] + '/big.tar', 'wb') as f:
    f.write(head)
    f.seek(512 + size)
    f.write(tail)
)PY",
                           {d});
  ASSERT_EQ(made.status, 0) << made.err;
  run_result r = run_applet({"tar", "-tvf", d + "/big.tar"}, utc());
  EXPECT_EQ(r.out, "-rw-r--r-- 0/0 4294967299 2020-09-13 12:26:40 big\n"
                   "-rw-r--r-- 0/0         2 2020-09-13 12:26:40 after\n");
  EXPECT_EQ(run_applet({"tar", "-xOf", d + "/big.tar", "after"}).out, "ok");
  if (!emulator_prefix().empty()) GTEST_SKIP() << "copying 4 GiB under an emulator is too slow";
  r = sh("cd '" + d + "'\n{ cat head; head -c 4294967299 /dev/zero; cat tail; } | '" + applet_path("tar") +
         "' -xOf - | wc -c");
  EXPECT_EQ(r.out, "4294967301\n") << r.err;
}

// The type flags that make a regular file, and the extension headers
// that are skipped with a warning (their data too).
TEST(Tar, TypeFlags) {
  std::string d = make_temp_dir();
  run_result made = python(R"PY(
members = [info('nul', data=b'a', type=tarfile.AREGTYPE), info('contiguous', data=b'b', type=tarfile.CONTTYPE)]
for flag in b'DMNSV':
    members.append(info('ext', data=b'x' * 600, type=bytes([flag])))
members.append(info('last', data=b'c'))
mk(sys.argv[1], members)
)PY",
                           {d + "/t.tar"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string warnings;
  for (char flag : std::string("DMNSV")) warnings += std::string("tar: warning: skipping header '") + flag + "'\n";
  expect_case({{"tar", "-xOf", d + "/t.tar"}, "abc", warnings, 0});
  run_result r = run_applet({"tar", "-tvf", d + "/t.tar"}, utc());
  EXPECT_EQ(r.out, "-rw-r--r-- 0/0         1 2020-09-13 12:26:40 nul\n"
                   "-rw-r--r-- 0/0         1 2020-09-13 12:26:40 contiguous\n"
                   "-rw-r--r-- 0/0         1 2020-09-13 12:26:40 last\n");
}

// pax and GNU archives of the peers with names of 100, 101, 255 and 4096
// bytes and long link targets list and extract as GNU tar has them.
TEST(Tar, ReadsPaxAndGnuArchivesOfThePeers) {
  std::string d = make_temp_dir();
  run_result made = sh("cd '" + d + "'\nmkdir src && cd src\n"
                       "for n in 100 101 255; do printf $n > \"$(printf 'a%.0s' $(seq 1 $n))\"; done\n"
                       "p=$(printf 'b%.0s' $(seq 1 200)); p=\"$p/$p/$p/$p/$p/$p/$p/$p/$p/$p/$p/$p/$p/$p/$p/$p/$p/$p/$p/$p\"\n"
                       "mkdir -p \"$p\" && printf deep > \"$p/$(printf 'c%.0s' $(seq 1 71))\"\n"
                       "ln -s \"$(printf 'l%.0s' $(seq 1 300))\" link\ntouch -h -d @1600000000 * \"$p\"/*\ncd ..\n"
                       "tar --format=pax -cf pax.tar src\ntar --format=gnu -cf gnu.tar src\n"
                       "bsdtar --format=pax -cf bsd.tar src\nbsdtar --format=gnutar -cf bsdgnu.tar src");
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* archive : {"pax.tar", "gnu.tar", "bsd.tar", "bsdgnu.tar"}) {
    SCOPED_TRACE(archive);
    std::string a = d + "/" + archive;
    run_result ours = run_applet({"tar", "-tf", a});
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.out, run_command({"tar", "-tf", a}).out);
    run_result verbose = run_applet({"tar", "-tvf", a}, utc());
    EXPECT_NE(verbose.out.find(" 2020-09-13 12:26:40 src/link -> " + std::string(300, 'l') + "\n"), std::string::npos)
        << verbose.out;
    ASSERT_EQ(sh("cd '" + d + "' && rm -rf ours gnu && mkdir ours gnu && tar -xf " + archive + " -C gnu").status, 0);
    run_result x = run_applet({"tar", "-xf", a, "-C", d + "/ours"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(tree(d + "/ours"), tree(d + "/gnu"));
  }
}

// Extended headers that lie: each is an error for its member, the
// members after it are read, unknown keywords pass silently, and a
// global header holds for every member after it.
TEST(Tar, BadExtendedHeadersFailTheirMemberOnly) {
  std::string d = make_temp_dir();
  run_result made = python(R"PY(
def pax(records, type=tarfile.XHDTYPE):
    return info('PaxHeaders/x', type=type, data=records)
def rec(key, value):
    body = b' %s=%s\n' % (key, value)
    n = len(body) + 1
    while len(str(n).encode() + body) != n: n += 1
    return str(n).encode() + body
members = [
    pax(rec(b'size', b'9223372036854775808')), info('huge', data=b'x'),
    pax(b'99 path=past\n'), info('past', data=b'y'),
    pax(rec(b'path', b'p' * (1 << 20))), info('long', data=b'z'),
    pax(rec(b'SCHILY.xattr.user.a', b'1') + rec(b'comment', b'hi') + rec(b'path', b'renamed')), info('ok', data=b'ok'),
    pax(rec(b'uname', b'someone') + rec(b'mtime', b'1234567890.5'), type=tarfile.XGLTYPE),
    pax(b'12 path=odd'), info('odd', data=b'o'),
    info('last', data=b'last'),
]
mk(sys.argv[1], members)
)PY", {d + "/bad.tar"});
  ASSERT_EQ(made.status, 0) << made.err;
  run_result r = run_applet({"tar", "-tvf", d + "/bad.tar"}, utc());
  EXPECT_EQ(r.out, "-rw-r--r-- 0/0         2 2020-09-13 12:26:40 renamed\n"
                   "-rw-r--r-- 0/0         4 2009-02-13 23:31:30 last\n");
  EXPECT_EQ(r.err, "tar: huge: malformed extended header\n"
                   "tar: past: malformed extended header\n"
                   "tar: long: extended header too long\n"
                   "tar: odd: malformed extended header\n");
  EXPECT_EQ(r.status, 1);
}

// Control bytes and newlines in names are listed escaped, as GNU tar does.
TEST(Tar, ListingEscapesControlBytes) {
  std::string d = make_temp_dir();
  ASSERT_EQ(python("mk(sys.argv[1], [info('a\\nb'), info('c\\x1b[2Jd'), info('e\\\\f'), info('g\\th'),"
                   " info('l', type=tarfile.SYMTYPE, linkname='x\\ny')])", {d + "/e.tar"}).status, 0);
  run_result r = run_applet({"tar", "-tf", d + "/e.tar"});
  EXPECT_EQ(r.out, run_command({"tar", "-tf", d + "/e.tar"}).out);
  EXPECT_EQ(r.out, "a\\nb\nc\\033[2Jd\ne\\\\f\ng\\th\nl\n");
  r = run_applet({"tar", "-tvf", d + "/e.tar"}, utc());
  EXPECT_NE(r.out.find(" l -> x\\ny\n"), std::string::npos) << r.out;
}
