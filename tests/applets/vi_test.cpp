// vi on a terminal: each case starts the editor in a private tmux server,
// types a keystroke script, and checks the file it leaves (against what
// nvi or vim leave for the same keys where they agree) or what the screen
// shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "harness.h"

namespace {

// A file that cannot be opened reads as an empty string. start and wait_exit rely on this: an
// empty status file and a missing one both mean that the command is still running.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is closed at the end of the statement, so the data is written out before an
// editor is started on the file.
void write_file(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// Single-quotes a string for the shell. A quote inside closes the string, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// nanosleep takes less than a whole second in its nanosecond field, hence the split: 1500 ms
// becomes 1 s and 500000000 ns.
void pause_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

// The name goes into the shell command unquoted, so it must be a plain word.
bool have(const char* program) {
  return run_command({"sh", "-c", std::string("command -v ") + program}).status == 0;
}

// No vimrc and no viminfo are read, so the user's own setup cannot change a result. nofixeol keeps
// vim from adding a final newline to a file that had none.
const std::string vim_command = "vim -u NONE -N -i NONE --cmd 'set nofixeol'";

// One editor in its own tmux server, whose socket lives in the test's
// directory; the server is killed when the session goes.
struct terminal {
  std::string dir, socket;
  explicit terminal(const std::string& in) : dir(in), socket(in + "/tmux.sock") {}
  // This also runs when a failed ASSERT leaves the test early, so an editor that hangs does not
  // outlive its test. A copy of a terminal would kill the server its original still uses.
  ~terminal() { tmux({"kill-server"}); }

  // Naming the socket on every call keeps these commands away from any tmux the user has running,
  // -f /dev/null skips the user's configuration, and the empty TMUX hides an outer session.
  run_result tmux(std::vector<std::string> args) {
    std::vector<std::string> argv = {"tmux", "-S", socket, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    run_options o;
    o.env = {"TMUX=", "TERM=xterm", "SHELL=/bin/sh"};
    return run_command(argv, o);
  }
  // Starts COMMAND (a shell command run in dir) on a terminal of the size given.
  void start(const std::string& command, int width = 80, int height = 24) {
    // The shell outlives the editor and writes its exit status to a file, where wait_exit finds
    // it. The redirection creates that file empty before echo fills it, so readers must take empty
    // as not finished.
    std::string line = "cd " + quote(dir) + " && " + command + "; echo $? > " + quote(dir + "/status");
    ASSERT_EQ(tmux({"new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height), line}).status, 0);
    // Waits for the first visible character, for 150 rounds of 20 ms or a little over 3 s. A
    // command that has already ended leaves the loop through its status file.
    for (int i = 0; i < 150 && screen().find_first_not_of(" \n") == std::string::npos; i++) {
      if (!read_file(dir + "/status").empty()) return;
      pause_ms(20);
    }
    // The first character may show before the whole screen is drawn, so the editor gets a moment
    // more before keys arrive.
    pause_ms(100);
  }
  // Types the keys; an ESC gets a pause after it, so that what follows is
  // not taken for part of an escape sequence.
  void type(const std::string& keys) {
    size_t from = 0;
    while (from < keys.size()) {
      size_t esc = keys.find('\x1b', from);
      // The piece ends just after the ESC, or at the end of the keys if none is left: "Ifoo
      // \033$aX" goes out as "Ifoo \033", a pause of 120 ms, then "$aX".
      size_t to = esc == std::string::npos ? keys.size() : esc + 1;
      // With -l tmux sends the text as it stands instead of looking for key names in it, and --
      // lets it begin with a dash.
      tmux({"send-keys", "-l", "--", keys.substr(from, to - from)});
      pause_ms(esc == std::string::npos ? 30 : 120);
      from = to;
    }
  }
  // tmux leaves out the blanks at the end of a row, so expected screens are written without them.
  std::string screen() { return tmux({"capture-pane", "-p"}).out; }
  // Column first, then row, both counted from 0 and followed by a newline, which the expected
  // strings include.
  std::string cursor() { return tmux({"display", "-p", "#{cursor_x},#{cursor_y}"}).out; }
  // Waits for the text to be on the screen, at most a few seconds.
  bool shows(const std::string& text) {
    for (int i = 0; i < 250; i++, pause_ms(20))
      if (screen().find(text) != std::string::npos) return true;
    return false;
  }
  // Waits for the editor to end; its exit status, -1 if it did not.
  int wait_exit() {
    // 750 rounds of 20 ms give the editor at least 15 s, since it may run under an emulator.
    for (int i = 0; i < 750; i++, pause_ms(20)) {
      std::string s = read_file(dir + "/status");
      if (!s.empty()) return atoi(s.c_str());
    }
    return -1;
  }
};

std::string our_vi() { return applet_command("vi"); }

// Runs editor COMMAND on a file holding INPUT, types KEYS (which must end
// it) and returns what the file holds after.
std::string edit_with(const std::string& command, const std::string& input, const std::string& keys) {
  // A new directory for every run means that files a script writes, such as g in ":2w g", cannot
  // reach the next run. Scripts may count on the name f, as ":r f" does.
  std::string dir = make_temp_dir();
  write_file(dir + "/f", input);
  terminal t(dir);
  t.start(command + " f");
  t.type(keys);
  EXPECT_EQ(t.wait_exit(), 0) << command << " did not end after " << keys << "\n" << t.screen();
  return read_file(dir + "/f");
}

void need_tmux() {
  if (!have("tmux")) GTEST_SKIP() << "needs tmux for a terminal";
}

// The pointers are not owned. Inputs taken with c_str() come from the constants below, which live
// as long as the program.
struct peer_case {
  const char* keys;
  const char* input;
  bool nvi;  // nvi leaves the same file (its u toggles, it has no redo)
};

const std::string text3 = "hello world\nsecond line\tTab\nthird one\n";
const std::string prose = "one two three\nfour (five) six\n\nseven. eight nine\n  ten eleven\n";

void compare_with_peers(const std::vector<peer_case>& cases) {
  // Under an emulator one peer is enough: the peers' runs are native.
  bool vim = have("vim"), nvi = have("nvi") && (!vim || emulator_prefix().empty());
  if (!nvi && !vim) GTEST_SKIP() << "needs nvi or vim to compare with";
  // Our editor runs once per case and its file is held against each peer's. If nvi is the one peer
  // present, a case marked false still runs, but is compared with nothing.
  for (const peer_case& c : cases) {
    std::string ours = edit_with(our_vi(), c.input, c.keys);
    if (vim) {
      EXPECT_EQ(ours, edit_with(vim_command, c.input, c.keys)) << "vim, keys " << c.keys;
    }
    if (nvi && c.nvi) {
      EXPECT_EQ(ours, edit_with("nvi", c.input, c.keys)) << "nvi, keys " << c.keys;
    }
  }
}

// In the scripts \r is Enter and \033 is ESC. An octal escape takes at most three digits, so
// "\0330" is ESC followed by the command 0.
TEST(Vi, MovesInsertsAndDeletesAsThePeers) {
  need_tmux();
  compare_with_peers({
      {"jwx:wq\r", text3.c_str(), true},
      {"Ifoo \033$aX\0330iY\033:wq\r", text3.c_str(), true},
      {"Oabove\033Gobelow\033ggx:wq\r", text3.c_str(), false},  // nvi has no gg
      {"jddu:wq\r", text3.c_str(), true},
      {"jlllxxxkdd:x\r", text3.c_str(), true},
      {"G$bbeix\0330wwhiy\033:wq\r", text3.c_str(), true},
      {"j^x$x:wq\r", "  indented\tline \n", true},
      {"Aend\033:wq\r", "no newline", false},
      {"ddddddZZ", text3.c_str(), true},
  });
}

// In "jfxd;" on the second line, xaxbxcx, fx lands on the second x and d; deletes through the
// third, leaving xacx. "\1773" is a DEL, which erases while inserting, then a 3, and \x12 is
// Ctrl-R, redo.
TEST(Vi, OperatorsCountsAndRepeatsAsThePeers) {
  need_tmux();
  compare_with_peers({
      {"3xjd2w:wq\r", text3.c_str(), true},
      {"cwHEY\033jcc new\033:wq\r", text3.c_str(), true},
      {"yyjp2yyGP:wq\r", text3.c_str(), true},
      {"dwj.j.:wq\r", prose.c_str(), true},
      {"J.:wq\r", prose.c_str(), true},
      {"3~j>>j<<:wq\r", "abc def\nline\n\t\tdeep\n", true},
      {"majjd'a:wq\r", prose.c_str(), true},
      {"jfxd;:wq\r", "axbxcxdx\nxaxbxcx\n", true},
      {"ft;;D:wq\r", "at bt ct dt et\n", true},
      {"jf(d%:wq\r", prose.c_str(), true},
      {"d}:wq\r", prose.c_str(), true},
      {"2}dd:wq\r", prose.c_str(), true},
      {"Rxyz\033jR12\177\1773\033:wq\r", prose.c_str(), true},
      {"\"ayyj\"Ayy\"ap:wq\r", prose.c_str(), true},
      {"xxxuu\x12:wq\r", prose.c_str(), false},
      {"3ia-\033:wq\r", prose.c_str(), true},
      {"2ox\033:wq\r", prose.c_str(), true},
      {"j3Ofoo\033x:wq\r", "a\nb\n", true},
      {"jdbjjdgg:wq\r", prose.c_str(), false},  // nvi has no gg
      {"jjjj0d?two\r:wq\r", prose.c_str(), true},
      {"dtsjdfi:wq\r", prose.c_str(), true},
      {"d3l2dej$d0:wq\r", prose.c_str(), true},
      {"yw$p:wq\r", prose.c_str(), true},
      {"jjjD$p:wq\r", prose.c_str(), true},
      {"rXjr\rk4rZ:wq\r", prose.c_str(), false},  // nvi waits after r Enter
      {"jdGx:wq\r", prose.c_str(), true},
      {"Gd1Gp:wq\r", prose.c_str(), false},
      {"jjjjd^:wq\r", prose.c_str(), true},
      {"cEx\033WcBy\033:wq\r", "a.b,c d.e\n", true},
  });
}

// Ex addresses are taken from the current line: after ":3" and dd the cursor is on "seven. eight
// nine", so ":.,+1d" removes that line and the next and leaves the first two lines of prose.
TEST(Vi, SearchesAndExCommandsAsThePeers) {
  need_tmux();
  compare_with_peers({
      {"/e\rx/in\rnx:wq\r", prose.c_str(), true},
      {"G?o\rxNx:wq\r", prose.c_str(), true},
      {"d/six\r:wq\r", prose.c_str(), true},
      {"w*x#x:wq\r", "foo bar foo\nbar foo\n", false},
      {":%s/o/0/g\r:wq\r", prose.c_str(), true},
      {":2,3s/\\(f[a-z]*\\)/<\\1>/\r:wq\r", prose.c_str(), true},
      {":s/two/&&/\r:$s/e/E/g\r:wq\r", prose.c_str(), true},
      {":g/e/d\r:wq\r", prose.c_str(), true},
      {":v/e/s/^/#/\r:wq\r", prose.c_str(), true},
      {":2,4d\r:wq\r", prose.c_str(), true},
      {":/seven/,$d\r:wq\r", prose.c_str(), true},
      {"jjma:1,'ad\r:wq\r", prose.c_str(), true},
      {":3\rdd:.,+1d\r:wq\r", prose.c_str(), true},
      {":r f\r:wq\r", text3.c_str(), true},
      {":2w g\r:$r g\r:wq\r", text3.c_str(), true},
      {":set ai\rA\r  x\ry\033:wq\r", "start\n", true},
      {":set ai\rjjjo\033ix\033jcc\033:wq\r", prose.c_str(), true},
      {":set sw=4\rjjj>>j3>>:wq\r", prose.c_str(), true},
      {":set ic\r/SEC\rD:wq\r", text3.c_str(), true},
      {":%s/l/L/\ru:wq\r", text3.c_str(), true},
      {":g/o/s/o/0/g\ru:wq\r", prose.c_str(), false},
  });
}

TEST(Vi, SubstitutesEmptyMatchesAsSed) {
  // vim takes no empty match at a line's end; sed and this vi do, and
  // none right after another match.
  need_tmux();
  // In "bxx" the empty match before b gives one dash and xx gives the other. The empty match at
  // the line's end comes right after xx and is not taken, so the result is -b-. The empty line
  // yields a single dash.
  EXPECT_EQ(edit_with(our_vi(), "abc\n\nxxa\nbxx\n", ":%s/x*/-/g\r:wq\r"), "-a-b-c-\n-\n-a-\n-b-\n");
}

TEST(Vi, WritesAnUnchangedFileBackByteForByte) {
  need_tmux();
  std::string odd = std::string("crlf\r\nnul\0byte\r\n\x7f\x80\xff", 17) + std::string(3000, 'x') + "\nlast";
  for (const std::string& input : {odd, std::string(), std::string("\n")}) {
    // :w writes even though nothing was changed. An empty file must stay empty rather than gain a
    // newline, and a lone newline must stay one byte.
    EXPECT_EQ(edit_with(our_vi(), input, ":w\r:q\r"), input);
  }
  // A change elsewhere keeps the other lines' bytes and the missing newline.
  std::string changed = odd;
  changed.erase(0, 1);
  EXPECT_EQ(edit_with(our_vi(), odd, "x:wq\r"), changed);
}

TEST(Vi, SavingKeepsTheModeAndReplacesTheFileWhole) {
  need_tmux();
  std::string dir = make_temp_dir();
  write_file(dir + "/f", text3);
  // An unusual mode, so that a file newly created with default permissions would be noticed.
  chmod((dir + "/f").c_str(), 0751);
  symlink("f", (dir + "/link").c_str());
  terminal t(dir);
  t.start(our_vi() + " link");
  t.type("dd:wq\r");
  EXPECT_EQ(t.wait_exit(), 0);
  struct stat st;
  ASSERT_EQ(lstat((dir + "/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(read_file(dir + "/f"), text3.substr(12));
  // lstat looks at the link itself; stat would follow it to f and could not tell whether the link
  // survived.
  ASSERT_EQ(lstat((dir + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  // The status file and the socket belong to the terminal helper. Any other name here would be a
  // temporary or backup file left by the save.
  EXPECT_EQ(run_command({"sh", "-c", "ls " + quote(dir)}).out, "f\nlink\nstatus\ntmux.sock\n");
}

TEST(Vi, DrawsTabsControlBytesAndLongLines) {
  need_tmux();
  std::string dir = make_temp_dir();
  write_file(dir + "/f", "a\tb\001c\177" + std::string("\0", 1) + "\n" + std::string(45, 'L') + "\nend\n");
  terminal t(dir);
  // Six rows are five for text and one for the status line. The file fills the five exactly: one
  // row, then 45 L's as 20, 20 and 5, then end.
  t.start(our_vi() + " f", 20, 6);
  ASSERT_TRUE(t.shows("\"f\" 3 lines"));
  std::string s = t.screen();
  EXPECT_EQ(s.substr(0, s.find("\"f\"")),
            "a       b^Ac^?^@\n" + std::string(20, 'L') + "\n" + std::string(20, 'L') + "\nLLLLL\nend\n");
  t.type("j$");
  // The last L is the fifth character of the line's third row, which is screen row 3 counted from
  // 0.
  EXPECT_EQ(t.cursor(), "4,3\n");
  // A narrower window lays the lines out again.
  t.tmux({"resize-window", "-x", "15"});
  // The first line takes 16 columns, one too many for 15, so even the two characters of ^@ are
  // split between rows. The L's now make three full rows, which puts the cursor at column 14 of
  // row 4.
  EXPECT_TRUE(t.shows("a       b^Ac^?^\n@\n" + std::string(15, 'L') + "\n" + std::string(15, 'L') + "\n"));
  EXPECT_EQ(t.cursor(), "14,4\n");
  t.type(":q\r");
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(Vi, NumbersAndListModeShowTheLines) {
  need_tmux();
  std::string dir = make_temp_dir();
  write_file(dir + "/f", "one\ttab\nline two is long enough to wrap around\n");
  terminal t(dir);
  t.start(our_vi() + " f", 24, 6);
  ASSERT_TRUE(t.shows("\"f\" 2 lines"));
  t.type(":set nu\r");
  // The number takes 8 of the 24 columns and leaves 16 for text. The second row begins with the
  // blank before "enough", hence nine blanks, and the tab stop is counted from the start of the
  // text, not of the screen.
  EXPECT_TRUE(t.shows("     1  one     tab\n     2  line two is long\n         enough to wrap\n        around\n~\n"));
  t.type("j$");
  // Column 13 is the 8 of the margin plus 5, the last letter of "around".
  EXPECT_EQ(t.cursor(), "13,3\n");
  t.type(":set nonu list\r");
  EXPECT_TRUE(t.shows("one^Itab$\nline two is long enough\nto wrap around$\n~\n"));
  t.type(":q\r");
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(Vi, ScrollsAndPagesThroughALongFile) {
  need_tmux();
  std::string dir = make_temp_dir(), lines;
  for (int i = 1; i <= 100; i++) lines += "line " + std::to_string(i) + "\n";
  write_file(dir + "/f", lines);
  terminal t(dir);
  t.start(our_vi() + " f", 20, 6);
  ASSERT_TRUE(t.shows("\"f\" 100 lines"));
  struct step {
    const char *keys, *first, *cursor;
  } steps[] = {
      {"jjjjjj", "line 3", "0,4"},   {"j", "line 4", "0,4"},     {"kkkkkkkk", "line 1", "0,0"},
      {"\006", "line 4", "0,0"},     {"\006", "line 7", "0,0"},  {"\002", "line 4", "0,4"},
      {"G", "line 96", "0,4"},       {"H", "line 96", "0,0"},    {"\004", "line 96", "0,2"},
      {"\025", "line 94", "0,2"},    {"50G", "line 48", "0,2"},  {"M", "line 48", "0,2"},
      {"L", "line 48", "0,4"},       {"\014", "line 48", "0,4"},
  };
  for (const step& s : steps) {
    t.type(s.keys);
    std::string want = s.first;
    for (int i = 1, n = atoi(s.first + 5); i < 5; i++) want += "\nline " + std::to_string(n + i);
    EXPECT_TRUE(t.shows(want + "\n")) << "after " << s.keys << ":\n" << t.screen();
    EXPECT_EQ(t.cursor(), std::string(s.cursor) + "\n") << "after " << s.keys;
  }
  t.type(":q\r");
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(Vi, ALineLongerThanTheScreenScrollsWithinIt) {
  need_tmux();
  std::string dir = make_temp_dir(), line;
  for (int i = 0; i < 2000; i++) line += std::to_string(i % 10);
  write_file(dir + "/f", "a\n" + line + "\nz\n");
  terminal t(dir);
  t.start(our_vi() + " f", 20, 6);
  ASSERT_TRUE(t.shows("\"f\" 3 lines"));
  // The end of the long line: its last rows fill the screen.
  t.type("j$");
  EXPECT_TRUE(t.shows(line.substr(1920, 20) + "\n" + line.substr(1940, 20) + "\n" + line.substr(1960, 20) + "\n" +
                      line.substr(1980, 20) + "\n"));
  // The line fills 100 rows of 20, so its last character is in column 19, and its last row is the
  // bottom text row.
  EXPECT_EQ(t.cursor(), "19,4\n");
  t.type("x0");
  EXPECT_TRUE(t.shows(line.substr(0, 20) + "\n" + line.substr(20, 20) + "\n"));
  EXPECT_EQ(t.cursor(), "0,0\n");
  t.type("jx:wq\r");
  EXPECT_EQ(t.wait_exit(), 0);
  // The x after $ took the last of the 2000 digits. The x on the last line took its z, and the
  // line stays as an empty one, hence the two newlines.
  EXPECT_EQ(read_file(dir + "/f"), "a\n" + line.substr(0, 1999) + "\n\n");
}

TEST(Vi, RefusesWhatItCannotEdit) {
  std::string dir = make_temp_dir();
  write_file(dir + "/f", "x\n");
  // This part runs without a terminal on purpose, so it comes before tmux is asked for.
  run_result r = run_applet({"vi", dir + "/f"}, with_input(""));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vi: standard input and output must be a terminal\n");
  need_tmux();
  terminal t(dir);
  // The message is sent to a file, as it would otherwise go to the tmux screen.
  t.start(our_vi() + " . 2>err");
  EXPECT_EQ(t.wait_exit(), 1);
  EXPECT_EQ(read_file(dir + "/err"), "vi: .: is a directory\n");
}

TEST(Vi, AReadOnlyFileIsWrittenOnlyWithBang) {
  need_tmux();
  if (!running_as_root() || !have("setpriv")) GTEST_SKIP() << "needs root and setpriv to edit as another user";
  std::string dir = make_temp_dir();
  // The editor runs as user 65534, who must be able to create files in this directory. Root could
  // write the 0444 file regardless of its mode, which is why another user is needed at all.
  chmod(dir.c_str(), 0777);
  write_file(dir + "/f", text3);
  chmod((dir + "/f").c_str(), 0444);
  chown((dir + "/f").c_str(), 65534, 65534);
  terminal t(dir);
  t.start("setpriv --reuid=65534 --regid=65534 --clear-groups " + our_vi() + " f");
  EXPECT_TRUE(t.shows("[Read only]"));
  t.type("x:w\r");
  EXPECT_TRUE(t.shows("\"f\" is read-only (use :w! to override)"));
  // The refused :w must not have touched the file, although the buffer has already lost its first
  // character.
  EXPECT_EQ(read_file(dir + "/f"), text3);
  t.type(":w!\r:q\r");
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_EQ(read_file(dir + "/f"), text3.substr(1));
  struct stat st;
  ASSERT_EQ(stat((dir + "/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST(Vi, AFullDiskLeavesTheFileAsItWas) {
  need_tmux();
  if (!running_as_root() || !have("unshare")) GTEST_SKIP() << "needs root and unshare for a small file system";
  // In a mount namespace of its own, a tmpfs of 64 KiB holds the file; the
  // editor doubles it and writes.
  std::string dir = make_temp_dir();
  std::string tmux = "tmux -S " + quote(dir + "/tmux.sock") + " -f /dev/null";
  // The file is 40000 bytes plus 506 newlines from fold, which fits in 65536, while the doubled
  // text of some 81000 bytes does not. The tmux server is started inside the namespace, so the
  // editor sees the mount. Status 99 tells a failed mount from a failed test.
  std::string script = "mount -t tmpfs -o size=64k small " + quote(dir + "/mnt") + " || exit 99\n"
      "cd " + quote(dir + "/mnt") + " && head -c 40000 /dev/zero | tr '\\0' x | fold -w 79 > f && cp f ../original\n" +
      tmux + " new-session -d -x 80 -y 24 " + quote(our_vi() + " f") + "\n"
      "sleep 0.5; " + tmux + " send-keys -l 'yGP:w'; " + tmux + " send-keys Enter\n"
      "for i in $(seq 100); do " + tmux + " capture-pane -p | grep -q 'not written' && break; sleep 0.05; done\n" +
      tmux + " capture-pane -p | tail -1\n"
      "cmp f ../original && ls\n" + tmux + " kill-server\n";
  mkdir((dir + "/mnt").c_str(), 0755);
  run_options o;
  o.env = {"TMUX=", "TERM=xterm", "SHELL=/bin/sh"};
  run_result r = run_command({"unshare", "-m", "--propagation", "private", "sh", "-c", script}, o);
  if (r.status == 99) GTEST_SKIP() << "cannot mount a tmpfs here: " << r.err;
  // cmp prints nothing when the files are equal, and ls then shows f alone, so the failed save
  // left no partial file behind.
  EXPECT_EQ(r.out, "\"f\" not written: No space left on device\nf\n") << r.err;
}

TEST(Vi, AHangUpSavesTheBufferToARecoveryFile) {
  need_tmux();
  std::string dir = make_temp_dir();
  write_file(dir + "/f", text3);
  terminal t(dir);
  t.start(our_vi() + " f");
  t.type("ddinew text\033");
  // Ending the session takes the terminal away from the editor, which hangs it up with the change
  // still unsaved.
  t.tmux({"kill-session"});
  std::string found;
  for (int i = 0; i < 250 && found.empty(); i++, pause_ms(20))
    found = run_command({"sh", "-c", "cd " + quote(dir) + " && ls f.recover.*"}).out;
  ASSERT_FALSE(found.empty());
  // Drops the newline that ls puts after the name.
  found.pop_back();
  // The insert was typed at the start of the second line after dd, so no newline follows it.
  EXPECT_EQ(read_file(dir + "/" + found), "new text" + text3.substr(12));
  EXPECT_EQ(read_file(dir + "/f"), text3);
}

}  // namespace
