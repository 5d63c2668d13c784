// wget's reading of certificates: a trust anchor from DER (subject, key,
// whether a CA) and from PEM text, and the addresses among the subject
// alternative names of an end-entity certificate.
//
// Input: the bytes, tried as DER and as PEM. What an anchor holds must lie
// within what the input gave, and its key must be whole.
#include <stdlib.h>
#include "net/tls.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  view in((const char*)data, size);
  certificate_names_address(in, view("\x7f\x00\x00\x01", 4));
  certificate_names_address(in, view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 16));
  tls_trust trust;
  trust.add_certificate(in);
  size_t from_der = trust.count;
  trust.add_pem(in);
  for (size_t i = 0; i < trust.count; i++) {
    const br_x509_trust_anchor& a = trust.anchors[i];
    // A DER anchor's parts come from the input; a PEM one's from less.
    size_t key = a.pkey.key_type == BR_KEYTYPE_RSA ? a.pkey.key.rsa.nlen + a.pkey.key.rsa.elen : a.pkey.key.ec.qlen;
    FUZZ_CHECK(a.pkey.key_type == BR_KEYTYPE_RSA || a.pkey.key_type == BR_KEYTYPE_EC);
    FUZZ_CHECK(a.dn.len + key <= size);
    FUZZ_CHECK(key > 0);
    if (i < from_der) FUZZ_CHECK(a.dn.data[0] == 0x30);
  }
  trust.release();
  return 0;
}
