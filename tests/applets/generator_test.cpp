// The build's applet-table generator: it refuses lists it cannot encode,
// and a selection of applets (TESSERA_APPLETS) gives a table of just those.
#include <unistd.h>
#include <fstream>
#include <sstream>
#include "tests/applets/harness.h"

// Runs the generator on the list, with a selection if one is given; the
// output goes to DIR/out.
static run_result generate(const std::string& list_text, const std::string& dir = make_temp_dir(),
                           const std::vector<std::string>& selection = {}) {
  std::ofstream(dir + "/applets.list") << list_text;
  std::vector<std::string> argv = {"python3", TESSERA_SOURCE_DIR "/cmake/gen_applets.py",
                                   dir + "/applets.list", dir + "/out", "bzip2"};
  argv.insert(argv.end(), selection.begin(), selection.end());
  return run_command(argv);
}

static std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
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

// k and kall share one entry; e has no usage text.
static const char* const shared_list =
    "k bin drop k_main \"K\"\nkall usr/bin drop k_main \"KA\"\ne sbin keep e_main -\n";

TEST(Generator, SelectionMakesTheTable) {
  std::string dir = make_temp_dir();
  run_result r = generate(shared_list, dir, {"kall;e"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2 of 3 applets: e kall\n");
  // Only the selected names, their links and their usage texts ("\b" for
  // e, then "KA", each with its NUL); k is left out though kall shares its
  // entry function.
  std::string table = read_file(dir + "/out/applet_table.cpp");
  EXPECT_NE(table.find("const char applet_names[] =\n    \"e\" \"\\0\"\n    \"kall\" \"\\0\"\n    ;"),
            std::string::npos) << table;
  EXPECT_NE(table.find("applet_mains[] = {\n    e_main,\n    k_main,\n};"), std::string::npos) << table;
  EXPECT_NE(table.find("const int applet_count = 2;"), std::string::npos);
  EXPECT_NE(table.find("const unsigned usage_texts_size = 5;"), std::string::npos);
  EXPECT_EQ(read_file(dir + "/out/applet_links.txt"), "sbin/e\nusr/bin/kall\n");

  // An empty selection is the whole list; empty names are ignored.
  r = generate(shared_list, dir, {""});
  EXPECT_EQ(r.out, "3 of 3 applets: e k kall\n");
  r = generate(shared_list, dir, {";k;;"});
  EXPECT_EQ(r.out, "1 of 3 applets: k\n");
  EXPECT_EQ(read_file(dir + "/out/applet_links.txt"), "bin/k\n");
}

TEST(Generator, RejectsBadSelections) {
  const std::pair<std::string, std::string> rows[] = {
      {"e;nosuch;other", "TESSERA_APPLETS: applets.list has no applet named nosuch, other\n"},
      {"K", "TESSERA_APPLETS: applets.list has no applet named K\n"},  // names are exact
      {";", "TESSERA_APPLETS: names no applet\n"},
  };
  for (const auto& [selection, message] : rows) {
    std::string dir = make_temp_dir();
    run_result r = generate(shared_list, dir, {selection});
    EXPECT_NE(r.status, 0) << selection;
    EXPECT_EQ(r.err, message) << selection;
    // Nothing is written for a refused selection.
    EXPECT_NE(access((dir + "/out").c_str(), F_OK), 0) << selection;
  }
}
