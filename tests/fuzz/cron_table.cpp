// The crontab line parser. Input: a byte whose bit 0 asks for the user
// field, then the table. Every view a line hands back lies inside the
// line, a job has a command and a schedule bit only where its field allows.
#include "sysadmin/cron_table.h"
#include <stdint.h>
#include <initializer_list>
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  view table((const char*)data + 1, size - 1);
  for_each_cron_line(table, data[0] & 1, [&](unsigned, const cron_line& line) {
    for (view v : {line.user, line.command, line.name, line.value})
      FUZZ_CHECK(!v.len || (v.ptr >= table.ptr && v.end() <= table.end()));
    if (line.kind == cron_line::job) {
      FUZZ_CHECK(line.command.len);
      FUZZ_CHECK(!(line.when.minutes >> 60) && !(line.when.hours >> 24) && !(line.when.days & 1));
      FUZZ_CHECK(!(line.when.months & 1) && !(line.when.months >> 13) && !(line.when.weekdays >> 7));
    }
    if (line.kind == cron_line::bad) FUZZ_CHECK(line.error);
  });
  return 0;
}
