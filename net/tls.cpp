// TLS client streams over BearSSL: TLS 1.2 with ECDHE key exchange and
// AEAD ciphers only (AES-GCM, ChaCha20-Poly1305), so the library's code
// for older versions, RSA key exchange and CBC stays out of the binary.
// The records move through our own loop over a non-blocking socket, so
// every wait is bounded by the timeout and each failure has its message.
#include "net/tls.h"
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include "core/directory.h"
#include "core/growable.h"
#include "core/paths.h"
#include "core/tessera.h"

namespace {

// Certificates larger than this are not kept for the address check.
constexpr size_t end_entity_limit = 64 * 1024;
// Longer chains are refused, as other clients refuse them.
constexpr unsigned chain_limit = 16;

// One DER element at a time: its tag and its contents.
struct der_reader {
  view rest;

  bool next(uint8_t& tag, view& contents) {
    if (rest.len < 2 || (rest[0] & 0x1f) == 0x1f) return false;
    tag = (uint8_t)rest[0];
    size_t len = (uint8_t)rest[1], head = 2;
    if (len & 0x80) {
      size_t n = len & 0x7f;
      if (n == 0 || n > 3 || rest.len < 2 + n) return false;
      len = 0;
      for (size_t i = 0; i < n; i++) len = len << 8 | (uint8_t)rest[2 + i];
      head += n;
    }
    if (len > rest.len - head) return false;
    contents = view{rest.ptr + head, len};
    rest = rest.skip(head + len);
    return true;
  }
  // The contents of the next element when its tag is TAG.
  bool expect(uint8_t tag, view& contents) {
    uint8_t t;
    return next(t, contents) && t == tag;
  }
};

constexpr uint8_t der_sequence = 0x30, der_octets = 0x04, der_oid = 0x06;
constexpr uint8_t der_extensions = 0xa3;   // [3] in the to-be-signed part
constexpr uint8_t der_ip_address = 0x87;   // [7] of GeneralName
constexpr char oid_subject_alt_name[] = "\x55\x1d\x11";  // 2.5.29.17

const char* certificate_reason(int error) {
  switch (error) {
    case BR_ERR_X509_NOT_TRUSTED: return "unknown issuer";
    case BR_ERR_X509_EXPIRED: return "expired or not yet valid";
    case BR_ERR_X509_BAD_SERVER_NAME: return "name mismatch";
    case BR_ERR_X509_LIMIT_EXCEEDED: return "chain too long";
  }
  return nullptr;
}

bool certificate_key(view der, br_x509_pkey& key);

// The engine's certificate checks: BearSSL's chain validation, then the
// address of an IP host among the certificate's names. Without checking,
// a failed chain becomes a warning and the end-entity key is used as it is.
struct checker {
  const br_x509_class* vtable;
  br_x509_minimal_context minimal;
  br_x509_pkey unchecked_key;        // the end-entity key, when not checking
  bool use_unchecked_key;
  byte_string end_entity;            // the first certificate's bytes
  bool in_end_entity, too_large, check;
  unsigned certificates;             // in the chain so far
  view address;                      // 4 or 16 bytes for an IP host, else empty
  const char* host;

  static checker& of(const br_x509_class** ctx) { return *reinterpret_cast<checker*>(ctx); }
  const br_x509_class** inner() { return &minimal.vtable; }

  static void start_chain(const br_x509_class** ctx, const char* server_name) {
    checker& c = of(ctx);
    c.end_entity.clear();
    c.in_end_entity = true;
    c.too_large = false;
    c.certificates = 0;
    c.use_unchecked_key = false;
    c.minimal.vtable->start_chain(c.inner(), server_name);
  }
  static void start_cert(const br_x509_class** ctx, uint32_t length) {
    of(ctx).certificates++;
    of(ctx).minimal.vtable->start_cert(of(ctx).inner(), length);
  }
  static void append(const br_x509_class** ctx, const unsigned char* buf, size_t len) {
    checker& c = of(ctx);
    c.minimal.vtable->append(c.inner(), buf, len);
    if (!c.in_end_entity) return;
    if (c.end_entity.len + len > end_entity_limit) c.too_large = true;
    else c.end_entity.add(view{(const char*)buf, len});
  }
  static void end_cert(const br_x509_class** ctx) {
    checker& c = of(ctx);
    c.minimal.vtable->end_cert(c.inner());
    c.in_end_entity = false;
  }
  static unsigned end_chain(const br_x509_class** ctx) {
    checker& c = of(ctx);
    unsigned error = c.minimal.vtable->end_chain(c.inner());
    if (!error && c.certificates > chain_limit) error = BR_ERR_X509_LIMIT_EXCEEDED;
    if (!error && c.address.len && (c.too_large || !certificate_names_address(c.end_entity.str(), c.address)))
      error = BR_ERR_X509_BAD_SERVER_NAME;
    if (!error || c.check) return error;
    if (c.too_large || !certificate_key(c.end_entity.str(), c.unchecked_key)) return error;
    c.use_unchecked_key = true;
    const char* reason = certificate_reason((int)error);
    if (reason) error_msg("warning: not checking the certificate of %s: %s", c.host, reason);
    else error_msg("warning: not checking the certificate of %s: error %u", c.host, error);
    return 0;
  }
  static const br_x509_pkey* get_pkey(const br_x509_class* const* ctx, unsigned* usages) {
    const checker& c = *reinterpret_cast<const checker*>(ctx);
    if (!c.use_unchecked_key) return c.minimal.vtable->get_pkey(&c.minimal.vtable, usages);
    if (usages) *usages = BR_KEYTYPE_KEYX | BR_KEYTYPE_SIGN;
    return &c.unchecked_key;
  }
};

constexpr br_x509_class checker_class = {
    sizeof(checker),     checker::start_chain, checker::start_cert, checker::append,
    checker::end_cert,   checker::end_chain,   checker::get_pkey,
};

// The cipher suites offered, the fastest on the machine first: AES-GCM
// where x86-64 has AES instructions (BearSSL picks its AES-NI code), else
// ChaCha20, which is quicker than AES in portable code.
#if defined(__x86_64__)
#define AES_GCM_SUITES_FIRST 1
#else
#define AES_GCM_SUITES_FIRST 0
#endif
constexpr uint16_t suites[] = {
#if !AES_GCM_SUITES_FIRST
    BR_TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256, BR_TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256,
#endif
    BR_TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256,       BR_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,
    BR_TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384,       BR_TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384,
#if AES_GCM_SUITES_FIRST
    BR_TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256, BR_TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256,
#endif
};

// What the server's alert or the engine's error means, for the handshake.
void handshake_reason(int error, text& out) {
  if (const char* r = certificate_reason(error)) {
    out.add(r);
    return;
  }
  if (error == BR_ERR_UNSUPPORTED_VERSION || error == BR_ERR_RECV_FATAL_ALERT + 70)
    out.add("the server does not speak TLS 1.2");
  else if (error == BR_ERR_BAD_CIPHER_SUITE || error == BR_ERR_RECV_FATAL_ALERT + 40 ||
           error == BR_ERR_RECV_FATAL_ALERT + 71)
    out.add("no TLS version or cipher suite in common");
  else if (error >= BR_ERR_RECV_FATAL_ALERT)
    out.addf("alert %d from the server", error - BR_ERR_RECV_FATAL_ALERT);
  else
    out.addf("error %d", error);
}

}  // namespace

bool certificate_names_address(view der, view addr) {
  view cert, tbs, field;
  if (!der_reader{der}.expect(der_sequence, cert) || !der_reader{cert}.expect(der_sequence, tbs)) return false;
  der_reader fields{tbs};
  uint8_t tag;
  while (fields.next(tag, field)) {
    if (tag != der_extensions) continue;
    view list, ext;
    if (!der_reader{field}.expect(der_sequence, list)) return false;
    der_reader exts{list};
    while (exts.expect(der_sequence, ext)) {
      der_reader parts{ext};
      view oid, value, names, name;
      if (!parts.expect(der_oid, oid) || !oid.equals(view{oid_subject_alt_name, 3})) continue;
      // A critical flag may come before the value.
      do {
        if (!parts.next(tag, value)) return false;
      } while (tag != der_octets);
      if (!der_reader{value}.expect(der_sequence, names)) return false;
      der_reader entries{names};
      while (entries.next(tag, name))
        if (tag == der_ip_address && name.equals(addr)) return true;
      return false;
    }
    return false;
  }
  return false;
}

// ---- Trusted certificates.

namespace {

// The value of a base64 character, -1 for others.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// Decodes the base64 of TEXT into OUT, passing over line ends and blanks;
// false at any other character.
bool base64_decode(view text, byte_string& out) {
  uint32_t bits = 0;
  int have = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (c == '=') break;
    int v = base64_value(c);
    if (v < 0) return false;
    bits = bits << 6 | (uint32_t)v;
    if ((have += 6) >= 8) out.add((char)(bits >> (have -= 8)));
  }
  return true;
}

constexpr char oid_rsa[] = "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01";   // rsaEncryption
constexpr char oid_ec[] = "\x2a\x86\x48\xce\x3d\x02\x01";             // id-ecPublicKey
constexpr char oid_basic_constraints[] = "\x55\x1d\x13";                 // 2.5.29.19
constexpr struct {
  view oid;
  int curve;
} named_curves[] = {
    {{"\x2a\x86\x48\xce\x3d\x03\x01\x07", 8}, BR_EC_secp256r1},
    {{"\x2b\x81\x04\x00\x22", 5}, BR_EC_secp384r1},
    {{"\x2b\x81\x04\x00\x23", 5}, BR_EC_secp521r1},
};

// An INTEGER's magnitude, without the zeros in front.
view unsigned_integer(view v) {
  while (v.len > 1 && v[0] == 0) v = v.skip(1);
  return v;
}

// What a trust anchor takes from a certificate: its subject (whole, with
// its header, as chains name their issuers), its key and whether it is a
// certification authority.
struct anchor_parts {
  view subject;
  int key_type;       // BR_KEYTYPE_RSA or BR_KEYTYPE_EC
  view n, e;          // RSA
  int curve = 0;      // EC
  view q;
  bool ca = false;
};

bool read_key(view spki, anchor_parts& a) {
  der_reader r{spki};
  view algorithm, bits, oid, params;
  if (!r.expect(der_sequence, algorithm) || !r.expect(0x03, bits) || bits.len < 2 || bits[0] != 0) return false;
  bits = bits.skip(1);
  der_reader alg{algorithm};
  if (!alg.expect(der_oid, oid)) return false;
  if (oid.equals(view{oid_rsa, sizeof oid_rsa - 1})) {
    view key;
    der_reader k{bits};
    if (!k.expect(der_sequence, key)) return false;
    der_reader numbers{key};
    if (!numbers.expect(0x02, a.n) || !numbers.expect(0x02, a.e)) return false;
    a.key_type = BR_KEYTYPE_RSA;
    a.n = unsigned_integer(a.n);
    a.e = unsigned_integer(a.e);
    return a.n.len && a.e.len;
  }
  if (!oid.equals(view{oid_ec, sizeof oid_ec - 1}) || !alg.expect(der_oid, params)) return false;
  for (auto& c : named_curves)
    if (params.equals(c.oid)) a.curve = c.curve;
  a.key_type = BR_KEYTYPE_EC;
  a.q = bits;
  return a.curve != 0;
}

// The cA flag of a basicConstraints value.
bool basic_constraints_ca(view value) {
  view seq, flag;
  uint8_t tag;
  return der_reader{value}.expect(der_sequence, seq) && der_reader{seq}.next(tag, flag) && tag == 0x01 &&
         flag.len == 1 && flag[0] != 0;
}

bool read_anchor(view der, anchor_parts& a) {
  view cert, tbs, v, extensions;
  if (!der_reader{der}.expect(der_sequence, cert) || !der_reader{cert}.expect(der_sequence, tbs)) return false;
  der_reader f{tbs};
  uint8_t tag;
  const char* subject_start;
  if (!f.next(tag, v)) return false;
  if (tag == 0xa0 && !f.next(tag, v)) return false;   // the version, then the serial
  if (!f.expect(der_sequence, v) || !f.expect(der_sequence, v) || !f.expect(der_sequence, v))
    return false;  // signature algorithm, issuer, validity
  subject_start = f.rest.ptr;
  if (!f.expect(der_sequence, v)) return false;
  a.subject = view{subject_start, (size_t)(f.rest.ptr - subject_start)};
  if (!f.expect(der_sequence, v) || !read_key(v, a)) return false;
  while (f.next(tag, extensions)) {
    if (tag != der_extensions) continue;
    view list, ext, oid, value;
    if (!der_reader{extensions}.expect(der_sequence, list)) return true;
    der_reader exts{list};
    while (exts.expect(der_sequence, ext)) {
      der_reader parts{ext};
      if (!parts.expect(der_oid, oid) || !oid.equals(view{oid_basic_constraints, 3})) continue;
      do {
        if (!parts.next(tag, value)) return true;
      } while (tag != der_octets);
      a.ca = basic_constraints_ca(value);
    }
  }
  return true;
}

// The key of P as the engine takes it.
br_x509_pkey engine_key(const anchor_parts& p) {
  auto bytes = [](view v) { return (unsigned char*)v.ptr; };
  br_x509_pkey k{};
  k.key_type = (unsigned char)p.key_type;
  if (p.key_type == BR_KEYTYPE_RSA) k.key.rsa = {bytes(p.n), p.n.len, bytes(p.e), p.e.len};
  else k.key.ec = {p.curve, bytes(p.q), p.q.len};
  return k;
}

// The key of a certificate, pointing into DER.
bool certificate_key(view der, br_x509_pkey& key) {
  anchor_parts p;
  if (!read_anchor(der, p)) return false;
  key = engine_key(p);
  return true;
}

}  // namespace

bool tls_trust::add_certificate(view der) {
  anchor_parts p;
  if (!read_anchor(der, p)) return false;
  // The subject and the key in one block, which the anchor owns.
  char* block = (char*)xmalloc(p.subject.len + p.n.len + p.e.len + p.q.len + 1);
  char* k = block + p.subject.len;
  memcpy(block, p.subject.ptr, p.subject.len);
  for (view* part : {&p.n, &p.e, &p.q}) {
    if (part->len) memcpy(k, part->ptr, part->len);
    *part = view{k, part->len};
    k += part->len;
  }
  br_x509_trust_anchor& a = push();
  a.dn = {(unsigned char*)block, p.subject.len};
  a.flags = p.ca ? BR_X509_TA_CA : 0;
  a.pkey = engine_key(p);
  return true;
}

size_t tls_trust::add_pem(view text) {
  static constexpr view begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  byte_string der;
  size_t added = 0;
  for (;;) {
    const char* b = (const char*)memmem(text.ptr, text.len, begin.ptr, begin.len);
    if (!b) break;
    text = text.skip((size_t)(b - text.ptr) + begin.len);
    const char* e = (const char*)memmem(text.ptr, text.len, end.ptr, end.len);
    if (!e) break;
    der.clear();
    if (base64_decode(view{text.ptr, (size_t)(e - text.ptr)}, der) && add_certificate(der.str())) added++;
    text = text.skip((size_t)(e - text.ptr) + end.len);
  }
  der.release();
  return added;
}

br_x509_trust_anchor& tls_trust::push() {
  if (count == capacity) {
    capacity = capacity ? capacity * 2 : 64;
    anchors = (br_x509_trust_anchor*)xrealloc(anchors, capacity * sizeof *anchors);
  }
  return anchors[count++];
}

namespace {

// Adds the certificates of the file at PATH; false when it cannot be read.
bool add_pem_file(tls_trust& trust, const char* path) {
  size_t size = 16u << 20;
  char* data = read_file_to_buffer(path, &size);
  if (!data) return false;
  trust.add_pem(view{data, size});
  free(data);
  return true;
}

// Adds the certificates of every file in DIR; false when it cannot be read.
bool add_pem_dir(tls_trust& trust, const char* dir) {
  directory d;
  if (!d.open(dir)) return false;
  while (const dirent* m = d.next()) {
    if (m->d_name[0] == '.') continue;
    char* path = join_path(dir, m->d_name);
    add_pem_file(trust, path);
    free(path);
  }
  d.close();
  return true;
}

}  // namespace

void tls_trust::load(const char* file, const char* dir) {
  if (file && !add_pem_file(*this, file)) perror_msg_and_die("can't read '%s'", file);
  if (dir && !add_pem_dir(*this, dir)) perror_msg_and_die("can't read '%s'", dir);
  if (file || dir) return;
  if (!add_pem_file(*this, "/etc/ssl/certs/ca-certificates.crt")) add_pem_dir(*this, "/etc/ssl/certs");
}

void tls_trust::release() {
  for (size_t i = 0; i < count; i++) free(anchors[i].dn.data);
  free(anchors);
  *this = tls_trust{};
}

// ---- Streams.

struct tls_stream::session {
  br_ssl_client_context client;
  checker x509;
  int fd, timeout_ms;
  bool handshaking, peer_closed;
  char* host;  // owned
  unsigned char address[16];
  unsigned char buffer[BR_SSL_BUFSIZE_BIDI];

  br_ssl_engine_context* engine() { return &client.eng; }

  // Ends the process: status 5 during the handshake.
  [[noreturn]] void fail_io(const char* what) {
    if (handshaking) {
      die_exit_code = tls_failure_status;
      perror_msg_and_die("TLS handshake with %s failed", host);
    }
    perror_msg_and_die("%s", what);
  }

  // Moves records between the engine and the socket until the engine's
  // state has one of WANTED: ready. Closed when the engine closed or the
  // server closed the socket. With WAIT false, nothing waits for the
  // socket: busy when it would have to. A read or write is tried first and
  // waited for only when the socket is not ready, one call per record.
  enum progress { ready, closed, busy };
  progress run_until(unsigned wanted, bool wait = true) {
    for (;;) {
      unsigned st = br_ssl_engine_current_state(engine());
      if (st & BR_SSL_CLOSED) return closed;
      size_t len;
      if (st & BR_SSL_SENDREC) {
        unsigned char* buf = br_ssl_engine_sendrec_buf(engine(), &len);
        ssize_t n = send(fd, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EAGAIN && !wait_ready(fd, POLLOUT, timeout_ms)) fail_io("write error");
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) fail_io("write error");
        br_ssl_engine_sendrec_ack(engine(), (size_t)n);
        continue;
      }
      if (st & wanted) return ready;
      if (st & BR_SSL_RECVREC) {
        unsigned char* buf = br_ssl_engine_recvrec_buf(engine(), &len);
        ssize_t n = recv(fd, buf, len, MSG_DONTWAIT);
        if (n < 0 && errno == EAGAIN) {
          if (!wait) return busy;
          if (!wait_ready(fd, POLLIN, timeout_ms)) fail_io("read error");
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) fail_io("read error");
        if (n == 0) {
          peer_closed = true;
          return closed;
        }
        br_ssl_engine_recvrec_ack(engine(), (size_t)n);
        continue;
      }
      // Application data waits to be sent: push it out.
      br_ssl_engine_flush(engine(), 0);
    }
  }
};

void tls_stream::open(int fd, const char* host, const tls_trust& trust, bool check, int timeout_ms) {
  s = (session*)xzalloc(sizeof(session));
  s->fd = fd;
  s->timeout_ms = timeout_ms;
  s->handshaking = true;
  s->host = xstrdup(host);
  // The handshake's records go out as they are made, not held for an ACK.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A name is sent (SNI) and checked without a final dot; an address is
  // never sent and is looked for among the certificate's addresses.
  size_t len = strlen(s->host);
  if (len > 1 && s->host[len - 1] == '.') s->host[len - 1] = 0;
  view address;
  if (inet_pton(AF_INET, s->host, s->address) == 1) address = view{(const char*)s->address, 4};
  else if (inet_pton(AF_INET6, s->host, s->address) == 1) address = view{(const char*)s->address, 16};

  br_ssl_client_context* cc = &s->client;
  br_ssl_engine_context* eng = s->engine();
  br_ssl_client_zero(cc);
  br_ssl_engine_set_versions(eng, BR_TLS12, BR_TLS12);
  br_ssl_engine_set_suites(eng, suites, sizeof suites / sizeof suites[0]);
  br_ssl_engine_set_default_ec(eng);
  br_ssl_engine_set_default_ecdsa(eng);
  br_ssl_engine_set_default_rsavrfy(eng);
  br_ssl_engine_set_default_aes_gcm(eng);
  // ChaCha20 and Poly1305 in the one form that fits the machine, so the
  // others stay out: SSE2 is part of every x86-64, and 64-bit machines
  // multiply 64 by 64 bits.
  br_ssl_engine_set_chapol(eng, &br_sslrec_in_chapol_vtable, &br_sslrec_out_chapol_vtable);
#if defined(__x86_64__)
  br_ssl_engine_set_chacha20(eng, &br_chacha20_sse2_run);
#else
  br_ssl_engine_set_chacha20(eng, &br_chacha20_ct_run);
#endif
#if defined(__x86_64__) || defined(__aarch64__)
  br_ssl_engine_set_poly1305(eng, &br_poly1305_ctmulq_run);
#else
  br_ssl_engine_set_poly1305(eng, &br_poly1305_ctmul_run);
#endif
  br_ssl_engine_set_hash(eng, br_sha256_ID, &br_sha256_vtable);
  br_ssl_engine_set_hash(eng, br_sha384_ID, &br_sha384_vtable);
  br_ssl_engine_set_hash(eng, br_sha512_ID, &br_sha512_vtable);
  br_ssl_engine_set_prf_sha256(eng, &br_tls12_sha256_prf);
  br_ssl_engine_set_prf_sha384(eng, &br_tls12_sha384_prf);

  checker& x = s->x509;
  x.vtable = &checker_class;
  x.check = check;
  x.address = address;
  x.host = s->host;
  br_x509_minimal_init(&x.minimal, &br_sha256_vtable, trust.anchors, trust.count);
  br_x509_minimal_set_hash(&x.minimal, br_sha256_ID, &br_sha256_vtable);
  br_x509_minimal_set_hash(&x.minimal, br_sha384_ID, &br_sha384_vtable);
  br_x509_minimal_set_hash(&x.minimal, br_sha512_ID, &br_sha512_vtable);
  br_x509_minimal_set_rsa(&x.minimal, br_rsa_pkcs1_vrfy_get_default());
  br_x509_minimal_set_ecdsa(&x.minimal, br_ec_get_default(), br_ecdsa_vrfy_asn1_get_default());
  br_ssl_engine_set_x509(eng, &x.vtable);

  br_ssl_engine_set_buffer(eng, s->buffer, sizeof s->buffer, 1);
  if (!br_ssl_client_reset(cc, address.len ? nullptr : s->host, 0))
    error_msg_and_die("TLS setup failed: error %d", br_ssl_engine_last_error(eng));

  if (s->run_until(BR_SSL_SENDAPP | BR_SSL_RECVAPP) != session::ready) {
    die_exit_code = tls_failure_status;
    int error = br_ssl_engine_last_error(eng);
    if (const char* reason = certificate_reason(error)) error_msg_and_die("can't verify the certificate of %s: %s", s->host, reason);
    if (error >= BR_ERR_X509_OK && error < BR_ERR_RECV_FATAL_ALERT)
      error_msg_and_die("can't verify the certificate of %s: error %d", s->host, error);
    text_buffer<64> reason;
    if (s->peer_closed && error == BR_ERR_OK) reason.add("the server closed the connection");
    else handshake_reason(error, reason);
    error_msg_and_die("TLS handshake with %s failed: %s", s->host, reason.c_str());
  }
  s->handshaking = false;
}

ssize_t tls_stream::read(char* to, size_t n) {
  // Whole records while they come without waiting, so the copy moves
  // large blocks; the first may wait.
  size_t got = 0;
  while (got < n) {
    session::progress p = s->run_until(BR_SSL_RECVAPP, got == 0);
    if (p == session::busy) break;
    if (p == session::closed) {
      if (got) break;  // the end shows at the next read
      int error = br_ssl_engine_last_error(s->engine());
      if (s->peer_closed) error_msg_and_die("connection closed early (no TLS close_notify)");
      if (error != BR_ERR_OK) error_msg_and_die("TLS error %d", error);
      return 0;
    }
    size_t len;
    unsigned char* buf = br_ssl_engine_recvapp_buf(s->engine(), &len);
    if (len > n - got) len = n - got;
    memcpy(to + got, buf, len);
    br_ssl_engine_recvapp_ack(s->engine(), len);
    got += len;
  }
  return (ssize_t)got;
}

void tls_stream::write(view v) {
  while (v.len) {
    if (s->run_until(BR_SSL_SENDAPP) != session::ready) error_msg_and_die("write error: TLS error %d", br_ssl_engine_last_error(s->engine()));
    size_t len;
    unsigned char* buf = br_ssl_engine_sendapp_buf(s->engine(), &len);
    if (len > v.len) len = v.len;
    memcpy(buf, v.ptr, len);
    br_ssl_engine_sendapp_ack(s->engine(), len);
    v = v.skip(len);
  }
  br_ssl_engine_flush(s->engine(), 0);
  if (s->run_until(BR_SSL_SENDAPP | BR_SSL_RECVAPP) != session::ready)
    error_msg_and_die("write error: TLS error %d", br_ssl_engine_last_error(s->engine()));
}

void tls_stream::release() {
  if (!s) return;
  s->x509.end_entity.release();
  free(s->host);
  free(s);
  s = nullptr;
}
