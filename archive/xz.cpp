#include "archive/xz.h"
#include <stdlib.h>
#include "core/xfuncs.h"
struct xz_decoder {
  codec_input* in;
};
xz_decoder* xz_open(codec_input& in) {
  xz_decoder* x = (xz_decoder*)xzalloc(sizeof(xz_decoder));
  x->in = &in;
  return x;
}
int xz_next(xz_decoder*, view&) { return codec_unsupported; }
void xz_close(xz_decoder* x) { free(x); }
bool xz_trailing_garbage(const xz_decoder*) { return false; }
