// mode_string, parse_mode and make_dir.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include "core/messages.h"
#include "core/modes.h"

// Checks mode texts in both directions with tables, then make_dir on real directories below /tmp.
// The process umask is state shared by these tests: parse_mode and make_dir depend on it, so the
// tests set it, check that the call left it alone and put the old one back. The make_dir tests go
// through make_dir_captured, which returns the result and collects the error text for comparison.
TEST(Modes, ModeString) {
  const struct {
    mode_t mode;
    const char* text;
  } cases[] = {
      {S_IFREG | 04755, "-rwsr-xr-x"}, {S_IFDIR | 01777, "drwxrwxrwt"},
      {S_IFIFO | 02640, "prw-r-S---"}, {S_IFLNK | 0777, "lrwxrwxrwx"},
      {S_IFCHR | 0620, "crw--w----"},  {S_IFBLK | 0660, "brw-rw----"},
      {S_IFSOCK | 0755, "srwxr-xr-x"}, {S_IFREG | 07000, "---S--S--T"},
      {S_IFREG | 07777, "-rwsrwsrwt"}, {0, "?---------"},
  };
  // Set-id and sticky bits take the place of the execute letter, in capitals when the execute bit
  // is missing: 02640 gives "r-S" for the group. A mode without file type bits starts with '?'.
  for (const auto& c : cases) EXPECT_STREQ(mode_string(c.mode), c.text) << std::oct << c.mode;
}

TEST(Modes, ParseMode) {
  const struct {
    const char* text;
    mode_t mask;  // umask while parsing
    mode_t before, after;
  } cases[] = {
      {"0755", 022, 0644, 0755},
      {"1777", 022, S_IFDIR | 0755, 01777},  // an octal text replaces the whole word
      {"07777", 022, 0, 07777},
      {"u+x,go-w", 022, 0666, 0744},
      {"go-w", 022, 0777, 0755},
      {"u=g", 022, 0654, 0554},
      {"g=u-w", 022, 0750, 0750},
      {"ug=rw,o=", 022, 0777, 0660},
      {"u=rwx,,g=rx", 022, 0, 0750},
      {"u+x+w", 022, 0400, 0700},
      {"u+s,g+s,o+s", 022, 0755, 06755},
      {"a-rwx", 022, 0777, 0},
      {"=r", 027, 0777, 0440},
      {"+x", 022, 0644, 0755},
      {"-w", 022, 0666, 0466},
      {"+t", 022, 0644, 01644},
      // X looks at the mode from before the change.
      {"a=rX", 022, S_IFREG | 0755, S_IFREG | 0555},
      {"a=rX", 022, S_IFREG | 0100, S_IFREG | 0555},
      {"a=rX", 022, S_IFREG | 0644, S_IFREG | 0444},
      {"a=rX", 022, S_IFDIR | 0700, S_IFDIR | 0555},
      {"a+X", 022, S_IFREG | 0644, S_IFREG | 0644},
      {"a+X", 022, S_IFREG | 0744, S_IFREG | 0755},
      {"a+X", 022, S_IFBLK | 0644, S_IFBLK | 0644},
  };
  mode_t saved = umask(022);
  for (const auto& c : cases) {
    // A clause that names nobody is limited by the umask: "=r" under 027 gives 0444 & ~027 = 0440,
    // and "-w" under 022 takes just the owner's bit, 0666 to 0466. Operators in one clause apply
    // in turn: "g=u-w" on 0750 goes through 0770 back to 0750.
    umask(c.mask);
    mode_t m = c.before;
    EXPECT_EQ(parse_mode(c.text, &m), 1) << c.text;
    EXPECT_EQ(m, c.after) << c.text << " gave " << std::oct << m;
    // umask returns the previous mask as it sets one, so this call reads and resets it at once.
    EXPECT_EQ(umask(c.mask), c.mask) << c.text;  // the umask is left as it was
  }
  // A refused text must leave the mode untouched even when its first clause is good, as in
  // "u+x,g". Empty clauses fail at either end, though the table above accepts one in the middle.
  for (const char* text : {"8", "u", "u+z", "07777x", "10000", "", "u+x,", ",u+x", "ug", "u=gx",
                           "x", "+rq", "u+x,g"}) {
    mode_t m = 0640;
    EXPECT_EQ(parse_mode(text, &m), 0) << text;
    EXPECT_EQ(m, 0640u) << text;
  }
  umask(saved);
}

// Runs make_dir with standard error captured; checks that the umask is
// the one it found.
static int make_dir_captured(std::string path, int mode, int flags, std::string* err) {
  applet_name = "mkdir";
  // Text still buffered belongs to the old descriptor, so it goes out before the switch.
  fflush(stderr);
  char name[] = "/tmp/modes-test-err.XXXXXX";
  int fd = mkstemp(name);
  // The open descriptor keeps the file alive without its name, so nothing is left to remove later.
  unlink(name);
  int saved = dup(2);
  dup2(fd, 2);
  // The mask can be read just by setting it, hence the second call that puts it back.
  mode_t mask = umask(0);
  umask(mask);
  int result = make_dir(path.data(), mode, flags);
  EXPECT_EQ(umask(mask), mask) << path;
  // make_dir gets a writable path and may end it early with a NUL while it works; every such cut
  // must be undone on return.
  EXPECT_EQ(path.find('\0'), std::string::npos) << "path left cut";
  dup2(saved, 2);
  close(saved);
  err->clear();
  char buf[512];
  ssize_t n;
  // fd and descriptor 2 shared one file offset, which now stands after the message.
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buf, sizeof buf)) > 0) err->append(buf, (size_t)n);
  close(fd);
  return result;
}

static mode_t mode_of(const std::string& path) {
  struct stat st;
  // This value has no valid file type, so it matches none of the expected modes and fails S_ISDIR.
  if (stat(path.c_str(), &st) != 0) return (mode_t)-1;
  return st.st_mode;
}

class MakeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/modes-test.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    saved_mask = umask(022);
  }
  void TearDown() override {
    umask(saved_mask);
    // Tests can leave directories that even their owner cannot list, such as mode 0, so
    // permissions come back before the removal.
    std::string cmd = "chmod -R u+rwx '" + dir + "' && rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  std::string dir, err;
  mode_t saved_mask;
};

TEST_F(MakeDir, ParentsWithRepeatedSlashes) {
  std::string path = dir + "/a//b/";
  EXPECT_EQ(make_dir_captured(path, -1, make_parents, &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(S_ISDIR(mode_of(dir + "/a")));
  // Mode -1 leaves the permissions to the umask: 0777 & ~022 = 0755.
  EXPECT_EQ(mode_of(dir + "/a/b"), S_IFDIR | 0755);
  EXPECT_EQ(make_dir_captured(path, -1, make_parents, &err), 0);  // both exist already
  EXPECT_EQ(err, "");
}

TEST_F(MakeDir, ExistingDirectoryWithoutParentsFails) {
  std::string path = dir + "/d";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(make_dir_captured(path, 0755, 0, &err), -1);
  EXPECT_EQ(err, "mkdir: cannot create directory '" + path + "': File exists\n");
  EXPECT_EQ(mode_of(path), S_IFDIR | 0700);
}

TEST_F(MakeDir, ParentThatIsAFileFails) {
  std::string file = dir + "/f";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  fclose(f);
  EXPECT_EQ(make_dir_captured(file + "/x", -1, make_parents, &err), -1);
  // The message names the parent that failed, with its slash, not the whole path.
  EXPECT_EQ(err, "mkdir: cannot create directory '" + file + "/': File exists\n");
}

TEST_F(MakeDir, ModeOnlyForANewFinalDirectory) {
  EXPECT_EQ(make_dir_captured(dir + "/p/q", 0751, make_parents, &err), 0);
  EXPECT_EQ(mode_of(dir + "/p"), S_IFDIR | 0755);
  EXPECT_EQ(mode_of(dir + "/p/q"), S_IFDIR | 0751);  // not limited by the umask
  ASSERT_EQ(chmod((dir + "/p/q").c_str(), 0700), 0);
  EXPECT_EQ(make_dir_captured(dir + "/p/q", 0751, make_parents, &err), 0);
  EXPECT_EQ(mode_of(dir + "/p/q"), S_IFDIR | 0700);  // existing: left alone
}

TEST_F(MakeDir, ParentsStayUsableUnderAStrictUmask) {
  umask(0777);
  EXPECT_EQ(make_dir_captured(dir + "/s/t", -1, make_parents, &err), 0);
  // The umask would leave 0; the owner's write and search bits, 0300, are added so that "t" can be
  // created inside.
  EXPECT_EQ(mode_of(dir + "/s"), S_IFDIR | 0300);
  EXPECT_EQ(mode_of(dir + "/s/t"), S_IFDIR | 0);  // the last one follows the umask
}

TEST_F(MakeDir, MissingParentWithoutParentsFails) {
  std::string path = dir + "/no/such";
  EXPECT_EQ(make_dir_captured(path, -1, 0, &err), -1);
  EXPECT_EQ(err, "mkdir: cannot create directory '" + path + "': No such file or directory\n");
}
