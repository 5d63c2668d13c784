// xzcat and unxz against xz: every preset, the three checks, several
// blocks and streams, the x86 and ARM branch filters on real programs,
// the file rules, and damaged input: every truncation and every flipped
// bit of a small file an error or the original, and an index that
// disagrees with its blocks.
#include <string>
#include "tests/applets/codec_fixture.h"
#include "tests/applets/harness.h"

namespace {

using std::string;

run_result script(const string& body) { return codec_script({"xzcat", "unxz"}, " lines of text", body); }

TEST(Xzcat, ReadsWhatXzWrites) {
  run_result r = script(R"SH(
for f in empty one rnd text; do
  for o in -0 -1 -2 -3 -4 -5 -6 -7 -8 -9 -9e --check=crc32 --check=crc64 --check=sha256 --check=none; do
    xz $o -c $f > $f.xz; t_xzcat $f.xz | cmp -s - $f || echo "$f $o"
  done
done
xz -T2 --block-size=64KiB -c text > blocks.xz; t_xzcat blocks.xz | cmp -s - text || echo blocks
{ xz -c text; xz -c one; } > two.xz; t_xzcat two.xz | cmp -s - <(cat text one) || echo "two streams"
{ xz -c one; head -c 8 /dev/zero; xz -c one; } > padded.xz; t_xzcat padded.xz | cmp -s - <(cat one one) || echo padding
for prog in /bin/ls /usr/arm-linux-gnueabihf/lib/libc.so.6 /usr/aarch64-linux-gnu/lib/libc.so.6; do
  [ -r $prog ] || continue
  for f in --x86 --arm; do
    xz $f --lzma2=preset=6 -c $prog > p.xz; t_xzcat p.xz | cmp -s - $prog || echo "$prog $f"
  done
done
cp text.xz t.xz; t_unxz t.xz; [ ! -e t.xz ] && cmp t text && echo replaced
xz -c one > a.txz; t_unxz -k a.txz; ls a.*
set +e
t_xzcat text; echo "status $?"
)SH");
  EXPECT_EQ(r.out, "replaced\na.tar\na.txz\nstatus 1\n") << r.err;
  EXPECT_EQ(r.err, "xzcat: text: not in xz format\n");
}

TEST(Xzcat, DamagedInputIsAnErrorNeverAWrongSuccess) {
  for (int part = 0; part < damage_parts; part++) {
    SCOPED_TRACE(part);
    std::string parts = damage_part_vars(part);
    run_result r = script(parts + R"SH(
head -c 300 text > s; xz -c s > s.xz
damage_check t_xzcat s.xz s "$PART" "$PARTS"
# Two blocks, and an index that lists the second with a wrong size.
xz -T2 --block-size=2000 -c text > b.xz
python3 - b.xz <<'PY'
import sys, struct, zlib
b = bytearray(open(sys.argv[1], 'rb').read())
back = (struct.unpack('<I', b[-8:-4])[0] + 1) * 4
start = len(b) - 12 - back
index = b[start:start + back]
# The records' last uncompressed size, one byte less (a one-byte varint
# is enough for the test's blocks of 2000 bytes: it is the byte before
# the padding), and the index's CRC made right again.
end = back - 4
while index[end - 1] == 0: end -= 1
index[end - 1] ^= 1
index[-4:] = struct.pack('<I', zlib.crc32(bytes(index[:-4])))
b[start:start + back] = index
open('lie.xz', 'wb').write(b)
PY
set +e; t_xzcat lie.xz > /dev/null 2> err; echo "index $?"; cat err
echo done
)SH");
    EXPECT_EQ(r.out, "index 1\nxzcat: lie.xz: invalid compressed data--format violated\ndone\n") << r.err;
  }
}

}  // namespace
