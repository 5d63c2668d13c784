// bunzip2, bzcat: decompress bzip2 files (several streams one after
// another read as one) with the core's decoder, under the file rules of
// archive/compressed_file.h.
#include "archive/compressed_file.h"
#include "core/tessera.h"

namespace {

constexpr suffix_rule suffixes[] = {{".bz2", ""}, {".bz", ""}, {".tbz2", ".tar"}, {".tbz", ".tar"}};

void work(file_job& job) { decode_file(job, compression::bzip2, "bzip2"); }

constexpr file_tool bunzip2_tool = {suffixes, sizeof suffixes / sizeof *suffixes, ".bz2", work};

int run(char** argv, bool to_stdout) {
  static constexpr option_spec bunzip2_options{"cdfkqtv", ""};
  auto opts = parse_options<bunzip2_options>(argv);
  file_opt = {};
  file_opt.to_stdout = to_stdout || opts.has<'c'>();
  file_opt.decompress = true;
  file_opt.force = opts.has<'f'>();
  file_opt.keep = opts.has<'k'>();
  file_opt.quiet = opts.has<'q'>();
  file_opt.test = opts.has<'t'>();
  file_opt.verbose = opts.has<'v'>();
  return run_file_tool(bunzip2_tool, argv + optind);
}

}  // namespace

int bunzip2_main(int argc, char** argv) {
  (void)argc;
  return run(argv, false);
}

int bzcat_main(int argc, char** argv) {
  (void)argc;
  return run(argv, true);
}
