// bunzip2 and bzcat against bzip2: its files at both ends of the block
// sizes, several streams, the file rules, and damaged input (every
// truncation and every flipped bit of a small file an error, or the
// original when the bit does not matter).
#include <string>
#include "tests/applets/codec_fixture.h"
#include "tests/applets/harness.h"

namespace {

using std::string;

// Also same: 900 000 times one byte.
run_result script(const string& body) {
  return codec_script({"bunzip2", "bzcat"}, " lines of text", "head -c 900000 /dev/zero | tr '\\0' a > same\n" + body);
}

TEST(Bunzip2, ReadsWhatBzip2Writes) {
  run_result r = script(R"SH(
for f in empty one rnd text same; do
  for l in 1 9; do bzip2 -$l -c $f > $f.bz2; t_bzcat $f.bz2 | cmp -s - $f || echo "$f -$l"; done
done
{ bzip2 -c text; bzip2 -c one; } > two.bz2; t_bzcat two.bz2 | cmp -s - <(cat text one) || echo "two streams"
t_bzcat < rnd.bz2 | cmp -s - rnd || echo "pipe"
cp text.bz2 t.bz2; t_bunzip2 t.bz2; [ ! -e t.bz2 ] && cmp t text && echo replaced
bzip2 -c one > a.tbz2; t_bunzip2 -k a.tbz2; ls a.*
set +e
t_bunzip2 t.bz2; echo "status $?"
t_bunzip2 one; echo "status $?"
t_bzcat one; echo "status $?"
{ cat one.bz2; printf junk; } > j.bz2; t_bzcat j.bz2; echo " status $?"
)SH");
  EXPECT_EQ(r.out, "replaced\na.tar\na.tbz2\nstatus 1\nstatus 2\nstatus 1\nx status 2\n") << r.err;
  EXPECT_EQ(r.err,
            "bunzip2: t.bz2: No such file or directory\n"
            "bunzip2: one: unknown suffix -- ignored\n"
            "bzcat: one: not in bzip2 format\n"
            "bzcat: j.bz2: trailing garbage ignored\n");
}

TEST(Bunzip2, DamagedInputIsAnErrorNeverAWrongSuccess) {
  for (int part = 0; part < damage_parts; part++) {
    SCOPED_TRACE(part);
    std::string parts = damage_part_vars(part);
    run_result r = script(parts + R"SH(
head -c 300 text > s; bzip2 -c s > s.bz2
damage_check t_bzcat s.bz2 s "$PART" "$PARTS"
echo done
)SH");
    EXPECT_EQ(r.out, "done\n") << r.err;
  }
}

}  // namespace
