// xzcat, unxz: decompress xz files (several streams one after another
// read as one) with the decoder of archive/xz.h, under the file rules of
// archive/compressed_file.h.
#include "archive/compressed_file.h"
#include "core/tessera.h"

namespace {

constexpr suffix_rule suffixes[] = {{".xz", ""}, {".txz", ".tar"}};

void work(file_job& job) { decode_file(job, compression::xz, "xz"); }

constexpr file_tool xz_tool = {suffixes, sizeof suffixes / sizeof *suffixes, ".xz", work};

int run(char** argv, bool to_stdout) {
  static constexpr option_spec xz_options{"cdfkqtv", ""};
  auto opts = parse_options<xz_options>(argv);
  file_opt = {};
  file_opt.to_stdout = to_stdout || opts.has<'c'>();
  file_opt.decompress = true;
  file_opt.force = opts.has<'f'>();
  file_opt.keep = opts.has<'k'>();
  file_opt.quiet = opts.has<'q'>();
  file_opt.test = opts.has<'t'>();
  file_opt.verbose = opts.has<'v'>();
  return run_file_tool(xz_tool, argv + optind);
}

}  // namespace

int unxz_main(int argc, char** argv) {
  (void)argc;
  return run(argv, false);
}

int xzcat_main(int argc, char** argv) {
  (void)argc;
  return run(argv, true);
}
