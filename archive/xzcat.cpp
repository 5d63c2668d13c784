// xzcat, unxz: decompress xz files (several streams one after another
// read as one) with the decoder of archive/xz.h, under the file rules of
// archive/compressed_file.h.
#include "archive/compressed_file.h"
#include "core/tessera.h"

namespace {

constexpr suffix_rule suffixes[] = {{".xz", ""}, {".txz", ".tar"}};

void work(file_job& job) { decode_file(job, compression::xz, "xz"); }

constexpr file_tool xz_tool = {suffixes, sizeof suffixes / sizeof *suffixes, ".xz", work};

}  // namespace

int unxz_main(int argc, char** argv) {
  (void)argc;
  return run_decoder(xz_tool, argv, false);
}

int xzcat_main(int argc, char** argv) {
  (void)argc;
  return run_decoder(xz_tool, argv, true);
}
