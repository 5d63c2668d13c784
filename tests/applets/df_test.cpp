// df: the header, every mounted file system, a path's file system, and
// (as root, in a mount namespace) a small tmpfs whose figures are known.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include "tests/applets/harness.h"

namespace {

using std::string;

// Checks the table df prints, first on whatever the machine has mounted and then on a small tmpfs
// of known size. Figures on the live machine vary, so the first test looks only at headers, line
// counts and line ends, while the second compares the whole output. Both rely on this default
// header, which also appears alone when no file system is listed.
const string header = "Filesystem           1024-blocks    Used Available Use% Mounted on\n";

TEST(Df, Listing) {
  run_result r = run_applet({"df"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.substr(0, header.size()), header);
  EXPECT_EQ(r.out.find("\nrootfs "), string::npos);
  // The root's line ends with " /".
  EXPECT_NE(r.out.find(" /\n"), string::npos) << r.out;
  // -P renames the Use% column to Capacity. A path limits the listing to its own file system,
  // hence two newlines: header and one line.
  run_result p = run_applet({"df", "-P", "-k", "/"});
  EXPECT_EQ(p.out.substr(0, p.out.find('\n') + 1),
            "Filesystem           1024-blocks    Used Available Capacity Mounted on\n");
  EXPECT_EQ(p.out.substr(p.out.size() - 3), " /\n");
  EXPECT_EQ(std::count(p.out.begin(), p.out.end(), '\n'), 2);
  // The header is printed even when the only path fails. A type that matches nothing is no error.
  expect_case({{"df", "/missing"}, header, "df: /missing: can't find mount point\n", 1});
  expect_case({{"df", "-t", "no-such-type"}, header, "", 0});
  EXPECT_EQ(run_applet({"df", "-h", "-t", "no-such-type"}).out,
            "Filesystem                Size      Used Available Use% Mounted on\n");
}

TEST(Df, KnownFileSystem) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to mount a tmpfs in a mount namespace";
  string dir = make_temp_dir();
  string df;
  // The applet is called from inside a shell script here, so its command line is built by hand,
  // each word quoted.
  for (const string& e : emulator_prefix()) df += "'" + e + "' ";
  df += "'" + applet_path("df") + "'";
  // 256 KiB used of 1024: 25%. A device name of more than 20 characters
  // puts the figures on a line of their own.
  string script = "mount -t tmpfs -o size=1024k a_device_name_of_28_chars '" + dir +
                  "' && head -c 262144 /dev/zero > '" + dir + "/f' && " + df + " '" + dir + "' && " +
                  "POSIXLY_CORRECT=1 " + df + " '" + dir + "/f' && " + df + " -hT '" + dir + "' && " +
                  "mkdir '" + dir + "/p' && mount -t proc short '" + dir + "/p' && " + df + " -t proc && " + df +
                  " -a -t proc | grep -c '^short  *0  *0  *0   0% " + dir + "/p$' && " + df + " -t tmpfs | grep -c '^a_device'";
  // The steps are joined by &&, so status 0 means that each one worked, both greps included.
  run_result r = run_command({"unshare", "--mount", "sh", "-c", script});
  EXPECT_EQ(r.status, 0) << r.err;
  // The same 1024 KiB appear as 2048 blocks of 512 bytes under POSIXLY_CORRECT and as 1.0M with
  // -h. The last header stands alone because proc has no blocks and is listed only with -a; the
  // two ones are the grep counts.
  EXPECT_EQ(r.out, header + "a_device_name_of_28_chars\n" + string(20, ' ') + "      1024       256       768  25% " +
                       dir + "\n" +
                       "Filesystem           512-blocks     Used Available Use% Mounted on\n"
                       "a_device_name_of_28_chars\n" +
                       string(20, ' ') + "      2048       512      1536  25% " + dir + "\n" +
                       "Filesystem           Type            Size      Used Available Use% Mounted on\n"
                       "a_device_name_of_28_chars\n" +
                       string(20, ' ') + " tmpfs           1.0M      256K      768K  25% " + dir + "\n" + header +
                       "1\n1\n");
}

}  // namespace
