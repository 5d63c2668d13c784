// tail: counts from the end and from the start against coreutils, on
// files (read from their end), on redirected and piped input; headers;
// and -f/-F following a file that grows, is truncated, renamed, removed
// and made again, woken by inotify or by the interval; --pid.
#include <string>
#include "tests/applets/files_fixture.h"
#include "tests/applets/text_fixture.h"

namespace {

using std::string;

// A files_fixture script with the tail link at hand.
run_result tail_script(const string& script) {
  run_options opts;
  opts.cwd = make_temp_dir();
  opts.env = {"APPLETS=" + applet_links_dir({"tail"}), "EMU=" + join_words(emulator_prefix()), "LC_ALL=C"};
  return run_command({"bash", "-c", string(files_prelude) + script}, opts);
}

TEST(Tail, MatchesCoreutils) {
  expect_table_as_coreutils("tail", {{}, {"-n", "2"}, {"-n", "0"}, {"-n", "+0"}, {"-n", "+1"}, {"-n", "+3"},
                                     {"-n", "2999"}, {"-n", "100000"}, {"-c", "5"}, {"-c", "+5"}, {"-c", "0"},
                                     {"-c", "1k"}, {"-4"}, {"+2"}, {"-n", "-3"}});
}

// A file is read from its end; piped and redirected input give the same.
TEST(Tail, FilesPipesAndRedirections) {
  string data;
  for (int i = 0; i < 100000; i++) data += std::to_string(i) + (i % 3 ? "\n" : " xx\n");
  string file = write_input(data);
  for (const auto& args : std::vector<std::vector<string>>{{"-n", "5"}, {"-n", "70000"}, {"-c", "200000"}, {"-n", "+99990"}}) {
    string shown = join_words(args);
    std::vector<string> argv = {"tail"};
    argv.insert(argv.end(), args.begin(), args.end());
    run_result gnu = run_command([&] { auto a = argv; a.insert(a.begin(), {"env", "LC_ALL=C"}); a.push_back(file); return a; }());
    argv.push_back(file);
    EXPECT_EQ(run_applet(argv).out, gnu.out) << shown;
    argv.pop_back();
    EXPECT_EQ(run_applet(argv, with_input(data)).out, gnu.out) << shown << " (a pipe)";
    string applet = join_words(emulator_prefix()) + " '" + applet_path("tail") + "' " + shown;
    EXPECT_EQ(run_command({"bash", "-c", applet + " < " + file}).out, gnu.out) << shown << " (redirected)";
    // Read after a part of the file: tail starts where the offset is.
    if (args[1][0] != '+') {
      EXPECT_EQ(run_command({"bash", "-c", "{ read -r x; " + applet + "; } < " + file}).out, gnu.out) << shown;
    }
  }
}

TEST(Tail, SeveralFilesAndBadInput) {
  string a = write_input("1\n2\n3\n", "a"), b = write_input("x\ny", "b");
  for (const auto& args : std::vector<std::vector<string>>{{"-n", "1"}, {"-q"}, {"-v"}, {"-c", "+2"}})
    expect_same_as_coreutils("tail", args, {a, b}, "two files");
  run_result r = run_applet({"tail", "-n", "1", "/nonexistent", "-"}, with_input("a\nb\n"));
  EXPECT_EQ(r.out, "==> standard input <==\nb\n");
  EXPECT_EQ(r.err, "tail: can't open '/nonexistent': No such file or directory\n");
  EXPECT_EQ(r.status, 1);
  expect_case({{"tail", "-n", "1x"}, "", "tail: invalid number '1x'\n", 1});
  expect_case({{"tail", "-s", "x", "-f"}, "", "tail: invalid number 'x'\n", 1});
  r = run_applet({"tail", "-j"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: tail"), string::npos);
  // A directory cannot be read.
  r = run_applet({"tail", "/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tail: read error: /: Is a directory\n");
  // A file of /proc tells no size: it is read through.
  expect_same_as_coreutils("tail", {"-n", "2"}, {"/proc/self/limits"}, "a file of /proc");
  // -f on a pipe ends with the pipe.
  expect_case({{"tail", "-f", "-n", "1"}, "b\n", "", 0}, with_input("a\nb\n"));
}

TEST(Tail, LongLines) {
  string line(10 * 1024 * 1024, 'x');
  string data = line + "\n" + line + "\nend";
  string file = write_input(data);
  EXPECT_EQ(run_applet({"tail", "-n", "2", file}).out, line + "\nend");
  EXPECT_EQ(run_applet({"tail", "-n", "2"}, with_input(data)).out, line + "\nend");
  EXPECT_EQ(run_applet({"tail", "-n", "+2"}, with_input(data)).out, line + "\nend");
}

// The script runs tail in the background (itself, not in a subshell), changes the file step by step,
// waits (bounded) for each change to show, and stops tail by its pid. Each runs twice: looking every
// 0.05 s, and every 1000 s, where only inotify's word can show a change in time.
constexpr const char* follow_script = R"SH(
seen() { grep -qsx "$1" out; }  # -s: out may not be there yet
echo one > log
$EMU "$APPLETS/tail" -s $INTERVAL $MODE log > out 2> err &
tail_pid=$!
trap 'kill $tail_pid 2>/dev/null' EXIT
wait_for seen one
echo two >> log; wait_for seen two
: > log; wait_for grep -q truncated err
echo three >> log; wait_for seen three
if [ "$MODE" = -F ]; then
  # Replaced in one step (a rename over it), so no poll finds it missing.
  ln log log.old; echo four > log.new; mv log.new log; wait_for seen four
  rm log; wait_for grep -q inaccessible err
  echo five > log; wait_for seen five
else
  mv log log.old; echo four >> log.old; wait_for seen four
fi
kill $tail_pid; wait $tail_pid
cat out; echo ---; cat err
)SH";

TEST(Tail, FollowsByDescriptor) {
  for (const char* interval : {"0.05", "1000"}) {
    run_result r = tail_script(string("MODE=-f INTERVAL=") + interval + "\n" + follow_script);
    EXPECT_EQ(r.out, "one\ntwo\nthree\nfour\n---\ntail: log: file truncated\n") << interval;
    EXPECT_EQ(r.err, "") << interval;
  }
}

TEST(Tail, FollowsByName) {
  for (const char* interval : {"0.05", "1000"}) {
    run_result r = tail_script(string("MODE=-F INTERVAL=") + interval + "\n" + follow_script);
    EXPECT_EQ(r.out,
              "one\ntwo\nthree\nfour\nfive\n---\ntail: log: file truncated\n"
              "tail: 'log' has been replaced;  following new file\n"
              "tail: 'log' has become inaccessible: No such file or directory\n"
              "tail: 'log' has appeared;  following new file\n")
        << interval;
    EXPECT_EQ(r.err, "") << interval;
  }
}

// --pid: following ends once the process has ended, with what it wrote
// last; --pid=PID and --pid PID alike.
TEST(Tail, FollowsUntilProcessEnds) {
  run_result r = tail_script(R"SH(
for form in --pid= "--pid "; do
  : > log
  sleep 1000 & writer=$!
  $EMU "$APPLETS/tail" -s 0.05 -f $form$writer log > out &
  tail_pid=$!
  echo one >> log; wait_for grep -qsx one out
  echo two >> log; kill $writer
  for ((i = 0; i < 200; i++)); do kill -0 $tail_pid 2>/dev/null || break; sleep 0.1; done
  kill $tail_pid 2>/dev/null && echo "tail still runs"
  wait $tail_pid; echo "status $?"; cat out
done
$EMU "$APPLETS/tail" --pid=x -f log
)SH");
  EXPECT_EQ(r.out, "status 0\none\ntwo\nstatus 0\none\ntwo\n");
  EXPECT_EQ(r.err, "tail: invalid PID 'x'\n");
}

// Headers name the file each piece comes from, as it comes.
TEST(Tail, FollowsSeveralFiles) {
  run_result r = tail_script(R"SH(
echo a1 > a; echo b1 > b
$EMU "$APPLETS/tail" -s 0.05 -f -n 1 a b > out &
tail_pid=$!
trap 'kill $tail_pid 2>/dev/null' EXIT
wait_for grep -qsx b1 out
echo a2 >> a; wait_for grep -qx a2 out
echo a3 >> a; wait_for grep -qx a3 out
echo b2 >> b; wait_for grep -qx b2 out
kill $tail_pid; wait $tail_pid
cat out
)SH");
  EXPECT_EQ(r.out, "==> a <==\na1\n\n==> b <==\nb1\n\n==> a <==\na2\na3\n\n==> b <==\nb2\n");
}

}  // namespace
