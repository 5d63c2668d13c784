// tar -c against GNU tar and bsdtar: a tree with long names, deep paths,
// hard links, long symbolic link targets, fifos and (as root) devices is
// extracted by both as it was; pax headers for what ustar cannot hold;
// gzip through the process both ways and the compressed archives of the
// peers read by their contents; files that change while read.
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;

// A bash script in a fresh directory with t_tar running the applet and a
// tree in src (every kind of member), and tree_of DIR printing what a
// tree holds.
run_result script(const string& body) {
  static const string prelude = R"SH(
set -e
t_tar() { $EMU "$APPLETS/tar" "$@"; }
tree_of() {
  (cd "$1" && find . -mindepth 1 -printf '%p %y %m %U %G %s %l\n' | sed 's/ [0-9]* \(\/\|[^ ]*\)$/ \1/;' | sort &&
   find . -type f -exec md5sum {} + | sort)
}
long=$(printf '%0150d' 0)
mkdir -p src/sub "src/$long/$long/deep/er"
printf hello > src/a; ln src/a src/sub/hard; ln -s ../a src/sub/sym
head -c 70000 /dev/urandom > src/sub/random; : > src/empty
ln -s "$(printf 't%.0s' $(seq 1 150))" src/longlink
printf x > "src/$long/$long/deep/er/$(printf 'n%.0s' $(seq 1 200))"
mkfifo src/fifo
if [ "$(id -u)" = 0 ]; then mknod src/null c 1 3; mknod src/blk b 7 200; chown 12345:54321 src/a; fi
touch -h -d '2021-03-04 05:06:07' src/* src/sub/*
)SH";
  run_options opts;
  opts.cwd = make_temp_dir();
  opts.env = {"APPLETS=" + applet_links_dir({"tar"}), "EMU=" + join_words(emulator_prefix()), "LC_ALL=C", "TZ=UTC"};
  return run_command({"bash", "-c", prelude + body}, opts);
}

TEST(TarCreate, PeersExtractWhatWasArchived) {
  run_result r = script(R"SH(
want=$(tree_of src)
t_tar -cf ours.tar src
for peer in "tar -xf" "bsdtar -xf"; do
  rm -rf out && mkdir out && $peer ours.tar -C out
  [ "$(tree_of out/src)" = "$want" ] || { echo "$peer differs:"; diff <(echo "$want") <(tree_of out/src) || true; }
done
# The listing shows the hard link as a link, the long names whole.
tar -tvf ours.tar | grep -c 'link to src/a'
tar -tf ours.tar | grep -c nnnnnnnnnn
# And our own reader takes it back.
rm -rf out && mkdir out && t_tar -xf ours.tar -C out && [ "$(tree_of out/src)" = "$want" ] && echo "read back"
[ $(($(stat -c %s ours.tar) % 10240)) = 0 ] && echo "whole records"
)SH");
  EXPECT_EQ(r.out, "1\n1\nread back\nwhole records\n") << r.err;
  EXPECT_EQ(r.status, 0);
}

TEST(TarCreate, GzipBothWaysAndCompressedPeerArchives) {
  run_result r = script(R"SH(
want=$(tree_of src)
t_tar -czf ours.tgz src
gzip -t ours.tgz && echo "gzip takes it"
rm -rf out && mkdir out && tar -xzf ours.tgz -C out && [ "$(tree_of out/src)" = "$want" ] && echo "gnu tar -z"
tar -czf peer.tgz src; tar -cjf peer.tbz src; tar -cJf peer.txz src
for a in peer.tgz peer.tbz peer.txz; do
  [ "$(t_tar -tf $a)" = "$(tar -tf $a)" ] || echo "$a listed differently"
  rm -rf out && mkdir out && t_tar -xf $a -C out && [ "$(tree_of out/src)" = "$want" ] || echo "$a extracted differently"
  [ "$(t_tar -tf - < $a)" = "$(tar -tf $a)" ] || echo "$a from a pipe"
done
[ "$(t_tar -cf - src | t_tar -tf - | sort)" = "$(tar -tf peer.tgz | sort)" ] && echo "through a pipe"
# A damaged compressed archive is an error.
head -c 300 peer.tgz > cut.tgz
set +e; t_tar -tf cut.tgz > /dev/null 2> err; echo "cut $?"; cat err
)SH");
  EXPECT_EQ(r.out, "gzip takes it\ngnu tar -z\nthrough a pipe\ncut 1\ntar: unexpected end of file\n") << r.err;
}

// Names of 100, 101, 255 and 4096 bytes, link targets over 100, ids and
// sizes past the ustar fields: GNU tar lists each as it was written.
TEST(TarCreate, PaxHeadersForWhatUstarCannotHold) {
  run_result r = script(R"SH(
mkdir p && cd p
for n in 100 101 255; do printf x > "$(printf 'a%.0s' $(seq 1 $n))"; done
d=$(printf 'b%.0s' $(seq 1 200)); mkdir -p "$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d"
touch "$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/file"
ln -s "$(printf 'c%.0s' $(seq 1 300))" link
touch -d '@-100' old
cd ..
t_tar -cf p.tar p
[ "$(tar -tvf p.tar | LC_ALL=C sort)" = "$(tar -cf - p | tar -tvf - | LC_ALL=C sort)" ] && echo same
bsdtar -tf p.tar | awk '{ print length($0) }' | sort -n | tail -n 1
# An 8 GiB file (sparse) gets its size in a pax record.
truncate -s 8589934593 big
t_tar -cf - big | head -c 4096 | tar -tvf - 2> /dev/null | awk '{ print $3 }'
)SH");
  EXPECT_EQ(r.out, "same\n4026\n8589934593\n") << r.err;
}

// A file that is longer than its size said (as /proc's) is cut to it;
// one that is shorter (as /sys's) padded: each with a warning, status 1.
TEST(TarCreate, FilesThatChangeWhileRead) {
  run_result r = script(R"SH(
set +e
t_tar -cf g.tar /proc/self/status 2> err; echo "grew $?"; sed 's/^/  /' err
tar -tvf g.tar | awk '{ print $3 }'
f=/sys/kernel/mm/transparent_hugepage/enabled
if [ -r $f ] && [ "$(stat -c %s $f)" -gt "$(wc -c < $f)" ]; then
  t_tar -cf s.tar $f 2> err; echo "shrank $?"; grep -c 'shrank by' err; tar -xOf s.tar | tr -d '\0' | cmp - $f && echo padded
else
  echo "shrank 1"; echo 1; echo padded
fi
)SH");
  EXPECT_EQ(r.out,
            "grew 1\n  tar: removing leading '/' from member names\n"
            "  tar: /proc/self/status: file changed as we read it\n0\nshrank 1\n1\npadded\n")
      << r.err;
}

TEST(TarCreate, SelectsAndRefuses) {
  run_result r = script(R"SH(
t_tar -cf x.tar --exclude='*.o' --exclude sub -C src . 2> /dev/null
touch src/a.o
t_tar -cf x.tar --exclude='*.o' --exclude=sub src; t_tar -tf x.tar | grep -c 'sub\|\.o' || true
printf 'src/a\nsrc/empty\n' > names; t_tar -cf n.tar -T names; t_tar -tf n.tar
printf '*empty\n' > ex; t_tar -cf n.tar -X ex -T names; t_tar -tf n.tar
t_tar -cvf v.tar src/a src/empty
t_tar -chf h.tar src/sub/sym; tar -tvf h.tar | cut -c1
set +e
t_tar -cf e.tar; echo "empty $?"
t_tar -cf src/self.tar src 2>&1 | grep -c 'file is the archive'
t_tar -cf m.tar src/missing src/a; echo "missing $?"; t_tar -tf m.tar
)SH");
  EXPECT_EQ(r.out,
            "0\nsrc/a\nsrc/empty\nsrc/a\nsrc/a\nsrc/empty\n-\nempty 1\n1\nmissing 1\nsrc/a\n")
      << r.err;
  EXPECT_NE(r.err.find("tar: cowardly refusing to create an empty archive\n"), string::npos) << r.err;
  EXPECT_NE(r.err.find("tar: src/missing: No such file or directory\n"), string::npos) << r.err;
}

}  // namespace
