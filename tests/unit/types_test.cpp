// The core's types at their edges: fixed-capacity text, the arena and its
// marks, the growable string and array, the buffered reader, and the typed
// option access.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include "core/arena.h"
#include "core/growable.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/reader.h"
#include "core/strings.h"
#include "core/text.h"

TEST(Text, ExactFitOnePastAndTruncation) {
  text_buffer<6> t;  // five characters and the NUL
  t.add("abcde");
  EXPECT_STREQ(t.c_str(), "abcde");
  EXPECT_FALSE(t.truncated());
  EXPECT_EQ(t.room(), 0u);
  t.add('f');
  EXPECT_STREQ(t.c_str(), "abcde");
  EXPECT_TRUE(t.truncated());

  text_buffer<6> f;
  f.addf("%d", 12345);
  EXPECT_FALSE(f.truncated());
  f.clear();
  f.addf("%d", 123456);  // one past: cut, still terminated
  EXPECT_STREQ(f.c_str(), "12345");
  EXPECT_TRUE(f.truncated());

  text_buffer<4> r;
  r.repeat('x', 10);
  EXPECT_STREQ(r.c_str(), "xxx");
  EXPECT_TRUE(r.truncated());
  r.shorten(1);
  EXPECT_EQ(r.str().len, 1u);
  EXPECT_STREQ(r.c_str(), "x");

  // Filling the spare room directly never goes past it.
  text_buffer<8> s;
  s.add("ab");
  memcpy(s.spare(), "cdefg", s.room());
  s.extend(100);
  EXPECT_STREQ(s.c_str(), "abcdefg");
}

TEST(Text, ViewsOfPieces) {
  view v("key=value");
  const char* eq = v.find('=');
  ASSERT_NE(eq, nullptr);
  EXPECT_TRUE(v.first((size_t)(eq - v.ptr)).equals("key"));
  EXPECT_TRUE(v.skip(4).equals("value"));
  EXPECT_TRUE(v.skip(100).empty());
  EXPECT_TRUE(v.first(100).equals(v));
  EXPECT_TRUE(v.starts_with("key"));
  EXPECT_FALSE(view("k").starts_with("key"));
  EXPECT_EQ(view().find('x'), nullptr);
  // The empty view has no pointer; nothing reads through it.
  EXPECT_TRUE(view().equals(""));
  EXPECT_TRUE(v.starts_with(view()));
  text_buffer<4> t;
  t.add(view());
  EXPECT_STREQ(t.c_str(), "");
}

TEST(Arena, MarksReleaseInNestedOrder) {
  arena a;
  arena_mark outer, inner;
  char* first = a.strdup("kept");
  a.set_mark(outer);
  void* big = a.alloc(10000);  // larger than a block: a block of its own
  memset(big, 1, 10000);
  a.set_mark(inner);
  for (int i = 0; i < 1000; i++) a.alloc(24);  // across many blocks
  arena_block* deep = a.block;
  a.pop_mark(inner);
  EXPECT_NE(a.block, deep);
  EXPECT_EQ(a.string_start(), (char*)big + 10000);
  a.pop_mark(outer);
  EXPECT_EQ(a.block, &a.first.head);
  EXPECT_STREQ(first, "kept");
  arena_mark never_set;
  a.pop_mark(never_set);  // ignored
  EXPECT_EQ(a.block, &a.first.head);
}

TEST(Arena, AlignsAndZeroes) {
  arena a;
  struct node {
    long long value;
    node* next;
  };
  a.alloc(3);
  node* n = a.make<node>(2);
  EXPECT_EQ((uintptr_t)n % 8, 0u);
  // Every allocation is aligned to 8 bytes, in the first block and in heap
  // blocks, after odd sizes too.
  arena_mark m;
  a.set_mark(m);
  for (size_t size : {1, 7, 9, 17, 600, 3, 1000, 5}) {
    void* p = a.alloc(size);
    EXPECT_EQ((uintptr_t)p % 8, 0u) << size;
    char* s = a.grab(a.put(a.string_start(), view{"odd", 3}));
    EXPECT_EQ((uintptr_t)s % 8, 0u);
  }
  a.pop_mark(m);
  EXPECT_EQ(n[1].value, 0);
  EXPECT_EQ(n[1].next, nullptr);
  char* p = (char*)a.alloc(5);
  a.release_to(p);
  EXPECT_EQ(a.string_start(), p);
}

TEST(Arena, GrowingStringKeepsEarlierMarks) {
  arena a;
  arena_mark everything;  // popped at the end: the heap blocks go back
  a.set_mark(everything);
  char* before = a.strdup("before");
  arena_mark m;
  a.set_mark(m);
  // A string of 1 MiB built a byte at a time, by doubling.
  char* p = a.string_start();
  for (int i = 0; i < (1 << 20); i++) p = a.put(p, (char)('a' + i % 26));
  char* s = a.grab(p);
  EXPECT_EQ(strlen(s), (size_t)1 << 20);
  EXPECT_EQ(s[(1 << 20) - 1], (char)('a' + ((1 << 20) - 1) % 26));
  char* after = a.strdup("after");
  EXPECT_STREQ(after, "after");
  a.pop_mark(m);
  EXPECT_EQ(a.block, &a.first.head);
  EXPECT_STREQ(before, "before");

  // A string that fills its heap block from the start grows in place; a
  // mark taken at that start follows it.
  a.alloc(500);
  char* start = (char*)a.alloc(500);  // a new heap block, then release back to its start
  a.release_to(start);
  arena_mark at_start;
  a.set_mark(at_start);
  p = a.put(a.string_start(), view(std::string(5000, 'x').c_str()));
  s = a.grab(p);
  EXPECT_EQ(strlen(s), 5000u);
  EXPECT_EQ(at_start.next, (char*)(at_start.block + 1));
  a.pop_mark(at_start);
  EXPECT_EQ(a.string_start(), (char*)(a.block + 1));
  a.pop_mark(everything);
}

TEST(Growable, StringAndArrayGrowAcrossBlocks) {
  byte_string s;
  EXPECT_STREQ(s.c_str(), "");
  for (int i = 0; i < 1000; i++) s.addf("%d,", i % 10);
  EXPECT_EQ(s.size(), 2000u);
  EXPECT_EQ(strlen(s.c_str()), 2000u);
  EXPECT_TRUE(s.str().skip(1998).equals("9,"));
  s.clear();
  s.add("x").add('y');
  EXPECT_STREQ(s.c_str(), "xy");
  char* taken = s.take();
  EXPECT_STREQ(taken, "xy");
  EXPECT_EQ(s.data, nullptr);
  free(taken);

  growable_array<int> a;
  for (int i = 0; i < 1000; i++) a.push(i);
  EXPECT_EQ(a.size(), 1000u);
  int sum = 0;
  for (int v : a) sum += v;
  EXPECT_EQ(sum, 999 * 1000 / 2);
  EXPECT_GE(a.capacity, 1000u);
  EXPECT_EQ(a.items[a.capacity - 1], 0);  // grown storage is zeroed
  a.erase(0);      // the first: 1 to 999 left
  a.erase(998);    // the last: 1 to 998
  a.erase(10, 5);  // 11 to 15
  ASSERT_EQ(a.size(), 993u);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[9], 10);
  EXPECT_EQ(a[10], 16);
  EXPECT_EQ(a[992], 998);
  EXPECT_EQ(a.items[993], 0);  // freed places are zeroed
  EXPECT_EQ(a.items[999], 0);
  EXPECT_EQ(a.push(), 0);
  a.release();
  EXPECT_EQ(a.items, nullptr);
  s.release();
}

// A pipe fed with DATA in small pieces by a child, so lines cross reads.
struct fed_pipe {
  int fd;
  pid_t writer;

  explicit fed_pipe(const std::string& data) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    writer = fork();
    if (writer == 0) {
      close(p[0]);
      for (size_t i = 0; i < data.size(); i += 1000)
        if (write(p[1], data.data() + i, std::min<size_t>(1000, data.size() - i)) < 0) _exit(1);
      _exit(0);
    }
    close(p[1]);
    fd = p[0];
  }
  ~fed_pipe() {
    close(fd);
    waitpid(writer, nullptr, 0);
  }
};

// The reader on a pipe fed in small pieces.
static std::string read_lines(const std::string& data, char also_ends = '\n') {
  fed_pipe p(data);
  reader in(p.fd);
  std::string out;
  view line;
  for (int guard = 0; guard < 100 && in.next_line(line, also_ends); guard++) {
    out += "[" + std::string(line.ptr, line.len) + "]";
    out += in.ended_by < 0 ? "$" : in.ended_by == '\n' ? "n" : "0";
  }
  EXPECT_FALSE(in.next_line(line));
  in.release();
  return out;
}

TEST(Reader, LinesLongerThanTheBlockAndNoFinalNewline) {
  std::string long_line(3 * reader::block_size + 7, 'x');
  EXPECT_EQ(read_lines("a\n\nb"), "[a]n[]n[b]$");
  EXPECT_EQ(read_lines("a\n"), "[a]n");
  EXPECT_EQ(read_lines(""), "");
  EXPECT_EQ(read_lines(long_line + "\nend\n"), "[" + long_line + "]n[end]n");
  EXPECT_EQ(read_lines(long_line), "[" + long_line + "]$");
  EXPECT_EQ(read_lines(std::string("a\0b\nc", 5), '\0'), "[a]0[b]n[c]$");
  EXPECT_EQ(read_lines(std::string("a\0b\n", 4)), std::string("[a\0b]n", 6));
}

// next_block on the same pipe: each block is whole lines (its last byte
// ends a line), except the rest at the end.
static std::string read_blocks(const std::string& data, char also_ends = '\n', size_t read_size = 0) {
  fed_pipe p(data);
  reader in(p.fd);
  if (read_size) in.read_size = read_size;
  std::string all;
  view block;
  bool ended = false;  // a block not ending a line came: it must be the last
  for (int guard = 0; guard < 1000 && in.next_block(block, also_ends); guard++) {
    EXPECT_GT(block.len, 0u);
    EXPECT_FALSE(ended) << "a block after the rest at the end";
    ended = block[block.len - 1] != '\n' && block[block.len - 1] != also_ends;
    all.append(block.ptr, block.len);
  }
  in.release();
  return all;
}

TEST(Reader, Blocks) {
  std::string lines;
  for (int i = 0; i < 3000; i++) lines += std::string(i % 50, 'a') + (i % 7 ? "\n" : std::string(1, '\0'));
  EXPECT_EQ(read_blocks(lines, '\0'), lines);
  EXPECT_EQ(read_blocks(lines + "tail", '\0', 16384), lines + "tail");
  std::string long_line(3 * reader::block_size + 7, 'x');
  EXPECT_EQ(read_blocks(long_line), long_line);
  EXPECT_EQ(read_blocks("a\n" + long_line + "\nb"), "a\n" + long_line + "\nb");
  EXPECT_EQ(read_blocks(""), "");
}

TEST(Reader, Bytes) {
  int fd = open("/dev/null", O_RDONLY);
  reader in(fd);
  EXPECT_EQ(in.next_byte(), -1);
  EXPECT_FALSE(in.failed);
  in.release();
  close(fd);
  reader bad(-1);
  view line;
  EXPECT_FALSE(bad.next_line(line));
  EXPECT_TRUE(bad.failed);
  bad.release();
}

// Runs of bytes: whole pieces larger than the block, the buffered bytes,
// and passing over what is not read yet, by lseek on a file and by
// reading on a pipe.
TEST(Reader, TakeBufferedAndDiscard) {
  std::string data;
  for (int i = 0; i < 20000; i++) data += (char)('a' + i % 26);
  fed_pipe p(data);
  reader in(p.fd);
  const char* piece = in.take(10000);  // more than one block, whole
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(std::string(piece, 10000), data.substr(0, 10000));
  view v = in.buffered();
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v[0], data[10000]);
  in.skip(1);
  EXPECT_TRUE(in.discard(8999));  // more than is buffered, from a pipe
  piece = in.take(26);
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(std::string(piece, 26), data.substr(19000, 26));
  EXPECT_EQ(in.take(975), nullptr);  // one byte more than is left
  EXPECT_FALSE(in.discard(975));
  in.release();

  char name[] = "/tmp/reader_test.XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
  lseek(fd, 0, SEEK_SET);
  reader file(fd);
  file.read_size = 1024;
  EXPECT_EQ(file.next_byte(), 'a');
  EXPECT_TRUE(file.discard(15000));  // most of it passed over by lseek
  EXPECT_EQ(file.next_byte(), data[15001]);
  EXPECT_TRUE(file.discard(4000));
  EXPECT_EQ(file.next_byte(), data[19002]);
  file.release();
  close(fd);
}

// Bounded lines: a line longer than the text is cut, the rest of it
// dropped, and the buffer does not grow for it.
TEST(Reader, BoundedLines) {
  std::string long_line(50000, 'x');
  fed_pipe p("first\n" + long_line + "\nlast");
  reader in(p.fd);
  text_buffer<16> line;
  ASSERT_TRUE(in.next_line(line));
  EXPECT_EQ(std::string(line.c_str()), "first");
  EXPECT_FALSE(line.truncated());
  EXPECT_EQ(in.ended_by, '\n');
  ASSERT_TRUE(in.next_line(line));
  EXPECT_EQ(std::string(line.c_str()), std::string(15, 'x'));
  EXPECT_TRUE(line.truncated());
  EXPECT_LE(in.capacity, (size_t)reader::block_size);
  ASSERT_TRUE(in.next_line(line));
  EXPECT_EQ(std::string(line.c_str()), "last");
  EXPECT_EQ(in.ended_by, -1);
  EXPECT_FALSE(in.next_line(line));
  in.release();
}

// A read that waits longer than the timeout fails with ETIMEDOUT.
TEST(Reader, Timeout) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  reader in(fds[0]);
  in.timeout_ms = 50;
  EXPECT_EQ(in.next_byte(), -1);
  EXPECT_TRUE(in.failed);
  EXPECT_EQ(errno, ETIMEDOUT);
  in.release();
  close(fds[0]);
  close(fds[1]);
}

// The typed access: letters become bits at compile time, and the
// destinations are checked against the option string and the rules.
static constexpr option_spec tar_like{"txC:f:Opvk", "--:tt:vv:t:x:t--x:x--t"};
static_assert(option_result<tar_like>::bit<'t'>() == 1);
static_assert(option_result<tar_like>::bit<'k'>() == 1u << 7);
static_assert(layout_of(tar_like.letters, tar_like.rules).count == 4);
static constexpr option_spec ping_like{"qvc:s:w:W:I:46", "=1:q--v:v--q:c+:w+:W+"};
static_assert(layout_of(ping_like.letters, ping_like.rules).kinds[0] == option_dest::number);
static_assert(layout_of(ping_like.letters, ping_like.rules).kinds[1] == option_dest::text);
static constexpr option_spec list_like{"l:a", "l::"};
static_assert(layout_of(list_like.letters, list_like.rules).kinds[0] == option_dest::list);

// The rules checked when compiling: a typed call with a faulty rules
// string does not compile (tests/compile/unknown_rule_letter.cpp).
static_assert(check_rules("b:c:f:d:sn", "b--bcf:c--bcf:f--bcf") == rules_fault::none);
static_assert(check_rules("pdRfilsLarPHv", "-2:l--s:s--l:Pd:rRd:Rd:apdR:HL") == rules_fault::none);
static_assert(check_rules("o:t:rwan", "?2o::") == rules_fault::none);
static_assert(check_rules("fldnravdt:i", "") == rules_fault::none);  // a letter twice in the option string
static_assert(check_rules("fgh", "f-j") == rules_fault::unknown_letter);
static_assert(check_rules("fgh", "f:Q::") == rules_fault::unknown_letter);
static_assert(check_rules("fgh", "Z+") == rules_fault::unknown_letter);
static_assert(check_rules("fgh", "f?gg") == rules_fault::repeated_letter);
static_assert(check_rules("fgh", "f-gh-g") == rules_fault::repeated_letter);
static_assert(check_rules("fgh", "ff--g") == rules_fault::none);  // a counter
static_assert(check_rules("fgh", "?:f") == rules_fault::no_effect);
static_assert(check_rules("fg:h", "f::") == rules_fault::no_effect);  // f takes no argument
static_assert(check_rules("fg:h", "g+") == rules_fault::none);

TEST(TypedOptions, LettersArgumentsAndCounters) {
  applet_name = "optest";
  char a0[] = "tar", a1[] = "xvvf", a2[] = "archive", a3[] = "member";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  char* dir = nullptr;
  char* file = nullptr;
  int t_count = 0, v_count = 0;
  auto opts = parse_options<tar_like>(argv, &dir, &file, &t_count, &v_count);
  EXPECT_TRUE(opts.has<'x'>());
  EXPECT_TRUE(opts.has<'f'>());
  EXPECT_FALSE(opts.has<'t'>());
  EXPECT_TRUE((opts.any<'t', 'v'>()));
  EXPECT_FALSE(opts.failed());
  EXPECT_STREQ(file, "archive");
  EXPECT_EQ(dir, nullptr);
  EXPECT_EQ(v_count, 2);
  EXPECT_EQ(t_count, 0);
  EXPECT_EQ(option_bits, opts.bits);
  // The dash rule gave "xvvf" a new string, which the caller owns.
  EXPECT_STREQ(argv[1], "-xvvf");
  if (argv[1] != a1) free(argv[1]);

  char p0[] = "ping", p1[] = "-c", p2[] = "3", p3[] = "host";
  char* pargv[] = {p0, p1, p2, p3, nullptr};
  int count = 0, deadline = 0, timeout = 0;
  char *size = nullptr, *iface = nullptr;
  auto popts = parse_options<ping_like>(pargv, &count, &size, &deadline, &timeout, &iface);
  EXPECT_TRUE(popts.has<'c'>());
  EXPECT_EQ(count, 3);
  EXPECT_EQ(optind, 3);
}
