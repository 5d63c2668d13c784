// bunzip2, bzcat: decompress bzip2 files (several streams one after
// another read as one) with the core's decoder, under the file rules of
// archive/compressed_file.h.
#include "archive/compressed_file.h"
#include "core/tessera.h"

namespace {

constexpr suffix_rule suffixes[] = {{".bz2", ""}, {".bz", ""}, {".tbz2", ".tar"}, {".tbz", ".tar"}};

void work(file_job& job) { decode_file(job, compression::bzip2, "bzip2"); }

constexpr file_tool bunzip2_tool = {suffixes, sizeof suffixes / sizeof *suffixes, ".bz2", work};

}  // namespace

int bunzip2_main(int argc, char** argv) {
  (void)argc;
  return run_decoder(bunzip2_tool, argv, false);
}

int bzcat_main(int argc, char** argv) {
  (void)argc;
  return run_decoder(bunzip2_tool, argv, true);
}
