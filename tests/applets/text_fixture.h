// Shared inputs of the text tools' tests, and runs of one command line by
// tessera and by coreutils (LC_ALL=C) on the same files, compared whole.
#pragma once
#include <fstream>
#include <string>
#include <vector>
#include "tests/applets/harness.h"

struct text_input {
  const char* label;
  std::string data;
};

// The inputs every filter is tried on: nothing, an unended last line, NUL
// bytes, CRLF line ends, bytes above 127, blank lines and tabs.
inline std::vector<text_input> text_inputs() {
  std::string binary;
  for (int i = 0; i < 256; i++) binary += (char)(i * 37 % 256);
  return {
      {"empty", ""},
      {"one line", "hello world\n"},
      {"no final newline", "alpha beta\ngamma\ndelta"},
      {"NUL bytes", std::string("a\0b\nc\0\0d\n\0\n", 12)},
      {"CRLF", "one two\r\nthree\r\n\r\nfour\r\n"},
      {"binary", binary},
      {"blank lines and tabs", "\n\n  x\ty  z\n\t\tindented\n\nlast line here\n"},
      {"many lines", [] {
         std::string s;
         for (int i = 0; i < 3000; i++) s += "line " + std::to_string(i * 7919 % 3001) + (i % 5 ? " a\n" : "\tb c\n");
         return s;
       }()},
  };
}

// A file holding data, in a fresh directory.
inline std::string write_input(const std::string& data, const std::string& name = "input") {
  std::string path = make_temp_dir() + "/" + name;
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

// Runs "applet ARGS... FILES..." through tessera and through the system's
// program under LC_ALL=C and expects the same output and status; the
// error texts differ in wording, so only their presence is compared.
inline void expect_same_as_coreutils(const std::string& applet, const std::vector<std::string>& args,
                                     const std::vector<std::string>& files, const std::string& label,
                                     const std::string& input = "") {
  std::vector<std::string> argv = {applet};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), files.begin(), files.end());
  run_result ours = run_applet(argv, with_input(input));
  argv.insert(argv.begin(), {"env", "LC_ALL=C"});
  run_result theirs = run_command(argv, with_input(input));
  std::string shown = label + ": " + join_words(argv);
  EXPECT_EQ(ours.out, theirs.out) << shown;
  EXPECT_EQ(ours.status, theirs.status) << shown << "\n" << ours.err;
  EXPECT_EQ(ours.err.empty(), theirs.err.empty()) << shown << "\n" << ours.err << "\n" << theirs.err;
}

// Every argument set on every shared input, as a file and on standard
// input (under an emulator, a spread of them: table_case_runs).
inline void expect_table_as_coreutils(const std::string& applet, const std::vector<std::vector<std::string>>& arg_sets) {
  std::vector<text_input> inputs = text_inputs();
  for (size_t i = 0; i < inputs.size(); i++) {
    const text_input& in = inputs[i];
    std::string file = write_input(in.data);
    for (size_t a = 0; a < arg_sets.size(); a++) {
      if (!table_case_runs(i + a)) continue;
      const auto& args = arg_sets[a];
      expect_same_as_coreutils(applet, args, {file}, in.label);
      expect_same_as_coreutils(applet, args, {}, std::string(in.label) + " (standard input)", in.data);
    }
  }
}
