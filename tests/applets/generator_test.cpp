// The build's applet-table generator refuses lists it cannot encode.
#include <fstream>
#include "tests/applets/harness.h"

static run_result generate(const std::string& list_text) {
  std::string dir = make_temp_dir();
  std::ofstream(dir + "/applets.list") << list_text;
  return run_command({"python3", TESSERA_SOURCE_DIR "/cmake/gen_applets.py", dir + "/applets.list",
                      dir + "/out", "bzip2"});
}

TEST(Generator, AcceptsAWellFormedList) {
  run_result r = generate("b bin drop b_main \"x\\ty\"\na usr/sbin keep a_main -\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Generator, RejectsBadLists) {
  std::string long_names;
  for (int i = 0; i < 300; i++) long_names += "applet_number_" + std::to_string(i) + " bin drop m \"\"\n";
  const std::pair<std::string, std::string> rows[] = {
      {"a bin drop a_main \"\"\na sbin drop b_main \"\"\n", "applet name a is listed twice"},
      {long_names, "it must stay under 4096"},
      {"a opt drop a_main \"\"\n", "unknown install folder opt"},
      {"a bin maybe a_main \"\"\n", "unknown privilege rule maybe"},
      {"a bin drop a_main unquoted\n", "usage must be - or a quoted string"},
      {"a bin drop\n", "want NAME DIR RULE MAIN USAGE"},
  };
  for (const auto& [text, message] : rows) {
    run_result r = generate(text);
    EXPECT_NE(r.status, 0) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}
