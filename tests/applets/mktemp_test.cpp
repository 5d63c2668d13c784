// mktemp: where the file or directory goes (-p, -t, TMPDIR, the template
// as given), its mode, that it is new each time, and the refusals.
#include "tests/applets/files_fixture.h"

TEST(Mktemp, PlacesModesAndRefusals) {
  std::string d = make_temp_dir();
  run_result r = script_in(d, R"SH(
mkdir t p
shape() { sed -E "s#^$PWD/##; s/[A-Za-z0-9]{$2}\$/R/" <<< "$1"; }
f=$(TMPDIR=$PWD/t run mktemp); shape "$f" 10; stat -c '%a %F' "$f"
f=$(TMPDIR=$PWD/t run mktemp -d); shape "$f" 10; stat -c '%a %F' "$f"
f=$(run mktemp -p p); shape "$f" 10
f=$(run mktemp -p "$PWD/p" a.XXX); shape "$f" 3
f=$(TMPDIR=$PWD/t run mktemp -t -p p b.XXXX); shape "$f" 4
f=$(TMPDIR= run mktemp -t -p p c.XXXX); shape "$f" 4
f=$(run mktemp here.XXXXXX); shape "$f" 6; [ -f "$f" ] && echo "here"
for i in $(seq 200); do run mktemp -p p x.XXX; done | sort | uniq -d | wc -l
ls p | grep -c '^x\.'
run mktemp -p p aXX; echo "status $?"
run mktemp -p nowhere; echo "status $?"
run mktemp -q -p nowhere; echo "status $?"
)SH");
  EXPECT_EQ(r.out,
            "t/tmp.R\n600 regular empty file\nt/tmp.R\n700 directory\np/tmp.R\np/a.R\nt/b.R\np/c.R\nhere.R\nhere\n"
            "0\n200\nstatus 1\nstatus 1\nstatus 1\n");
  EXPECT_EQ(r.err,
            "mktemp: too few X's in template 'aXX'\n"
            "mktemp: failed to create file via template 'nowhere/tmp.XXXXXXXXXX': No such file or directory\n");
}
