// Path joining, string lists, line reading, terminal size and descriptor
// set-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include "core/reader.h"
#include "core/tessera.h"

// Each test gives core helpers fixed input, ordinary cases beside empty, null and malformed ones,
// and compares the result with a known one. The tests share no variables, but some touch state of
// the whole process, so environment variables are cleared again and the standard descriptors are
// closed only in a forked child. Strings returned on the heap are freed by the test that asked for
// them.
TEST(Paths, JoinPath) {
  struct row {
    const char *dir, *name, *want;
  };
  const row rows[] = {{"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "//b", "a/b"},
                      {nullptr, "b", "/b"}, {"", "b", "/b"}, {"/", "/", "/"}};
  for (const row& r : rows) {
    char* got = join_path(r.dir, r.name);
    EXPECT_STREQ(got, r.want) << (r.dir ? r.dir : "(null)") << " + " << r.name;
    free(got);
  }
  // Exactly "." and ".." give null; three dots are an ordinary name and are joined.
  EXPECT_EQ(join_path_skip_dots("a", "."), nullptr);
  EXPECT_EQ(join_path_skip_dots("a", ".."), nullptr);
  char* p = join_path_skip_dots("a", "...");
  EXPECT_STREQ(p, "a/...");
  free(p);
}

TEST(Paths, LastComponent) {
  EXPECT_STREQ(after_last_slash("a/b/"), "");
  EXPECT_STREQ(path_last_component("/"), "/");
  EXPECT_STREQ(path_last_component("/usr/bin/ls"), "ls");
  char buf[] = "a/b//";
  EXPECT_STREQ(path_last_component_strip(buf), "b");
  char root[] = "///";
  EXPECT_STREQ(path_last_component_strip(root), "/");
  EXPECT_EQ(ends_with_char("", '/'), nullptr);
  EXPECT_EQ(ends_with_char(nullptr, '/'), nullptr);
}

TEST(StringLists, KeepOrderAndPop) {
  string_list* list = nullptr;
  char a[] = "a", b[] = "b", c[] = "c";
  // b and c are appended and a goes in front, so popping from the head gives a, b, c and then
  // null.
  string_list_append(&list, b);
  string_list_append(&list, c);
  string_list_prepend(&list, a);
  EXPECT_STREQ(string_list_pop(&list), "a");
  EXPECT_STREQ(string_list_pop(&list), "b");
  EXPECT_STREQ(string_list_pop(&list), "c");
  EXPECT_EQ(string_list_pop(&list), nullptr);
}

TEST(PackedTables, Lookups) {
  // The literal's own terminator after the last \0 forms an empty string that ends the table, so
  // looking up "" must give -1 and not 3.
  static const char table[] = "netmask\0inet\0inet6\0";
  EXPECT_EQ(index_in_strings(table, "inet"), 1);
  EXPECT_EQ(index_in_strings(table, "in"), -1);
  EXPECT_EQ(index_in_strings(table, "inet6"), 2);
  EXPECT_EQ(index_in_strings(table, "inet6x"), -1);
  EXPECT_EQ(index_in_strings(table, "netmasks"), -1);
  EXPECT_EQ(index_in_strings(table, ""), -1);
  // Both inet and inet6 begin with "in"; the first match, index 1, wins.
  EXPECT_EQ(index_of_prefix(table, "in"), 1);
  EXPECT_EQ(index_of_prefix(table, ""), -1);
  EXPECT_STREQ(nth_string(table, 2), "inet6");
}

TEST(Streams, ReadLineChomp) {
  FILE* f = tmpfile();
  std::string text = "one\n\nlong" + std::string(6000, 'x') + "\nnul" + std::string(1, 0) + "after\nlast";
  fwrite(text.data(), 1, text.size(), f);
  // The reader works on the descriptor, so rewind must first flush stdio's buffer to the file and
  // move the offset back to 0.
  rewind(f);
  reader in(fileno(f));
  // A NUL ends a line just as a newline does, so "nul" and "after" come apart, and the last line
  // needs neither.
  const std::string want[] = {"one", "", "long" + std::string(6000, 'x'), "nul", "after", "last"};
  for (const std::string& w : want) {
    char* line = read_line_chomp(in);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line, w);
    free(line);
  }
  EXPECT_EQ(read_line_chomp(in), nullptr);
  in.release();
  fclose(f);
}

TEST(Terminal, PipeFallsBackToEnvironmentThenDefaults) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // A value inherited from the environment of the test run would hide the defaults.
  unsetenv("COLUMNS");
  unsetenv("LINES");
  unsigned w = 0, h = 0;
  get_terminal_size(p[0], &w, &h);
  EXPECT_EQ(w, 80u);
  EXPECT_EQ(h, 24u);
  setenv("COLUMNS", "132", 1);
  setenv("LINES", "1", 1);  // out of range: the default
  get_terminal_size(p[0], &w, &h);
  EXPECT_EQ(w, 132u);
  EXPECT_EQ(h, 24u);
  unsetenv("COLUMNS");
  unsetenv("LINES");
  close(p[0]);
  close(p[1]);
}

// With 0, 1 and 2 closed, all three end up on /dev/null.
TEST(Daemonize, NoForkOpensStandardDescriptors) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(0);
    close(1);
    close(2);
    daemonize_no_fork();
    struct stat null_st, st;
    if (stat("/dev/null", &null_st)) _exit(10);
    for (int fd = 0; fd < 3; fd++) {
      // The exit code tells the parent which check failed: 11 to 13 for a descriptor that is not
      // open, 20 to 22 for one on another device.
      if (fstat(fd, &st)) _exit(11 + fd);
      if (st.st_rdev != null_st.st_rdev) _exit(20 + fd);
    }
    _exit(0);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
