// printf_main, called in-process the way the shell calls its built-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "core/applets.h"
#include "core/messages.h"

// Calls printf_main inside the test process with its output descriptors redirected, then compares
// the exact bytes and the returned status with the expected ones. The table test and the width
// test go through run_printf, which captures both outputs in temporary files and hands them to
// read_back. The last two tests redirect descriptor 1 themselves, because one must keep its own
// format array and the other needs an output that fails. The tests share the process's stdout
// buffer and descriptors, so pending text is flushed before descriptor 1 is changed.
struct printf_run {
  std::string out, err;
  int status;
};

// Takes over f: closing a tmpfile also deletes it. Appending by byte count keeps NUL bytes, which
// the row for %c with an empty argument relies on.
static std::string read_back(FILE* f) {
  std::string text;
  // Descriptor 1 or 2 was a duplicate of this file's descriptor and shared its offset, which now
  // stands after the captured output.
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

// Runs printf with descriptors 1 and 2 sent to temporary files, then puts
// them back.
static printf_run run_printf(std::vector<std::string> args) {
  applet_name = "printf";
  std::vector<char*> argv{const_cast<char*>("printf")};
  // These pointers lead into the by-value args, which is not resized and lives until the function
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  // Text still buffered from before would otherwise land in the captured output.
  fflush(stdout);
  int saved_out = dup(1), saved_err = dup(2);
  dup2(fileno(out), 1);
  dup2(fileno(err), 2);
  // The count leaves out the closing null, so empty args give an argc of 1.
  int status = printf_main((int)argv.size() - 1, argv.data());
  // Must come before descriptor 1 is restored, or buffered output would miss the temporary file.
  fflush(stdout);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  return {read_back(out), read_back(err), status};
}

// The args leave out the program name. The texts are std::string so that an expected output can
// contain a NUL.
struct printf_case {
  std::vector<std::string> args;
  std::string out, err;
  int status;
};

TEST(Printf, Cases) {
  const std::string usage = "printf: usage: printf FORMAT [ARGUMENT...]\n";
  // A doubled backslash reaches printf as one, so printf itself must interpret the escape. The
  // format repeats while arguments remain: four arguments to "%d %s\n" give two lines.
  const printf_case cases[] = {
      {{"%d %s\\n", "1", "a", "2", "b"}, "1 a\n2 b\n", "", 0},
      {{"plain\\n", "x", "y"}, "plain\n", "", 0},
      {{"%s %s\\n", "a"}, "a \n", "", 0},
      {{"%5.2f", "3.14159"}, " 3.14", "", 0},
      {{"%x", "-1"}, "ffffffffffffffff", "", 0},
      {{"%o %u %X %#x", "8", "-1", "255", "255"}, "10 18446744073709551615 FF 0xff", "", 0},
      {{"%d %d %i", "'A", "\"B", "0x10"}, "65 66 16", "", 0},
      {{"%d %d", "010", "-7"}, "8 -7", "", 0},
      {{"%ld %hd %zu %Lf", "5", "6", "7", "1.5"}, "5 6 7 1.500000", "", 0},
      {{"%05d|%-4d|%+d|% d", "42", "1", "2", "3"}, "00042|1   |+2| 3", "", 0},
      {{"%5s|%-5s|%.3s", "a", "b", "abcdef"}, "    a|b    |abc", "", 0},
      {{"%*d|%-*d|%.*d", "4", "1", "3", "2", "3", "7"}, "   1|2  |007", "", 0},
      {{"%*d|%.*d", "-3", "1", "-2", "5"}, "1  |5", "", 0},
      {{"%c%c|", "hello", "x"}, "hx|", "", 0},
      {{"%c", ""}, std::string("\0", 1), "", 0},
      {{"%%%s%%", "x"}, "%x%", "", 0},
      {{"%b|%b", "a\\tb\\x41\\cz"}, "a\tbA\\cz|", "", 0},
      {{"\\x41\\q\\101\\"}, "A\\qA\\", "", 0},
      {{"a\\cb%s", "x"}, "a", "", 0},
      {{"%s\\c", "a", "b"}, "a", "", 0},
      {{"--", "%s", "x"}, "x", "", 0},
      // Bad numbers print 0 and fail at the end.
      {{"%d\\n", "1x"}, "0\n", "printf: 1x: invalid number\n", 1},
      {{"%d"}, "0", "printf: : invalid number\n", 1},
      {{"%d %d", " 1", "+1"}, "0 0", "printf:  1: invalid number\nprintf: +1: invalid number\n", 1},
      {{"%d", "99999999999999999999"}, "0", "printf: 99999999999999999999: invalid number\n", 1},
      {{"%e", "abc"}, "0.000000e+00", "printf: abc: invalid number\n", 1},
      {{"%*d", "x", "5"}, "5", "printf: x: invalid number\n", 1},
      // Bad conversions stop everything.
      {{"a%yb", "1"}, "a", "printf: %yb: invalid format\n", 1},
      {{"%-+5d", "3"}, "", "printf: %-+5d: invalid format\n", 1},
      {{"x%"}, "x", "printf: %: invalid format\n", 1},
      {{"%l"}, "", "printf: %l: invalid format\n", 1},
      {{"%5b", "x"}, "", "printf: %5b: invalid format\n", 1},
      // Widths and precisions above 1000000 are refused.
      {{"%999999999d", "1"}, "", "printf: %999999999d: invalid format\n", 1},
      {{"%.2147483647f", "1"}, "", "printf: %.2147483647f: invalid format\n", 1},
      {{"%.99999999999999999999s", "1"}, "", "printf: %.99999999999999999999s: invalid format\n", 1},
      {{"%*d", "1000001", "1"}, "1", "printf: 1000001: invalid number\n", 1},
      {{"%.*f", "2147483647", "1"}, "1", "printf: 2147483647: invalid number\n", 1},
      {{"%*d", "99999999999", "1"}, "1", "printf: 99999999999: invalid number\n", 1},
      {{}, "", usage, 2},
      {{"--"}, "", usage, 2},
  };
  for (const auto& c : cases) {
    printf_run r = run_printf(c.args);
    // An empty argument list has no first element to name the row by.
    std::string where = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.out, c.out) << where;
    EXPECT_EQ(r.err, c.err) << where;
    EXPECT_EQ(r.status, c.status) << where;
  }
}

// The limit itself is accepted: 999999 spaces and then the digit make 1000000 bytes.
TEST(Printf, LargestWidthIsPrinted) {
  printf_run r = run_printf({"%1000000d", "7"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 1000000u);
  EXPECT_EQ(r.out.back(), '7');
}

TEST(Printf, FormatTextIsLeftAlone) {
  // A writable array owned by the test, so a change made in place would show in the final
  // comparison; run_printf would hide it by passing its own copy.
  char format[] = "%ld|%hhd";
  char* argv[] = {const_cast<char*>("printf"), format, const_cast<char*>("1"),
                  const_cast<char*>("2"), nullptr};
  fflush(stdout);
  int saved = dup(1);
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  int status = printf_main(4, argv);
  dup2(saved, 1);
  close(saved);
  close(null_fd);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(format, "%ld|%hhd");
}

TEST(Printf, OutputFailures) {
  char* argv[] = {const_cast<char*>("printf"), const_cast<char*>("abc"), nullptr};
  fflush(stdout);
  int saved = dup(1);
  close(1);
  EXPECT_EQ(printf_main(2, argv), 1);  // descriptor 1 closed
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  dup2(full, 1);
  close(full);
  EXPECT_EQ(printf_main(2, argv), 1);  // the write fails
  // Drops text that could not be written, so that it does not appear on the real output once
  // descriptor 1 is back. The stream's error flag is sticky and needs clearing separately.
  __fpurge(stdout);
  clearerr(stdout);
  dup2(saved, 1);
  close(saved);
}
