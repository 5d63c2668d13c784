// What the tests of the decoders (gzip, bunzip2, xzcat) share: a bash
// function that damages a small compressed file in every way and checks
// that the decoder says so.
#pragma once
#include <initializer_list>
#include <string>
#include "tests/applets/harness.h"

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

// The shell variables of run PART of the damage check: every position
// natively; under an emulator, where each run of the decoder costs some
// tens of milliseconds, every fourth one (the same code, built for
// another machine).
inline std::string damage_part_vars(int part) {
  int stride = emulator_prefix().empty() ? 1 : 4;
  return "PART=" + std::to_string(part * stride) + " PARTS=" + std::to_string(damage_parts * stride) + "\n";
}

// Runs a bash script in a fresh directory (TZ=UTC, LC_ALL=C) with
// t_NAME running each applet named, damage_check, and small inputs made:
// empty, one (a byte), rnd (incompressible) and text (40 000 lines that
// end in line_end).
inline run_result codec_script(std::initializer_list<const char*> applets, const char* line_end,
                               const std::string& body) {
  std::string names;
  for (const char* a : applets) names += std::string(names.empty() ? "" : " ") + a;
  std::string prelude = "set -e\nfor a in " + names +
                        "; do eval \"t_$a() { \\$EMU \\\"\\$APPLETS/$a\\\" \\\"\\$@\\\"; }\"; done\n"
                        ": > empty; printf x > one\nhead -c 70000 /dev/urandom > rnd\n"
                        "seq 1 40000 | sed 's/$/" + line_end + "/' > text\n";
  run_options opts;
  opts.cwd = make_temp_dir();
  opts.env = {"APPLETS=" + applet_links_dir(applets), "EMU=" + join_words(emulator_prefix()), "LC_ALL=C", "TZ=UTC"};
  return run_command({"bash", "-c", prelude + damage_check_sh + body}, opts);
}
