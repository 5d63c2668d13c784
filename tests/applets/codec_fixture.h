// What the tests of the decoders (gzip, bunzip2, xzcat) share: a bash
// function that damages a small compressed file in every way and checks
// that the decoder says so.
#pragma once

// damage_check DECODER PACKED ORIGINAL PART PARTS: each prefix of PACKED
// ends with status 1; each flipped bit with status 1 or 2 or, where the
// bit does not matter, the original with status 0. Prints what breaks
// the rules. It takes the cases numbered PART modulo PARTS, so that a
// test can split them over runs that each stay well within their bound.
inline constexpr const char* damage_check_sh = R"SH(
damage_check() {
  local decode=$1 packed=$2 original=$3 part=$4 parts=$5 size i st
  size=$(stat -c %s "$packed")
  for ((i = part; i < size; i += parts)); do
    head -c $i "$packed" > cut.damaged
    set +e; $decode cut.damaged > out.damaged 2> /dev/null; st=$?; set -e
    [ $st = 1 ] || echo "cut at $i: status $st"
  done
  python3 - "$packed" $part $parts <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
for i in range(int(sys.argv[2]), len(data) * 8, int(sys.argv[3])):
    b = bytearray(data); b[i // 8] ^= 1 << (i % 8)
    open('flip%d.damaged' % i, 'wb').write(b)
PY
  for ((i = part; i < size * 8; i += parts)); do
    set +e; $decode flip$i.damaged > out.damaged 2> /dev/null; st=$?; set -e
    if [ $st = 0 ]; then cmp -s out.damaged "$original" || echo "bit $i: wrong output, status 0"; fi
    [ $st -le 2 ] || echo "bit $i: status $st"
    rm flip$i.damaged
  done
}
)SH";

// How many runs the damage check is split over.
inline constexpr int damage_parts = 4;
