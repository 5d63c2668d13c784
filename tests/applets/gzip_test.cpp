// gzip, gunzip and zcat against GNU gzip: every level both ways on
// empty, tiny, incompressible and text files, several members, the file
// rules (names, suffixes, modes and times kept, refusals), listing and
// testing, and damaged input: every truncation and every flipped bit of
// a small file is an error or gives the original, never a wrong output
// with success.
#include <string>
#include "tests/applets/codec_fixture.h"
#include "tests/applets/harness.h"

namespace {

using std::string;

run_result script(const string& body) {
  return codec_script({"gzip", "gunzip", "zcat"}, " lines of text, some repeated words words words", body);
}

TEST(Gzip, RoundTripsWithGnuGzipAtEveryLevel) {
  run_result r = script(R"SH(
for f in empty one rnd text; do
  for l in 1 2 3 4 5 6 7 8 9; do
    t_gzip -$l -c $f > ours.gz
    gzip -dc ours.gz | cmp -s - $f || echo "gzip cannot read ours: $f -$l"
    gzip -$l -c $f > peer.gz
    t_zcat peer.gz | cmp -s - $f || echo "we cannot read gzip's: $f -$l"
  done
  # The size at the default level is within 1 % of gzip's.
  ours=$(t_gzip -c $f | wc -c); peer=$(gzip -c $f | wc -c)
  [ $((ours * 100)) -le $((peer * 101)) ] || echo "$f: $ours bytes against $peer"
done
# Members one after another, and zeros after the last, read as one.
{ gzip -c text; t_gzip -c one; printf '\0\0\0'; } > two.gz
t_gunzip -c two.gz | cmp -s - <(cat text one) || echo "two members"
t_gzip -c < rnd | t_gunzip | cmp -s - rnd || echo "pipe"
# -n leaves the name and time out, as gzip -n does.
[ "$(t_gzip -n -c text | od -An -tx1 -N10)" = "$(gzip -n -c text | od -An -tx1 -N10)" ] || echo "-n header"
echo done
)SH");
  EXPECT_EQ(r.out, "done\n") << r.err;
  EXPECT_EQ(r.status, 0);
}

TEST(Gzip, ReplacesFilesKeepingModeAndTimes) {
  run_result r = script(R"SH(
cp text a; chmod 640 a; touch -d '2020-02-03 04:05:06' a
t_gzip a; [ ! -e a ] && stat -c '%n %a %y' a.gz
t_gunzip a.gz; [ ! -e a.gz ] && stat -c '%n %a %y' a && cmp a text
t_gzip -k -9 a; [ -e a ] && [ -e a.gz ] && echo kept
set +e
t_gzip a; echo "status $?"            # a.gz is there
t_gzip a.gz; echo "status $?"         # already has the suffix
t_gunzip a; echo "status $?"          # no suffix
mkdir dir; t_gzip dir; echo "status $?"
t_gzip missing; echo "status $?"
set -e
t_gzip -f a; echo "forced $?"
cp a.gz b.tgz; t_gunzip b.tgz; ls b.tar
# -N takes the name (its last component) and the time from the header.
mv a.gz other.gz; t_gunzip -N other.gz; stat -c '%n %y' a
mkdir -p r/s; cp one r/s/x; cp one r/y; t_gzip -r r; find r -type f | sort
)SH");
  EXPECT_EQ(r.out,
            "a.gz 640 2020-02-03 04:05:06.000000000 +0000\n"
            "a 640 2020-02-03 04:05:06.000000000 +0000\n"
            "kept\n"
            "status 2\nstatus 2\nstatus 2\nstatus 2\nstatus 1\n"
            "forced 0\n"
            "b.tar\n"
            "a 2020-02-03 04:05:06.000000000 +0000\n"
            "r/s/x.gz\nr/y.gz\n")
      << r.err;
  EXPECT_EQ(r.err,
            "gzip: a.gz already exists;\tnot overwritten\n"
            "gzip: a.gz already has .gz suffix -- unchanged\n"
            "gunzip: a: unknown suffix -- ignored\n"
            "gzip: dir is a directory -- ignored\n"
            "gzip: missing: No such file or directory\n");
}

TEST(Gzip, ListsTestsAndPassesThrough) {
  run_result r = script(R"SH(
gzip -k text; t_gzip -l text.gz; gzip -l text.gz | tail -n 1
t_gzip -t text.gz && echo tested
printf 'plain\n' | t_zcat -f
printf 'plain\n' > p; t_zcat -f p
set +e
{ cat text.gz; printf 'junk'; } > j.gz; t_zcat j.gz | cmp -s - text; echo "garbage $?"; t_zcat j.gz > /dev/null; echo "status $?"
t_zcat p; echo "status $?"
t_zcat < text > /dev/null; echo "status $?"
t_zcat text.gz > /dev/full; echo "full $?"
)SH");
  run_result sizes = script("gzip -k text; gzip -l text.gz | tail -n 1");
  EXPECT_EQ(r.out,
            "         compressed        uncompressed  ratio uncompressed_name\n" + sizes.out + sizes.out +
                "tested\nplain\nplain\ngarbage 0\nstatus 2\nstatus 1\nstatus 1\nfull 1\n")
      << r.err;
  EXPECT_EQ(r.err,
            "zcat: j.gz: decompression OK, trailing garbage ignored\n"
            "zcat: j.gz: decompression OK, trailing garbage ignored\n"
            "zcat: p: not in gzip format\n"
            "zcat: stdin: not in gzip format\n"
            "zcat: write error: No space left on device\n");
}

// Each prefix of a small file is an error; each flipped bit is an error
// or, where it falls in a field that does not matter (the time, the
// flags of the compressor), the same output.
TEST(Gzip, DamagedInputIsAnErrorNeverAWrongSuccess) {
  for (int part = 0; part < damage_parts; part++) {
    SCOPED_TRACE(part);
    std::string parts = damage_part_vars(part);
    run_result r = script(parts + R"SH(
head -c 400 text > s; gzip -9 -c s > s.gz
damage_check t_zcat s.gz s "$PART" "$PARTS"
# An ISIZE that lies.
python3 - s.gz <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read()); b[-1] ^= 1
open('lie.gz', 'wb').write(b)
PY
set +e; t_zcat lie.gz > /dev/null; echo "lie $?"
echo done
)SH");
    EXPECT_EQ(r.out, "lie 1\ndone\n") << r.err;
  }
}

}  // namespace
