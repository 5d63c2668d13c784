// wget's URL splitter, on one URL.
//
// Input: the URL text (cut at its first NUL). The parts must lie inside the
// copy, in order (user, host, path), and the host must hold no '@'.
#include <stdlib.h>
#include <string.h>
#include "net/wget_parse.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* text = strndup((const char*)data, size);
  size_t len = strlen(text);
  parsed_url url;
  bool http = strncmp(text, "http://", 7) == 0, ftp = strncmp(text, "ftp://", 6) == 0;
  bool ok = split_url(text, url);
  FUZZ_CHECK(ok == (http || ftp));
  if (ok) {
    FUZZ_CHECK(url.is_ftp == ftp);
    auto inside = [&](const char* p) { return p >= text && p + strlen(p) <= text + len; };
    FUZZ_CHECK(inside(url.host) && inside(url.path));
    FUZZ_CHECK(url.host < url.path || !*url.path);
    FUZZ_CHECK(!strchr(url.host, '@') && !strpbrk(url.host, "/?#"));
    if (url.user) FUZZ_CHECK(inside(url.user) && url.user < url.host);
  }
  view cut = until_control(view(text, len));
  for (size_t i = 0; i < cut.len; i++) FUZZ_CHECK((unsigned char)cut[i] >= 0x20);
  free(text);
  return 0;
}
