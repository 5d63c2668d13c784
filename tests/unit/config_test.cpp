// The config-file tokenizer on small files: logical lines, comments,
// delimiters and the flag word.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "core/config.h"
#include "core/tessera.h"
#include "core/messages.h"

namespace {

using record = std::vector<std::string>;

// A case's flag word carries its field count in the low byte; the parser
// takes it as the size of the field array.
constexpr unsigned config_fields(unsigned max, unsigned min) { return max | config_min(min); }

class Config : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    applet_name = "cfg";
    char tmpl[] = "/tmp/config_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    unlink((dir + "/file").c_str());
    rmdir(dir.c_str());
  }
  std::string write_file(const std::string& content) {
    std::string path = dir + "/file";
    FILE* f = fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return path;
  }
  // Every record of the file; also checks that fields past the count are
  // null and notes the line number after each record.
  std::vector<record> read_all(const std::string& content, unsigned flags, const char* delims,
                               std::vector<unsigned>* line_numbers = nullptr) {
    config_parser* parser = config_open(write_file(content).c_str(), fopen_read);
    EXPECT_NE(parser, nullptr);
    std::vector<record> records;
    char* fields[8];
    unsigned max = flags & 0xff;
    for (int n, guard = 0; guard < 100 && (n = config_read_fields(parser, fields, flags & 0xff, flags & ~0xffu, delims)) > 0; guard++) {
      record r(fields, fields + n);
      for (unsigned i = (unsigned)n; i < max; i++) EXPECT_EQ(fields[i], nullptr);
      records.push_back(r);
      if (line_numbers) line_numbers->push_back(parser->line_number);
    }
    config_close(parser);
    return records;
  }
};

struct config_case {
  std::string content;
  const char* delims;
  unsigned flags;
  std::vector<record> want;
};

constexpr unsigned words = collapse_delimiters | trim_delimiters;

TEST_F(Config, Cases) {
  const config_case cases[] = {
      // An inittab line: empty id and runlevel, the command keeps its colon
      // and the blank before the comment.
      {"::respawn:/bin/sh -c 'a:b' #comment\n", "#:", config_fields(4, 0) | greedy_last_field,
       {{"", "", "respawn", "/bin/sh -c 'a:b' "}}},
      // Backslash-newline joins physical lines.
      {"ab\\\ncd\nef\n", "# \t", config_fields(4, 0) | words, {{"abcd"}, {"ef"}}},
      {"one \\\n two\n", "# \t", config_fields(4, 0) | words, {{"one", "two"}}},
      {"a\\", "#:", config_fields(4, 0), {{"a\\"}}},
      {"a\\\n", "#:", config_fields(4, 0), {{"a"}}},
      {"a\\b\n", "#:", config_fields(4, 0), {{"a\\b"}}},
      // One field: the first word.
      {"   one   two\n", "# \t", config_fields(1, 1) | words, {{"one"}}},
      // Only delimiters: one empty field, or skipped when trimming.
      {"   \t\n", "# \t", config_fields(1, 1) | collapse_delimiters, {{""}}},
      {"   \t\nx\n", "# \t", config_fields(1, 1) | words, {{"x"}}},
      {":::\n", "#:", config_fields(4, 0), {{"", "", ""}}},
      // Empty and comment lines are skipped; a comment also ends a field.
      {"\n# c\n  # indented\n\nx\n", "# ", config_fields(4, 0) | words, {{"x"}}},
      {"a:b#c:d\n", "#:", config_fields(4, 0), {{"a", "b"}}},
      {"a:b:#c\n", "#:", config_fields(4, 0), {{"a", "b"}}},
      // Delimiters in a row: empty fields unless collapsed.
      {"a::b\n", "#:", config_fields(4, 0), {{"a", "", "b"}}},
      {"a::b\n", "#:", config_fields(4, 0) | collapse_delimiters, {{"a", "b"}}},
      // At most max fields; without greedy the rest is dropped.
      {"a:b:c:d\n", "#:", config_fields(2, 0), {{"a", "b"}}},
      {"a:b:c:d\n", "#:", config_fields(2, 0) | greedy_last_field, {{"a", "b:c:d"}}},
      // Greedy with trimming drops the trailing delimiters of the last field.
      {"  x  rest of  line  # c\n", "# ", config_fields(2, 0) | words | greedy_last_field,
       {{"x", "rest of  line"}}},
      {"x    \n", "# ", config_fields(2, 0) | words | greedy_last_field, {{"x"}}},
      // No comment character: '#' is plain text.
      {"a #b\n", "", config_fields(2, 0), {{"a #b"}}},
      // A NUL byte ends a line; a last line needs no newline.
      {std::string("ab\0cd\nef", 8), "#:", config_fields(4, 0), {{"ab"}, {"cd"}, {"ef"}}},
      {"", "#:", config_fields(4, 0), {}},
  };
  for (const config_case& c : cases) {
    SCOPED_TRACE("content '" + c.content + "' delims '" + c.delims + "'");
    EXPECT_EQ(read_all(c.content, c.flags, c.delims), c.want);
  }
}

TEST_F(Config, LongLine) {
  std::string word(1000, 'w');
  EXPECT_EQ(read_all(word + " " + word + "\\\n" + word + "\n", config_fields(2, 0) | words, "# "),
            (std::vector<record>{{word, word + word}}));
}

TEST_F(Config, LineNumbersCountPhysicalLines) {
  std::vector<unsigned> lines;
  auto records = read_all("a\\\nb\n\n# c\nd\\\n\\\ne\nf", config_fields(4, 0), "#:", &lines);
  EXPECT_EQ(records, (std::vector<record>{{"ab"}, {"de"}, {"f"}}));
  EXPECT_EQ(lines, (std::vector<unsigned>{2, 7, 8}));
}

TEST_F(Config, TooFewFieldsWarnsAndSkips) {
  std::string path = write_file("a\n\nb:c\n");
  config_parser* parser = config_open(path.c_str(), fopen_read);
  ASSERT_NE(parser, nullptr);
  char* fields[4];
  int saved = dup(2);
  FILE* err = tmpfile();
  dup2(fileno(err), 2);
  int n = config_read(parser, fields, config_fields(4, 2), "#:");
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(n, 2);
  EXPECT_STREQ(fields[0], "b");
  EXPECT_STREQ(fields[1], "c");
  EXPECT_EQ(config_read(parser, fields, config_fields(4, 2), "#:"), 0);
  config_close(parser);
  char text[200] = {};
  rewind(err);
  EXPECT_GT(fread(text, 1, sizeof text - 1, err), 0u);
  fclose(err);
  EXPECT_STREQ(text, "cfg: bad line 1: 1 tokens found, 2 needed\n");
}

TEST_F(Config, TooFewFieldsCanEndTheProcess) {
  std::string path = write_file("# c\n\na:b\n");
  config_parser* parser = config_open(path.c_str(), fopen_read);
  ASSERT_NE(parser, nullptr);
  char* fields[4];
  EXPECT_EXIT(config_read(parser, fields, config_fields(4, 3) | die_on_bad_line, "#:"),
              ::testing::ExitedWithCode(1), "^cfg: bad line 3: 2 tokens found, 3 needed\n$");
  config_close(parser);
}

TEST_F(Config, OpenFailureAndNullParser) {
  EXPECT_EQ(config_open((dir + "/missing").c_str(), fopen_read), nullptr);
  EXPECT_EXIT(config_open((dir + "/missing").c_str(), xfopen_read), ::testing::ExitedWithCode(1),
              "^cfg: can't open '.*/missing': No such file or directory\n$");
  char* fields[2] = {(char*)"x", (char*)"y"};
  EXPECT_EQ(config_read(nullptr, fields, config_fields(2, 0), "#:"), 0);
  EXPECT_EQ(fields[0], nullptr);
  EXPECT_EQ(fields[1], nullptr);
  config_close(nullptr);
}

}  // namespace
